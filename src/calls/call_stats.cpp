/*
 * Turns CallSession's counters into CallStats, then renders them as JSON for scripts or as tooltip
 * text. Session-wide figures are always filled; per-peer entries only while in a call, one per
 * other member in the host's member order. Discard counts live in a fixed array indexed by reason
 * and become a map keyed by reason name. JSON keys keep their insertion order because ordered_json
 * is used.
 */
#include "calls/call_stats.h"

#include <nlohmann/json.hpp>

#include "calls/call_session.h"

namespace chat::calls {

namespace {

using Json = nlohmann::ordered_json;

// Keys always come out in the same order: microphone, camera, screen_share.
Json counts_json(const KindCounts& c) {
  return Json{{"microphone", c.microphone}, {"camera", c.camera}, {"screen_share", c.screen_share}};
}

// Absent text becomes JSON null rather than a missing key, so every key is always present.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json reasons_json(const std::map<std::string, std::uint64_t>& by) {
  Json out = Json::object();
  for (const auto& [key, n] : by) out[key] = n;
  return out;
}

// Keeps only non-zero reasons. For example, counts of 0 for Own and 2 for NotMember, with the rest
// zero, give {"not_member": 2}.
std::map<std::string, std::uint64_t> reasons_map(const std::uint64_t (&by)[kDiscardReasons]) {
  std::map<std::string, std::uint64_t> out;
  for (std::size_t i = 0; i < kDiscardReasons; ++i) {
    if (by[i] != 0) out[discard_reason_key(static_cast<DiscardReason>(i))] = by[i];
  }
  return out;
}

// The total across all reasons, reported as "discarded" beside the per-reason map.
std::uint64_t sum(const std::uint64_t (&by)[kDiscardReasons]) {
  std::uint64_t n = 0;
  for (auto v : by) n += v;
  return n;
}

Json video_json(const VideoStats& v) {
  return Json{
      {"camera_on", v.camera_on},
      {"screen_on", v.screen_on},
      {"camera", Json{{"captured", v.camera_captured},
                      {"encoded", v.camera_encoded},
                      {"sent", v.camera_sent}}},
      {"screen_share", Json{{"captured", v.screen_captured},
                            {"encoded", v.screen_encoded},
                            {"skipped", v.screen_skipped},
                            {"sent", v.screen_sent}}},
      {"keyframes_requested", v.keyframes_requested},
      {"keyframes_encoded", v.keyframes_encoded},
      {"encode_errors", v.encode_errors},
      {"payloads_refused", v.payloads_refused},
      {"pictures_decoded", v.pictures_decoded},
  };
}

}  // namespace

// Microphone, and any value outside the listed cases, fall through to the microphone counter, so a
// reference is always returned.
std::uint64_t& KindCounts::operator[](media::MediaKind kind) {
  switch (kind) {
    case media::MediaKind::Camera:
      return camera;
    case media::MediaKind::ScreenShare:
      return screen_share;
    case media::MediaKind::Microphone:
      break;
  }
  return microphone;
}

// These strings are the JSON keys of discarded_by; a value outside the enum gives "unknown".
const char* discard_reason_key(DiscardReason reason) {
  switch (reason) {
    case DiscardReason::Own:
      return "own";
    case DiscardReason::NotMember:
      return "not_member";
    case DiscardReason::Sequence:
      return "sequence";
    case DiscardReason::Deafened:
      return "deafened";
    case DiscardReason::BadAudio:
      return "bad_audio";
    case DiscardReason::NoPlayback:
      return "no_playback";
    case DiscardReason::Invalid:
      return "invalid";
    case DiscardReason::Backlog:
      return "backlog";
    case DiscardReason::Crowded:
      return "crowded";
    case DiscardReason::PushFailed:
      return "push_failed";
  }
  return "unknown";
}

// Peers keep the order of CallStats. The top-level keys begin with in_call, channel, status and
// peers, as the header promises.
std::string to_json(const CallStats& s) {
  Json peers = Json::array();
  for (const auto& p : s.peers) {
    peers.push_back(Json{
        {"user", p.user},
        {"connected", p.connected},
        {"sent", counts_json(p.sent)},
        {"received", counts_json(p.received)},
        {"discarded", p.discarded},
        {"discarded_by", reasons_json(p.discarded_by)},
        {"audio_packets_played", p.audio_packets_played},
        {"audio_buffers_decoded", p.audio_buffers_decoded},
        {"pictures_decoded",
         Json{{"camera", p.camera_pictures}, {"screen_share", p.screen_pictures}}},
        {"last_error", optional_text(p.last_error)},
    });
  }
  Json out = Json{
      {"in_call", s.in_call},
      {"channel", optional_text(s.channel)},
      {"status", optional_text(s.status)},
      {"peers", std::move(peers)},
      {"muted", s.muted},
      {"deafened", s.deafened},
      {"audio_only", s.audio_only},
      {"sharing", s.sharing},
      {"sequence", s.sequence},
      {"sent", counts_json(s.sent)},
      {"refused", counts_json(s.refused)},
      {"discarded", s.discarded},
      {"discarded_by", reasons_json(s.discarded_by)},
      {"capturing_audio", s.capturing_audio},
      {"audio_playbacks", s.audio_playbacks},
      {"audio_buffers_decoded", s.audio_buffers_decoded},
      {"last_error", optional_text(s.last_error)},
      {"video", video_json(s.video)},
  };
  // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII text as UTF-8.
  // The replace handler substitutes invalid UTF-8 in names or errors instead of throwing.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Outside a call the tooltip is only "Not in a call". In a call with 50 audio frames sent and
// nothing discarded, the first line reads "Sent 50 audio, 0 camera, 0 screen frames". Each peer
// then gets its own line: a pictures clause when any picture was decoded, and its error in
// parentheses. The session's own error goes on a final line.
std::string tooltip_text(const CallStats& s) {
  if (!s.in_call) return "Not in a call";
  std::string out = "Sent " + std::to_string(s.sent.microphone) + " audio, " +
                    std::to_string(s.sent.camera) + " camera, " +
                    std::to_string(s.sent.screen_share) + " screen frames";
  if (s.discarded != 0) out += "; " + std::to_string(s.discarded) + " received frames discarded";
  for (const auto& p : s.peers) {
    out += "\n" + p.user + (p.connected ? ": connected, " : ": not connected, ") +
           std::to_string(p.received.total()) + " received, " +
           std::to_string(p.audio_buffers_decoded) + " audio decoded";
    if (p.camera_pictures + p.screen_pictures != 0) {
      out += ", " + std::to_string(p.camera_pictures) + " camera and " +
             std::to_string(p.screen_pictures) + " screen pictures";
    }
    if (p.last_error) out += " (" + *p.last_error + ")";
  }
  if (s.last_error) out += "\n" + *s.last_error;
  return out;
}

// Fills session-wide fields even outside a call, but the channel only inside one. Per-peer entries
// are built only in a call, from the host's member list of the current channel.
CallStats CallSession::stats() const {
  CallStats s;
  s.in_call = state_.in_call;
  if (state_.in_call) s.channel = state_.channel;
  s.status = status_;
  s.muted = state_.muted;
  s.deafened = state_.deafened;
  s.audio_only = state_.audio_only;
  s.sharing = state_.sharing;
  s.sequence = counter_;
  s.sent = sent_;
  s.refused = refused_;
  s.discarded = sum(discarded_by_);
  s.discarded_by = reasons_map(discarded_by_);
  s.capturing_audio = audio_.capturing();
  s.audio_playbacks = audio_.playbacks();
  s.audio_buffers_decoded = audio_.decoded();
  s.last_error = last_error_;
  s.video = video_.stats();
  if (!state_.in_call) return s;
  for (const auto& m : host_.call_members(state_.channel)) {
    // A member with no counters entry still appears, with defaults: not connected, zero counts, no
    // error. Only the picture counts come from the video side.
    if (m.user == host_.local_user()) continue;
    PeerStats p;
    p.user = m.user;
    if (auto it = peers_.find(m.user); it != peers_.end()) {
      const PeerCounters& c = it->second;
      // Counts as connected only when the last connect attempt succeeded and the transport still
      // reports that ticket as connected.
      p.connected = c.last_connect_ok && transport_.peer_connected(c.ticket);
      p.sent = c.sent;
      p.received = c.received;
      p.discarded = sum(c.discarded_by);
      p.discarded_by = reasons_map(c.discarded_by);
      p.audio_packets_played = c.audio_packets_played;
      p.audio_buffers_decoded = audio_.decoded_from(m.user);
      p.last_error = c.last_error;
    }
    p.camera_pictures = video_.pictures_decoded(m.user, media::MediaKind::Camera);
    p.screen_pictures = video_.pictures_decoded(m.user, media::MediaKind::ScreenShare);
    s.peers.push_back(std::move(p));
  }
  return s;
}

}  // namespace chat::calls
