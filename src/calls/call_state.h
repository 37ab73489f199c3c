// The local side of a call as views and accessibility labels read it, and the roster entries
// the call views draw. Plain records; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "media/media_frame.h"

namespace chat::calls {

// All false or empty when the application starts. Muted and audio-only survive leaving and
// rejoining; deafened and sharing are reset on entering a call.
struct LocalCallState {
  bool in_call = false;
  std::string channel;  // meaningful only while in_call
  bool expanded = false;
  bool participants_shown = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
  bool operator==(const LocalCallState&) const = default;
};

struct RosterEntry {
  std::string user;
  bool speaking = false;
  bool muted = false;
  bool audio_only = false;
  bool sharing = false;
  bool operator==(const RosterEntry&) const = default;
};

// The largest payload a media frame may carry.
inline constexpr std::size_t kMediaLimitBytes = media::kMaxPayloadBytes;
inline constexpr std::uint64_t kMicrophoneStepMs = 20;
inline constexpr std::uint64_t kVideoStepMs = 33;

// counter × step milliseconds, saturating at the largest 64-bit value instead of wrapping.
media::MediaDuration media_timestamp(std::uint64_t counter, std::uint64_t step_ms);

}  // namespace chat::calls
