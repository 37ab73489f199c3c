// Call diagnostics for people (the call status tooltip) and scripts (JSON): per peer, whether
// its connection is up, frames sent and received per kind, frames discarded and why, audio
// decoded and played, pictures decoded, last error. Plain records built by CallSession::stats;
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media/media_frame.h"

namespace chat::calls {

struct KindCounts {
  std::uint64_t microphone = 0;
  std::uint64_t camera = 0;
  std::uint64_t screen_share = 0;

  std::uint64_t& operator[](media::MediaKind kind);
  std::uint64_t total() const { return microphone + camera + screen_share; }
  bool operator==(const KindCounts&) const = default;
};

// Why a received frame went no further; the JSON keys are these names.
enum class DiscardReason : std::uint8_t {
  Own,         // the local user's own frame (the loopback transport returns them)
  NotMember,   // the source is not a member of the call
  Sequence,    // repeated or older than the last accepted one
  Deafened,    // audio while the local user is deafened
  BadAudio,    // empty or not an Opus packet
  NoPlayback,  // the speaker's playback pipeline could not be started
  Invalid,     // breaks the frame rules (source or payload size); no transport yields these
  Backlog,     // the speaker's playback already held a second of audio
  Crowded,     // a new speaker while every playback was in use
  PushFailed,  // the playback's source refused the packet
};
inline constexpr std::size_t kDiscardReasons = 10;
const char* discard_reason_key(DiscardReason reason);

struct PeerStats {
  std::string user;
  bool connected = false;
  KindCounts sent;      // frames handed to the transport while this peer was connected
  KindCounts received;  // every frame that arrived from this source, discarded ones included
  std::uint64_t discarded = 0;
  std::map<std::string, std::uint64_t> discarded_by;  // reason key -> count (non-zero only)
  std::uint64_t audio_packets_played = 0;             // pushed into their playback pipeline
  std::uint64_t audio_buffers_decoded = 0;            // of those, put out by the decoder
  std::uint64_t camera_pictures = 0;
  std::uint64_t screen_pictures = 0;
  std::optional<std::string> last_error;
};

struct CallStats {
  bool in_call = false;
  std::optional<std::string> channel;
  std::optional<std::string> status;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
  std::uint64_t sequence = 0;
  KindCounts sent;              // handed to the transport and accepted by at least one peer
  KindCounts refused;           // handed to the transport and taken by no peer
  std::uint64_t discarded = 0;  // every discard, including frames of non-members
  std::map<std::string, std::uint64_t> discarded_by;
  bool capturing_audio = false;
  std::uint64_t audio_playbacks = 0;  // one per remote speaker heard
  std::uint64_t audio_buffers_decoded = 0;
  std::optional<std::string> last_error;
  std::vector<PeerStats> peers;  // the call's other members, read-model order
};

// One JSON object: "in_call", "channel", "status", "peers" first, then the rest.
std::string to_json(const CallStats& stats);
// A few short lines for the call status tooltip.
std::string tooltip_text(const CallStats& stats);

}  // namespace chat::calls
