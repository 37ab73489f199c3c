/*
 * Connects the call session to the application. CallsFeature owns the session, its host, the audio
 * and video media and a loopback transport, and rebuilds the session whenever the transport or
 * video changes, keeping only the person's flags. Calls into the session that may dispatch go
 * through with_ctx, which lends the frame's context to Host so dispatch and member lookups reach
 * the document, then copies the session's state into view_ through mirror for the views. After
 * stage, begin_frame, pump, poll and close do nothing until an intent through with_ctx clears the
 * staged state. start_call joins the workspace's first voice channel or creates one; destruction
 * drops the session before the media and waits briefly for GStreamer's state jobs.
 */
#include "app/calls_feature.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "calls/call_members.h"
#include "calls/gst/gst_audio_media.h"
#include "calls/video_ui/desktop_video.h"
#include "document/ids.h"
#include "media/loopback_transport.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
using zarn_ui::AccessRole;

// How long closing waits for the pipelines to reach the null state.
constexpr std::chrono::milliseconds kTeardownWait{500};
}  // namespace

// The session's view of the application. Dispatching needs the frame's document host, so every
// entry into the session that may dispatch lends it the frame's context first.
class CallsFeature::Host final : public calls::CallHost {
 public:
  explicit Host(AppContext& app) : app_(app) {}

  const std::string& local_user() const override { return app_.shell.local.id; }
  bool can_write() const override { return app_.shell.can_write(); }
  const document::ReadModel& model() const override { return app_.model; }
  // With a frame's document lent, members come from that document; without one, from the read
  // model's calls, and an unknown channel gives none.
  std::vector<document::CallMember> call_members(std::string_view channel) const override {
    const crdt::Document* doc = ctx_ ? ctx_->document() : nullptr;
    if (doc != nullptr) return calls::call_members_of(app_.model, *doc, channel);
    for (const auto& call : app_.model.calls) {
      if (call.channel == channel) return call.members;
    }
    return {};
  }
  void dispatch(const actions::ChatAction& action) override {
    if (ctx_ == nullptr) {
      // Only the platform's continuity events arrive without a frame, and they only fill slots.
      std::fprintf(stderr, "chat: call action outside a frame dropped\n");
      return;
    }
    app_.dispatch(action, *ctx_);
  }

  // Returns the previous context so the caller can put it back when its call into the session
  // ends.
  zarn_ui::FrameCtx* lend(zarn_ui::FrameCtx* ctx) { return std::exchange(ctx_, ctx); }

 private:
  AppContext& app_;
  zarn_ui::FrameCtx* ctx_ = nullptr;
};

template <typename F>
void CallsFeature::with_ctx(zarn_ui::FrameCtx& ctx, F&& f) {
  // A person acting on the calls ends a staged picture; the session starts from a clean state.
  if (staged_) {
    staged_ = false;
    session_->stage({});
  }
  // Restoring the previous pointer rather than null keeps an outer lend in place; mirror runs
  // afterwards so the views see what the call changed.
  zarn_ui::FrameCtx* before = host_->lend(&ctx);
  std::forward<F>(f)();
  host_->lend(before);
  mirror();
}

// Members initialise in declaration order, so host_, transport_ (the loopback at first), audio_
// and video_ all exist before the session that references them is made.
CallsFeature::CallsFeature(AppContext& app, std::unique_ptr<calls::AudioMedia> audio)
    : app_(app),
      host_(std::make_unique<Host>(app)),
      loopback_(std::make_unique<media::LoopbackTransport>()),
      transport_(loopback_.get()),
      audio_(audio ? std::move(audio) : std::make_unique<calls::GstAudioMedia>()),
      video_(std::make_unique<calls::NoVideo>()),
      session_(std::make_unique<calls::CallSession>(*host_, *transport_, *audio_, *video_)) {}

CallsFeature::~CallsFeature() {
  // The jobs are taken while audio_ still exists; the shared_ptr keeps them after audio_ is reset
  // so they can be waited on below.
  std::shared_ptr<media::gst::StateJobs> jobs;
  if (auto* gst = dynamic_cast<calls::GstAudioMedia*>(audio_.get())) {
    jobs = gst->call_audio().state_jobs();
  }
  // The session drops its pipelines through the media objects; it goes first.
  session_.reset();
  audio_.reset();
  // The transport may be ChatApp's and outlive this feature, so its waker is cleared before this
  // feature goes.
  if (transport_ != nullptr) transport_->set_arrival_waker({});
  // Pipelines stop on GStreamer's threads; a process that ends meanwhile can crash in them.
  if (jobs) (void)jobs->wait_idle(kTeardownWait);
}

void CallsFeature::set_media(media::MediaTransport* media) {
  // Null selects the loopback; the same transport again does nothing, so no call is ended
  // needlessly.
  media::MediaTransport* next = media != nullptr ? media : loopback_.get();
  if (next == transport_) return;
  // The old transport's waker is cleared before the session is replaced, and the new one gets the
  // stored waker.
  transport_->set_arrival_waker({});
  replace_session(*next, video_for(*next));
  transport_ = next;
  transport_->set_arrival_waker(waker_);
}

void CallsFeature::set_video(std::unique_ptr<calls::VideoMedia> video) {
  replace_session(*transport_, std::move(video));
}

void CallsFeature::use_desktop_video() {
  // The flag also makes each later set_media choose desktop video for its transport.
  desktop_video_ = true;
  set_video(video_for(*transport_));
}

std::unique_ptr<calls::VideoMedia> CallsFeature::video_for(media::MediaTransport& transport) {
  // Video off or the loopback transport both give NoVideo, so local-only calls never open a
  // camera.
  if (!desktop_video_ || &transport == loopback_.get()) return std::make_unique<calls::NoVideo>();
  return calls::make_desktop_call_video(transport, self_view_, waker_);
}

void CallsFeature::replace_session(media::MediaTransport& transport,
                                   std::unique_ptr<calls::VideoMedia> video) {
  // Copied before the old session is destroyed by the assignment below.
  const calls::LocalCallState kept = session_->state();
  // The old session still holds the old video until it is replaced.
  session_ = std::make_unique<calls::CallSession>(*host_, transport, *audio_, *video);
  // The old video is released only here, after the session that used it is gone.
  video_ = std::move(video);
  // The flags a person set survive; a call does not outlive its transport or its video.
  calls::LocalCallState state;
  state.muted = kept.muted;
  state.audio_only = kept.audio_only;
  state.participants_shown = kept.participants_shown;
  session_->stage(state);
  mirror();
}

void CallsFeature::set_media_waker(std::function<void()> wake) {
  // Stored so that later transports and video made by video_for get the same waker.
  waker_ = std::move(wake);
  transport_->set_arrival_waker(waker_);
  if (auto* gst = dynamic_cast<calls::GstAudioMedia*>(audio_.get())) {
    gst->set_packet_waker(waker_);
  }
}

void CallsFeature::mirror() {
  // Views read only view_, so every change to the session's state must be followed by this copy or
  // the views show the old state.
  const calls::LocalCallState& s = session_->state();
  view_.in_call = s.in_call;
  view_.channel = s.channel;
  view_.expanded = s.expanded;
  view_.participants_shown = s.participants_shown;
  view_.muted = s.muted;
  view_.deafened = s.deafened;
  view_.audio_only = s.audio_only;
  view_.sharing = s.sharing;
}

std::vector<ControlDecl> CallsFeature::controls() {
  // A call intent that may dispatch, run with the frame's context lent to the session.
  const auto intent = [this](void (calls::CallSession::*op)()) {
    return [this, op](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
      with_ctx(ctx, [&] { (session_.get()->*op)(); });
    };
  };
  return {
      {.kind = K::StartCall,
       .role = AccessRole::Button,
       .label = fixed_label("Start or open call"),
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             // Without write permission the button does nothing.
             if (app_.shell.can_write()) start_call(ctx);
           }},
      {.kind = K::CallParticipantsToggle,
       .role = AccessRole::Toggle,
       .label = fixed_label("Show call participants"),
       .flag = [this](const views::ControlId&) { return view_.participants_shown; },
       .activate = intent(&calls::CallSession::toggle_participants)},
      {.kind = K::CallMute,
       .role = AccessRole::Toggle,
       .label = fixed_label("Mute microphone"),
       .flag = [this](const views::ControlId&) { return view_.muted; },
       .activate = intent(&calls::CallSession::toggle_mute)},
      {.kind = K::CallDeafen,
       .role = AccessRole::Toggle,
       .label = fixed_label("Deafen call audio"),
       .flag = [this](const views::ControlId&) { return view_.deafened; },
       .activate = intent(&calls::CallSession::toggle_deafen)},
      {.kind = K::CallAudioOnly,
       .role = AccessRole::Toggle,
       .label = fixed_label("Turn camera off"),
       .flag = [this](const views::ControlId&) { return view_.audio_only; },
       .activate = intent(&calls::CallSession::toggle_audio_only)},
      {.kind = K::CallShareScreen,
       .role = AccessRole::Toggle,
       .label = fixed_label("Share screen"),
       .flag = [this](const views::ControlId&) { return view_.sharing; },
       .activate = intent(&calls::CallSession::share_screen)},
      {.kind = K::CallExpand,
       .role = AccessRole::Button,
       .label = fixed_label("Expand or restore call"),
       .flag = [this](const views::ControlId&) { return view_.expanded; },
       .activate = intent(&calls::CallSession::toggle_expanded)},
      {.kind = K::CallLeave,
       .role = AccessRole::Button,
       .label = fixed_label("Leave call"),
       .activate = intent(&calls::CallSession::leave_call)},
  };
}

void CallsFeature::join(const std::string& channel, zarn_ui::FrameCtx& ctx) {
  with_ctx(ctx, [&] { session_->join_call(channel); });
}

void CallsFeature::leave(zarn_ui::FrameCtx& ctx) {
  with_ctx(ctx, [&] { session_->leave_call(); });
}

bool CallsFeature::collapse() {
  // Called without a frame, so it changes the session directly and mirrors itself; a staged state
  // stays staged.
  if (staged_ || !session_->state().in_call || !session_->state().expanded) return false;
  session_->set_expanded(false);
  mirror();
  return true;
}

bool CallsFeature::take_surface_changed() {
  return session_->take_surface_changed();
}

void CallsFeature::stage(const calls::LocalCallState& state) {
  session_->stage(state);
  // Mirrors at once so the next frame shows the staged state.
  staged_ = true;
  mirror();
}

void CallsFeature::begin_frame(zarn_ui::FrameCtx& ctx) {
  // A staged picture must not run the session's sync work.
  if (staged_) return;
  with_ctx(ctx, [&] { session_->begin_frame(); });
}

void CallsFeature::pump(zarn_ui::FrameCtx& ctx) {
  if (staged_) return;
  with_ctx(ctx, [&] { session_->pump(); });
}

bool CallsFeature::poll(zarn_ui::FrameCtx& ctx) {
  // Outside a call there is nothing to move; the frame's pump does the teardown.
  if (staged_ || !session_->state().in_call) return false;
  // Taken before the pump so a change it causes is reported: a status going from none to a
  // message, or sharing turning on, returns true.
  const auto before = session_->status();
  const auto sharing = session_->state().sharing;
  pump(ctx);
  return session_->status() != before || session_->state().sharing != sharing;
}

// A staged state leaves no call to end and no pipelines to wait for.
void CallsFeature::close(zarn_ui::FrameCtx& ctx) {
  if (staged_) return;
  with_ctx(ctx, [&] { session_->leave_on_exit(); });
  if (auto* gst = dynamic_cast<calls::GstAudioMedia*>(audio_.get())) {
    (void)gst->call_audio().state_jobs()->wait_idle(kTeardownWait);
  }
}

void CallsFeature::start_call(zarn_ui::FrameCtx& ctx) {
  // In a call the button expands or restores it instead of joining.
  if (session_->state().in_call) {
    session_->toggle_expanded();
    mirror();
    return;
  }
  const std::string ws = app_.shell.selection.selected_workspace;
  // The first unarchived voice channel of the selected workspace, in the read model's order.
  for (const auto& ch : app_.model.channels) {
    if (ch.workspace == ws && ch.voice && !ch.archived) {
      join(std::string(ch.id), ctx);
      return;
    }
  }
  // No voice channel yet: make one in the workspace's last category, where voice rooms live.
  std::string category;
  for (const auto& cat : app_.model.categories) {
    // Each match overwrites the last, leaving the workspace's last category; with none it stays
    // empty.
    if (cat.workspace == ws) category = cat.id;
  }
  const std::string channel = document::mint_id("c_");
  // The channel is created before joining, so join receives an id that has just been dispatched
  // into the document.
  app_.dispatch(
      actions::CreateChannel{ws, category, channel, "Voice", document::ChannelKind::Voice}, ctx);
  join(channel, ctx);
}

// ---- What the call overlay draws.

std::size_t CallsFeature::document_members(const crdt::Document* doc) const {
  const views::CallViewState& call = view_;
  // Outside a call the count is 0; an unknown channel in the read model also gives 0.
  if (!call.in_call) return 0;
  if (doc != nullptr) return calls::call_members_of(app_.model, *doc, call.channel).size();
  for (const auto& c : app_.model.calls) {
    if (c.channel == call.channel) return c.members.size();
  }
  return 0;
}

}  // namespace chat::app
