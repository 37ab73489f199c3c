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

// The local video work, counted since the call's media last started.
struct VideoStats {
  bool camera_on = false;             // camera capture and encoder running
  bool screen_on = false;             // screen capture and sender running
  std::uint64_t camera_captured = 0;  // pictures taken from the camera's sink
  std::uint64_t camera_encoded = 0;   // of those, encoded to a payload
  std::uint64_t camera_sent = 0;      // payloads the transport was handed
  std::uint64_t screen_captured = 0;
  std::uint64_t screen_encoded = 0;
  std::uint64_t screen_skipped = 0;  // offered pictures the sender had nothing to send for
  std::uint64_t screen_sent = 0;
  std::uint64_t keyframes_requested = 0;  // for members joining
  std::uint64_t keyframes_encoded = 0;    // camera and screen
  std::uint64_t encode_errors = 0;
  std::uint64_t payloads_refused = 0;  // received payloads a decoder or receiver dropped
  std::uint64_t pictures_decoded = 0;  // every participant, both kinds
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
  VideoStats video;
  std::vector<PeerStats> peers;  // the call's other members, read-model order
};

// One JSON object: "in_call", "channel", "status", "peers" first, then the rest.
std::string to_json(const CallStats& stats);
// A few short lines for the call status tooltip.
std::string tooltip_text(const CallStats& stats);

}  // namespace chat::calls
