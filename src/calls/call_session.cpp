/*
 * Drives the local user's part in a voice call. Intents change the local call state and dispatch
 * actions to the host; begin_frame() and pump() run each frame to act on deferred flags, connect
 * members, send microphone, camera and screen media, and feed received frames to the audio or
 * video side. Every outgoing frame is stamped by send_media from the single counter_, which also
 * numbers frames of all kinds. Incoming frames are accepted only from call members and only with a
 * rising sequence per source and kind. drop_media clears the counters and per-peer state whenever
 * pump() runs outside a call.
 */
#include "calls/call_session.h"

#include <algorithm>
#include <limits>

namespace chat::calls {

namespace {

using media::MediaKind;

// Once counter_ reaches this value every send is refused until drop_media resets the counter after
// leaving.
constexpr std::uint64_t kMaxSequence = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kSequenceLimitStatus =
    "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.";

// Index of a kind in each source's array of last accepted sequences.
std::size_t kind_index(MediaKind kind) {
  return static_cast<std::size_t>(kind);
}

// Empty, malformed and refused payloads all fall through to BadAudio after the switch.
DiscardReason discard_reason(media::AudioDiscard why) {
  switch (why) {
    case media::AudioDiscard::Deafened:
      return DiscardReason::Deafened;
    case media::AudioDiscard::NoPlayback:
      return DiscardReason::NoPlayback;
    case media::AudioDiscard::Backlog:
      return DiscardReason::Backlog;
    case media::AudioDiscard::Crowded:
      return DiscardReason::Crowded;
    case media::AudioDiscard::PushFailed:
      return DiscardReason::PushFailed;
    case media::AudioDiscard::Empty:
    case media::AudioDiscard::Malformed:
    case media::AudioDiscard::Refused:
      break;
  }
  return DiscardReason::BadAudio;
}

}  // namespace

// Turns a frame count into seconds and nanoseconds. Example: counter 75 with a 20 ms step is 1500
// ms, giving 1 s and 500,000,000 ns.
media::MediaDuration media_timestamp(std::uint64_t counter, std::uint64_t step_ms) {
  // Comparing against max / step_ms catches an overflowing product, which saturates instead of
  // wrapping; a step of 0 always yields 0.
  const std::uint64_t ms =
      step_ms != 0 && counter > kMaxSequence / step_ms ? kMaxSequence : counter * step_ms;
  return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
}

CallSession::CallSession(CallHost& host, media::MediaTransport& transport, AudioMedia& audio,
                         VideoMedia& video)
    : host_(host), transport_(transport), audio_(audio), video_(video) {}

CallSession::~CallSession() {
  drop_media();
}

// ---- Intents.

void CallSession::join_call(const std::string& channel) {
  // Without write access nothing changes, not even local state.
  if (!host_.can_write()) return;
  const std::string user = host_.local_user();
  // Moving to another channel leaves the old one first; joining the same channel again sends no
  // LeaveCall.
  if (state_.in_call && state_.channel != channel) {
    host_.dispatch(actions::LeaveCall{state_.channel, user});
  }
  // Must come before publish_call_state and connect_call_peers, which both return early unless
  // in_call is set.
  enter_call_locally(channel);
  host_.dispatch(actions::JoinCall{channel, user});
  host_.dispatch(actions::SetCallTicket{channel, user, transport_.ticket()});
  publish_call_state();
  transport_.publish(MediaKind::Microphone);
  connect_call_peers();
  audio_.play_cue(CallCue::Join);
  surface_changed_ = true;
}

// Only the microphone is unpublished; the next pump() sees in_call false and drop_media stops the
// remaining audio and video.
void CallSession::leave_call() {
  if (!state_.in_call) return;
  host_.dispatch(actions::LeaveCall{state_.channel, host_.local_user()});
  transport_.unpublish(MediaKind::Microphone);
  leave_call_locally();
  audio_.play_cue(CallCue::Leave);
  surface_changed_ = true;
}

// Unlike leave_call, unpublishes every kind and drops media at once instead of waiting for a
// pump(), and plays no leave cue.
void CallSession::leave_on_exit() {
  if (!state_.in_call) return;
  host_.dispatch(actions::LeaveCall{state_.channel, host_.local_user()});
  for (MediaKind k : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenShare}) {
    transport_.unpublish(k);
  }
  leave_call_locally();
  drop_media();
}

void CallSession::toggle_mute() {
  if (!host_.can_write()) return;
  // Unmuting also clears deafened, and toggle_deafen mutes when it deafens, so deafened implies
  // muted after either toggle.
  state_.muted = !state_.muted;
  if (!state_.muted) state_.deafened = false;
  publish_call_state();
}

void CallSession::toggle_deafen() {
  if (!host_.can_write()) return;
  // Undeafening leaves muted set; only toggle_mute clears it.
  state_.deafened = !state_.deafened;
  if (state_.deafened) state_.muted = true;
  publish_call_state();
}

void CallSession::toggle_audio_only() {
  if (!host_.can_write()) return;
  state_.audio_only = !state_.audio_only;
  publish_call_state();
}

void CallSession::share_screen() {
  // Stopping is immediate, while starting only places a request whose answer is handled by
  // poll_screen_request.
  if (state_.in_call && state_.sharing) {
    state_.sharing = false;
    video_.stop_screen_share();
    publish_screen_share();
    surface_changed_ = true;
    return;
  }
  request_screen(ScreenRequestFor::Share);
}

void CallSession::toggle_expanded() {
  set_expanded(!state_.expanded);
}

void CallSession::set_expanded(bool expanded) {
  if (state_.expanded == expanded) return;
  state_.expanded = expanded;
  surface_changed_ = true;
}

void CallSession::toggle_participants() {
  // Local view state only: nothing is dispatched and surface_changed_ stays as it is.
  state_.participants_shown = !state_.participants_shown;
}

void CallSession::publish_call_state() {
  if (!state_.in_call) return;
  // The talking flag is published as the negation of muted.
  host_.dispatch(actions::SetCallState{state_.channel, host_.local_user(), !state_.muted,
                                       state_.muted, state_.deafened, state_.audio_only});
}

void CallSession::publish_screen_share() {
  if (!state_.in_call) return;
  host_.dispatch(actions::SetScreenShare{state_.channel, host_.local_user(), state_.sharing});
}

void CallSession::enter_call_locally(const std::string& channel) {
  // A screen shared into the previous call must not go on flowing into this one.
  if (state_.sharing) video_.stop_screen_share();
  // expanded, deafened and sharing reset for each call; muted and audio_only carry over from the
  // previous one.
  state_.in_call = true;
  state_.channel = channel;
  state_.expanded = false;
  state_.deafened = false;
  state_.sharing = false;
}

void CallSession::leave_call_locally() {
  state_.in_call = false;
  state_.expanded = false;
  state_.sharing = false;
}

// ---- Members.

void CallSession::connect_call_peers() {
  // Runs on every pump(), so ourselves and members without a ticket are skipped and connection is
  // retried each frame.
  if (!state_.in_call) return;
  const std::string& me = host_.local_user();
  for (const auto& m : host_.call_members(state_.channel)) {
    if (m.user == me || !m.ticket) continue;
    const bool ok = transport_.connect(*m.ticket);
    transport_.subscribe(m.user, MediaKind::Microphone);
    auto it = peers_.find(m.user);
    if (it == peers_.end()) it = peers_.emplace(m.user, PeerCounters{}).first;
    PeerCounters& peer = it->second;
    // A peer counts as already connected only if the last attempt succeeded with this same ticket,
    // so a new ticket or a first success requests keyframes.
    const bool was_connected = peer.last_connect_ok && peer.ticket == *m.ticket;
    peer.last_connect_ok = ok;
    if (peer.ticket != *m.ticket) peer.ticket = *m.ticket;
    // A newcomer's decoders can start only from a keyframe.
    if (ok && !was_connected) video_.request_keyframes();
    if (!ok) peer.last_error = "the transport did not accept the member's ticket";
  }
}

std::vector<RosterEntry> CallSession::call_roster() const {
  std::vector<RosterEntry> out;
  const std::string& me = host_.local_user();
  // The local user is always first, even outside a call; for others, talking also requires the
  // document's talking flag.
  out.push_back({me, !state_.muted, state_.muted, state_.audio_only, state_.sharing});
  if (!state_.in_call) return out;
  for (const auto& m : host_.call_members(state_.channel)) {
    if (m.user == me) continue;
    out.push_back({m.user, m.talking && !m.muted, m.muted, m.audio_only, m.sharing});
  }
  return out;
}

std::optional<std::string> CallSession::presenter() const {
  const std::string& me = host_.local_user();
  // Our own share wins; otherwise the first remote member marked sharing, in host order.
  if (state_.sharing) return me;
  if (!state_.in_call) return std::nullopt;
  for (const auto& m : host_.call_members(state_.channel)) {
    if (m.sharing && m.user != me) return m.user;
  }
  return std::nullopt;
}

bool CallSession::is_member(const std::vector<document::CallMember>& members,
                            std::string_view user) const {
  return std::any_of(members.begin(), members.end(),
                     [&](const document::CallMember& m) { return m.user == user; });
}

// ---- Sending.

media::MediaDuration CallSession::next_timestamp(MediaKind kind) const {
  // Every kind derives its timestamp from the one counter_, differing only in step size.
  return media_timestamp(counter_,
                         kind == MediaKind::Microphone ? kMicrophoneStepMs : kVideoStepMs);
}

void CallSession::stop_sharing_and_mark() {
  state_.sharing = false;
  video_.stop_screen_share();
  // The SetScreenShare dispatch waits for begin_frame, which acts on sharing_changed_.
  sharing_changed_ = true;
}

bool CallSession::send_media(std::string_view source, MediaKind kind,
                             media::MediaDuration timestamp, std::vector<std::uint8_t> payload) {
  // An oversized frame stops only its own kind, leaves counter_ untouched and returns false so the
  // caller stops sending.
  if (payload.size() > kMediaLimitBytes) {
    status_ = std::string(media::media_kind_label(kind)) + " stopped: encoded frame (" +
              std::to_string(payload.size()) + " bytes) exceeds Chat's " +
              std::to_string(kMediaLimitBytes) + " byte media limit";
    transport_.unpublish(kind);
    switch (kind) {
      case MediaKind::ScreenShare:
        stop_sharing_and_mark();
        break;
      case MediaKind::Camera:
        video_.drop_camera();
        break;
      case MediaKind::Microphone:
        // Inside the capture step the capture goes once that step has returned.
        if (capturing_) {
          // audio_.capture is still running its send loop here, so pump_microphone drops the
          // capture once that call returns.
          microphone_over_limit_ = true;
        } else {
          audio_.drop_capture();
        }
        break;
    }
    return false;
  }
  // Every kind is unpublished and all later sends return false here until drop_media resets
  // counter_.
  if (counter_ == kMaxSequence) {
    status_ = std::string(kSequenceLimitStatus);
    for (MediaKind k : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenShare}) {
      transport_.unpublish(k);
    }
    if (state_.sharing) stop_sharing_and_mark();
    return false;
  }
  // The frame takes the current counter_ as its sequence before the increment, so sequences are
  // unique across all kinds.
  media::MediaFrame frame{std::string(source), std::move(payload), timestamp, counter_, kind};
  ++counter_;
  // The counter advances and true is returned whether or not the transport accepted the frame;
  // refusals are only counted.
  if (transport_.send(frame)) {
    ++sent_[kind];
  } else {
    ++refused_[kind];
  }
  for (auto& [user, peer] : peers_) {
    // Credits every peer whose last connect succeeded, whether or not this frame reached it.
    if (peer.last_connect_ok) ++peer.sent[kind];
  }
  return true;
}

// ---- The frame.

void CallSession::begin_frame() {
  // Deferred work runs at frame start in a fixed order: moving away, taking over, the screen
  // answer, then announcing a sharing change.
  if (std::exchange(moving_away_, false)) move_away();
  if (std::exchange(take_over_, false)) take_over();
  poll_screen_request();
  if (std::exchange(sharing_changed_, false)) {
    publish_screen_share();
    surface_changed_ = true;
  }
  // Offer the live call to the platform once, unless an exchange is already under way.
  if (state_.in_call && !exchange_ && !offered_) (void)export_continuation();
}

// Called every frame outside a call and on destruction, so the next join starts with empty peers,
// zero counters and no status.
void CallSession::drop_media() {
  audio_.stop();
  video_.drop_all();
  last_sequence_.clear();
  counter_ = 0;
  status_.reset();
  peers_.clear();
  sent_ = {};
  refused_ = {};
  std::fill(std::begin(discarded_by_), std::end(discarded_by_), 0);
  last_error_.reset();
}

void CallSession::pump() {
  if (!state_.in_call) {
    drop_media();
    // Peers keep their connections to us after we leave; what they send meanwhile is stale.
    (void)transport_.drain();
    return;
  }
  // Per frame: connect members, send microphone, camera and screen media, then handle what the
  // transport received.
  connect_call_peers();
  pump_microphone();
  // The camera runs only outside audio-only mode and with write access; false makes the video side
  // drop it.
  video_.pump_camera(!state_.audio_only && host_.can_write(), *this);
  if (auto error = video_.pump_screen(*this)) {
    status_ = "Screen sharing stopped: " + *error;
    stop_sharing_and_mark();
  }
  for (const auto& frame : transport_.drain()) receive(frame);
}

media::LocalAudio CallSession::local_audio() const {
  return {state_.muted, state_.deafened, host_.can_write()};
}

void CallSession::pump_microphone() {
  const media::LocalAudio local = local_audio();
  const std::string& me = host_.local_user();
  // Tells send_media it is inside the capture step, so an over-limit packet defers drop_capture
  // until after this call.
  capturing_ = true;
  audio_.capture(local, [&](std::vector<std::uint8_t> packet) {
    return send_media(me, MediaKind::Microphone, next_timestamp(MediaKind::Microphone),
                      std::move(packet));
  });
  capturing_ = false;
  if (std::exchange(microphone_over_limit_, false)) audio_.drop_capture();
  const bool wanted = !local.muted && !local.deafened && local.can_write;
  // Capture that is wanted but not running after the step is recorded as an error.
  if (wanted && !audio_.capturing()) last_error_ = "microphone capture could not start";
}

// ---- Receiving.

void CallSession::discard(PeerCounters* peer, DiscardReason reason) {
  // Counts each discard overall and, when the source is already a known peer, for that peer too.
  const auto r = static_cast<std::size_t>(reason);
  ++discarded_by_[r];
  if (peer) ++peer->discarded_by[r];
}

void CallSession::receive(const media::MediaFrame& frame) {
  if (!media::is_valid(frame)) {
    discard(nullptr, DiscardReason::Invalid);
    return;
  }
  if (frame.source == host_.local_user()) {
    discard(nullptr, DiscardReason::Own);
    return;
  }
  // Media only from the call's members: anyone holding our ticket could otherwise talk into it.
  auto it = peers_.find(frame.source);
  if (it == peers_.end()) {
    // An unknown source is checked against the current members once; after that its peers_ entry
    // admits it until drop_media.
    if (!is_member(host_.call_members(state_.channel), frame.source)) {
      discard(nullptr, DiscardReason::NotMember);
      return;
    }
    it = peers_.emplace(frame.source, PeerCounters{}).first;
  }
  PeerCounters& peer = it->second;
  ++peer.received[frame.kind];

  // An empty value means no frame of this kind from this source yet, so any sequence passes.
  auto& last = last_sequence_[frame.source][kind_index(frame.kind)];
  // Sequence 0 at time 0 is a sender's first frame after joining, so a rejoin is accepted.
  const bool first_frame = frame.sequence == 0 && frame.timestamp == media::MediaDuration{};
  // Example: after sequence 7, frames 7 or 5 are dropped, while 8 or 12 pass, since gaps are
  // allowed.
  if (!first_frame && last && frame.sequence <= *last) {
    discard(&peer, DiscardReason::Sequence);
    return;
  }
  last = frame.sequence;

  if (frame.kind == MediaKind::Microphone) {
    receive_audio(frame, peer);
  } else {
    video_.receive(frame);
  }
}

void CallSession::receive_audio(const media::MediaFrame& frame, PeerCounters& peer) {
  // Each speaker is played on their own playback; see media::CallAudio.
  if (auto why = audio_.receive(frame.source, frame.payload, local_audio())) {
    // A playback that could not start also sets the shown error, besides counting the discard.
    if (*why == media::AudioDiscard::NoPlayback) last_error_ = "audio playback could not start";
    discard(&peer, discard_reason(*why));
    return;
  }
  ++peer.audio_packets_played;
}

// ---- Screen-capture requests.

bool CallSession::request_screen(ScreenRequestFor purpose) {
  // Only one request may be outstanding; a second is refused rather than queued.
  if (screen_request_ || !host_.can_write()) return false;
  if (!video_.request_screen_capture()) return false;
  screen_request_ = purpose;
  // Polled once at once in case the answer is already there; otherwise begin_frame polls every
  // frame.
  poll_screen_request();
  return true;
}

void CallSession::poll_screen_request() {
  if (!screen_request_) return;
  auto answer = video_.poll_screen_capture();
  if (!answer) return;
  const ScreenRequestFor purpose = *std::exchange(screen_request_, std::nullopt);
  // A continuation answer abandons the pending restore on failure; on success it resumes sharing
  // only while still in a call, setting surface_changed_ rather than sharing_changed_.
  if (purpose == ScreenRequestFor::Continuation) {
    auto restoring = std::exchange(restoring_, std::nullopt);
    if (!answer->node) {
      if (restoring) abandon_continuation(*restoring, answer->error);
      return;
    }
    if (!state_.in_call) return;
    video_.start_screen_share(*answer->node);
    state_.sharing = true;
    surface_changed_ = true;
    return;
  }
  if (!answer->node) {
    last_error_ = "screen capture: " + answer->error;
    return;
  }
  // The user may have left, started sharing or lost write access since asking; the granted node is
  // then not used.
  if (!state_.in_call || state_.sharing || !host_.can_write()) return;
  video_.start_screen_share(*answer->node);
  state_.sharing = true;
  sharing_changed_ = true;
}

}  // namespace chat::calls
