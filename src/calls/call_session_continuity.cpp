// CallSession's side of the platform's continuity service: export and import of the current
// call, offers, taking a call over from another surface and handing it away.
#include <algorithm>

#include "calls/call_session.h"

namespace chat::calls {

namespace {

// Stops at the first channel with this id whose workspace matches; an empty workspace matches any.
// Returns null when nothing matches, and also when that first match is not a voice channel,
// without looking further.
const document::Channel* find_voice_channel(const document::ReadModel& model,
                                            std::string_view workspace, std::string_view id) {
  auto it =
      std::find_if(model.channels.begin(), model.channels.end(), [&](const document::Channel& c) {
        return c.id == id && (workspace.empty() || c.workspace == workspace);
      });
  return it != model.channels.end() && it->voice ? &*it : nullptr;
}

}  // namespace

// Builds the continuation from the local state. Fails outside a call, and when the call's channel
// is not a voice channel in the read model. The microphone is always offered, the camera unless
// audio-only, and the screen share as the sharing flag.
std::optional<ChatCallContinuation> CallSession::continuation_for_current_call() const {
  if (!state_.in_call) return std::nullopt;
  const document::Channel* ch = find_voice_channel(host_.model(), {}, state_.channel);
  if (!ch) return std::nullopt;
  ChatCallContinuation c;
  c.workspace_id = ch->workspace;
  c.channel_id = ch->id;
  c.media = {true, !state_.audio_only, state_.sharing, false};
  c.controls = {state_.muted, state_.audio_only, false, true};
  return c;
}

// Returns the JSON on every call but queues at most one offer. The offer goes out only while no
// exchange is remembered and none was offered yet. An opened exchange blocks further offers until
// its end event clears it.
std::optional<std::string> CallSession::export_continuation() {
  auto c = continuation_for_current_call();
  if (!c || !is_valid(*c)) return std::nullopt;
  std::string json = to_json(*c);
  if (!exchange_ && !offered_) {
    outgoing_.push_back(OfferContinuation{json});
    offered_ = true;
  }
  return json;
}

// Makes the continuation current without entering the call; its channel must be a voice channel in
// its own workspace.
bool CallSession::import_continuation(std::string_view json) {
  auto c = parse_continuation(json);
  if (!c || !is_valid(*c)) return false;
  if (!find_voice_channel(host_.model(), c->workspace_id, c->channel_id)) return false;
  current_ = std::move(c);
  return true;
}

// Changes no call state itself; it only fills the continuity slots and flags.
void CallSession::on_continuity_event(const ContinuityEvent& event) {
  // Only the remembered exchange may withdraw, end or move the call.
  auto ours = [&](const std::string& exchange) { return exchange_ && *exchange_ == exchange; };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ContinuityExchangeOpened>) {
          exchange_ = e.exchange;
          offered_ = false;
        } else if constexpr (std::is_same_v<E, ContinuityExchangeProgressed>) {
          if (!exchange_ || ours(e.exchange)) offered_ = false;
        } else if constexpr (std::is_same_v<E, ContinuityOffered>) {
          // Offers addressed to another name are ignored. An unparsable or invalid offer leaves
          // any earlier pending one in place.
          if (e.addressee != kContinuityName) return;
          auto c = parse_continuation(e.continuation);
          if (c && is_valid(*c)) pending_ = std::move(c);
        } else if constexpr (std::is_same_v<E, ContinuityTakeOver>) {
          take_over_ = true;
        } else if constexpr (std::is_same_v<E, ContinuityWithdrawn>) {
          if (ours(e.exchange)) pending_.reset();
        } else if constexpr (std::is_same_v<E, ContinuityEnded>) {
          if (ours(e.exchange)) exchange_.reset();
        } else if constexpr (std::is_same_v<E, ContinuityMovedAway>) {
          if (ours(e.exchange)) moving_away_ = true;
        }
      },
      event);
}

// Consumes the pending continuation even when it matches the current one; in that case nothing
// else happens. Otherwise it enters the call and restores mute. Audio-only is set when the camera
// was muted or not offered. A live, unpaused share keeps the continuation in restoring_ until the
// screen-capture answer; if no request can be made, the call is abandoned.
void CallSession::take_over() {
  if (!pending_) return;
  ChatCallContinuation c = *std::exchange(pending_, std::nullopt);
  if (current_ && *current_ == c) return;
  current_ = c;
  enter_call_locally(c.channel_id);
  state_.muted = c.controls.microphone_muted;
  state_.audio_only = c.controls.camera_muted || !c.media.camera;
  surface_changed_ = true;
  if (c.media.screen_share && !c.controls.screen_share_paused) {
    restoring_ = c;
    if (!request_screen(ScreenRequestFor::Continuation)) {
      restoring_.reset();
      abandon_continuation(c, "no screen-capture request could be made");
    }
  }
}

// Queues the abandoned continuation's JSON with the reason, so the platform learns the call was
// not kept.
void CallSession::abandon_continuation(const ChatCallContinuation& c, std::string reason) {
  leave_call_locally();
  current_.reset();
  surface_changed_ = true;
  outgoing_.push_back(ContinuationAbandoned{to_json(c), std::move(reason)});
}

// Dispatches the leave, so the document no longer lists the local user. It then unpublishes all
// three kinds before dropping the local call. Outside a call it does nothing.
void CallSession::move_away() {
  if (!state_.in_call) return;
  host_.dispatch(actions::LeaveCall{state_.channel, host_.local_user()});
  for (auto k :
       {media::MediaKind::Microphone, media::MediaKind::Camera, media::MediaKind::ScreenShare}) {
    transport_.unpublish(k);
  }
  leave_call_locally();
  current_.reset();
  surface_changed_ = true;
}

}  // namespace chat::calls
