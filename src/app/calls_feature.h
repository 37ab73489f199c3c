// The calls feature: the application's side of a call. It drives the call session (local call
// state, media state, continuation slots) from the call controls and the frame cycle: the start
// of sync (continuation, screen-capture answer, sharing publication), the media pump after the
// read model is rebuilt, a pump between frames when media is waiting (poll), and leaving the
// call when the window closes. Views read the state, roster, presenter and status through the
// const accessors. The media transport stays owned by ChatApp; this feature only uses it.
// UI thread only; the wakers it installs run on transport and GStreamer threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "calls/call_media.h"
#include "calls/call_session.h"
#include "calls/call_stats.h"
#include "platform/zarn_ui/video_player.h"
#include "media/media_transport.h"

namespace chat::app {

class CallsFeature {
 public:
  // Call audio defaults to GStreamer's (initialised here: it decides whether call sounds play);
  // no camera or screen until set_video.
  explicit CallsFeature(AppContext& app, std::unique_ptr<calls::AudioMedia> audio = nullptr);
  ~CallsFeature();
  CallsFeature(const CallsFeature&) = delete;
  CallsFeature& operator=(const CallsFeature&) = delete;

  // The transport the session sends and receives through; without one, the loopback transport
  // (calls work locally only). Set before the first frame: replacing it ends any call.
  void set_media(media::MediaTransport* media);
  void set_video(std::unique_ptr<calls::VideoMedia> video);
  // Camera and screen sharing through GStreamer and the desktop portal, over the transport set
  // with set_media (and again over each later one). Calls over the loopback transport stay
  // without video.
  void use_desktop_video();
  // The self view: the local camera as the other members receive it.
  const zarn_ui::VideoPlayer& self_view() const { return self_view_; }
  // Runs on transport and GStreamer threads when a captured packet is ready or a frame arrives;
  // it should make the UI loop call poll() soon (quick, non-blocking).
  void set_media_waker(std::function<void()> wake);

  // ---- What views and accessibility read.
  const views::CallViewState& state() const { return view_; }
  bool in_call() const { return session_->state().in_call; }
  const calls::LocalCallState& call_state() const { return session_->state(); }
  std::vector<calls::RosterEntry> roster() const { return session_->call_roster(); }
  std::optional<std::string> presenter() const { return session_->presenter(); }
  // What the call overlay draws. The roster and presenter come from the session; the member
  // count from the document (`doc` reaches calls outside the selected workspace).
  std::vector<calls::RosterEntry> roster(const crdt::Document*) const { return roster(); }
  std::optional<std::string> presenter(const crdt::Document*) const { return presenter(); }
  std::size_t document_members(const crdt::Document* doc) const;
  const std::optional<std::string>& status() const { return session_->status(); }
  calls::CallStats stats() const { return session_->stats(); }
  // What `chatctl call-stats` prints.
  std::string stats_json() const { return calls::to_json(session_->stats()); }
  // The call status tooltip: the per-peer diagnostics in a few lines.
  std::string diagnostics() const { return calls::tooltip_text(session_->stats()); }
  const calls::CallSession& session() const { return *session_; }
  calls::CallSession& session() { return *session_; }
  const calls::AudioMedia& audio() const { return *audio_; }

  // Screenshots: shows the given local call state without joining anything, dispatching
  // anything or running media, until the next join or leave.
  void stage(const calls::LocalCallState& state);
  bool staged() const { return staged_; }

  std::vector<ControlDecl> controls();

  // ---- Intents (the controls call these too).
  // Joins the call of a voice channel, leaving any other first (write permission needed).
  void join(const std::string& channel, zarn_ui::FrameCtx& ctx);
  void leave(zarn_ui::FrameCtx& ctx);
  // Escape on an expanded call collapses it; false when it was not expanded.
  bool collapse();
  // Returns and clears whether the floating call surface changed.
  bool take_surface_changed();

  // ---- The frame.
  // First in sync: the pending moving-away leave, the continuation take-over, the screen-capture
  // answer and the sharing publication.
  void begin_frame(zarn_ui::FrameCtx& ctx);
  // Later in sync, after the read model is rebuilt.
  void pump(zarn_ui::FrameCtx& ctx);
  // Between frames, when a waker rang: the media pump alone, so audio goes out and is played
  // when it is ready rather than at the next frame. True when something a view shows changed.
  bool poll(zarn_ui::FrameCtx& ctx);
  // The window is closing: a call in progress is left (no cue) before the document is saved, and
  // the pipelines' teardown is waited for, briefly.
  void close(zarn_ui::FrameCtx& ctx);

 private:
  class Host;
  // Lends the frame's context to the session's host for one call into the session.
  template <typename F>
  void with_ctx(zarn_ui::FrameCtx& ctx, F&& f);
  void mirror();
  void start_call(zarn_ui::FrameCtx& ctx);
  std::unique_ptr<calls::VideoMedia> video_for(media::MediaTransport& transport);
  void replace_session(media::MediaTransport& transport, std::unique_ptr<calls::VideoMedia> video);

  AppContext& app_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<media::MediaTransport> loopback_;
  media::MediaTransport* transport_ = nullptr;
  std::unique_ptr<calls::AudioMedia> audio_;
  zarn_ui::VideoPlayer self_view_;  // outlives the video that feeds it
  bool desktop_video_ = false;
  std::unique_ptr<calls::VideoMedia> video_;
  std::unique_ptr<calls::CallSession> session_;
  std::function<void()> waker_;
  views::CallViewState view_;
  bool staged_ = false;
};

}  // namespace chat::app
