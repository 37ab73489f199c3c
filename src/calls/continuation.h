// ChatCallContinuation: the record that carries a live call from one surface to another through
// the platform's continuity service, with its JSON text (keys in a fixed order) and its validity
// rule. Values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chat::calls {

// The platform's two continuity records, with exactly these fields.
struct RealtimeMediaFacets {
  bool microphone = false;
  bool camera = false;
  bool screen_share = false;
  bool share_audio = false;
  bool operator==(const RealtimeMediaFacets&) const = default;
};

struct RealtimeControlIntent {
  bool microphone_muted = false;
  bool camera_muted = false;
  bool screen_share_paused = false;
  bool share_audio_muted = false;
  bool operator==(const RealtimeControlIntent&) const = default;
};

struct ChatCallContinuation {
  std::string workspace_id;
  std::string channel_id;
  RealtimeMediaFacets media;
  RealtimeControlIntent controls;
  bool operator==(const ChatCallContinuation&) const = default;
};

inline constexpr std::size_t kMaxContinuationIdChars = 256;

// 1 to 256 characters of ASCII letters, digits, '-', '.', ':' and '_'.
bool is_continuation_id(std::string_view id);
// Both ids well formed, the microphone facet on and the share-audio facet off.
bool is_valid(const ChatCallContinuation& c);

// Compact JSON: "workspace_id", "channel_id", "media", "controls", in that order.
std::string to_json(const ChatCallContinuation& c);
// Nothing unless the text is one JSON object with both id strings and both objects of four
// bools; validity is checked separately.
std::optional<ChatCallContinuation> parse_continuation(std::string_view text);

}  // namespace chat::calls
