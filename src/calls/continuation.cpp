/*
 * Checks, writes and reads back the record that carries a live call between surfaces. to_json
 * walks the two field tables to write the media and controls objects, and parse_continuation reads
 * them back through read_bools, so both directions use the same key names. Parsing only checks
 * shape: a strict JSON object with two id strings and two objects of four bools. is_valid adds the
 * id charset, the length limit and the microphone and share-audio rule, so a caller needs both
 * checks.
 */
#include "calls/continuation.h"

#include "document/strict_json.h"

namespace chat::calls {

namespace {

using document::Json;

// Only these ASCII bytes pass, so any byte of a multibyte UTF-8 character fails, whether char is
// signed or not.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// Reads four named bools of one object into the given fields.
template <typename Record>
bool read_bools(const Json& parent, std::string_view key,
                const std::pair<std::string_view, bool Record::*> (&fields)[4], Record& out) {
  // Fails as soon as the member is missing or is not an object, or any of the four keys is missing
  // or not a bool. Fields already written to out stay written, which is why parse_continuation
  // drops the whole record on false. Keys beyond the four are not looked at.
  const Json* obj = document::json_member(parent, key);
  if (!obj || !obj->is_object()) return false;
  for (const auto& [name, field] : fields) {
    auto v = document::json_bool_member(*obj, name, key);
    if (!v) return false;
    out.*field = *v;
  }
  return true;
}

// The order of entries here is the key order to_json writes inside "media".
constexpr std::pair<std::string_view, bool RealtimeMediaFacets::*> kFacets[4] = {
    {"microphone", &RealtimeMediaFacets::microphone},
    {"camera", &RealtimeMediaFacets::camera},
    {"screen_share", &RealtimeMediaFacets::screen_share},
    {"share_audio", &RealtimeMediaFacets::share_audio},
};
constexpr std::pair<std::string_view, bool RealtimeControlIntent::*> kControls[4] = {
    {"microphone_muted", &RealtimeControlIntent::microphone_muted},
    {"camera_muted", &RealtimeControlIntent::camera_muted},
    {"screen_share_paused", &RealtimeControlIntent::screen_share_paused},
    {"share_audio_muted", &RealtimeControlIntent::share_audio_muted},
};

}  // namespace

bool is_continuation_id(std::string_view id) {
  // The size is in bytes: 256 passes, 257 and the empty string fail.
  if (id.empty() || id.size() > kMaxContinuationIdChars) return false;
  for (char c : id) {
    if (!id_char(c)) return false;
  }
  return true;
}

bool is_valid(const ChatCallContinuation& c) {
  // For example, well-formed ids with the microphone facet off still fail, as do ids with
  // share_audio on.
  return is_continuation_id(c.workspace_id) && is_continuation_id(c.channel_id) &&
         c.media.microphone && !c.media.share_audio;
}

std::string to_json(const ChatCallContinuation& c) {
  Json media = Json::object();
  for (const auto& [name, field] : kFacets) media[std::string(name)] = c.media.*field;
  Json controls = Json::object();
  for (const auto& [name, field] : kControls) controls[std::string(name)] = c.controls.*field;
  Json out = Json::object();
  out["workspace_id"] = c.workspace_id;
  out["channel_id"] = c.channel_id;
  out["media"] = std::move(media);
  out["controls"] = std::move(controls);
  // Ids that are not valid UTF-8 cannot come from a valid record; replace rather than throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ChatCallContinuation> parse_continuation(std::string_view text) {
  auto parsed = document::parse_strict_json(text);
  // A top-level array or scalar that parses cleanly is still rejected here.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  ChatCallContinuation c;
  auto ws = document::json_string_member(root, "workspace_id", "continuation");
  auto ch = document::json_string_member(root, "channel_id", "continuation");
  if (!ws || !ch) return std::nullopt;
  c.workspace_id = std::move(ws).value();
  c.channel_id = std::move(ch).value();
  if (!read_bools(root, "media", kFacets, c.media)) return std::nullopt;
  if (!read_bools(root, "controls", kControls, c.controls)) return std::nullopt;
  return c;
}

}  // namespace chat::calls
