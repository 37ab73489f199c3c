// AppCallHarness: call members that are whole ChatApps, each with its own in-memory document
// host, QUIC transport on loopback and GStreamer call audio, driven frame by frame as the window
// drives them but without a display. The harness merges the documents (standing in for document
// sync between processes). Each member counts its media wake-ups, so a caller can run the poll
// between frames the way the window loop does. One thread, except the wakers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "platform/base/result.h"
#include "platform/zarn_ui/host/document_host.h"

namespace chat::calls::harness {

// A voice channel of the demonstration content that nobody is in.
inline constexpr std::string_view kAppVoiceChannel = "c_standup";

// Rung by a member's media wakers (transport and GStreamer threads).
class WakeSignal {
 public:
  void ring();
  // Waits until rung since the last wait, or until `limit`; true when rung.
  bool wait(std::chrono::steady_clock::time_point limit);
  std::uint64_t rings() const { return rings_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool rung_ = false;
  std::atomic<std::uint64_t> rings_{0};
};

class AppMember {
 public:
  AppMember(std::string user, std::unique_ptr<media::MediaTransport> transport);
  ~AppMember();

  const std::string& user() const { return user_; }
  app::ChatApp& app() { return *app_; }
  app::CallsFeature& calls() { return app_->calls(); }
  zarn_ui::DocumentHost& doc() { return *doc_; }
  media::MediaTransport& transport() { return *app_->media(); }
  WakeSignal& wakes() { return *wakes_; }

  // The frame's sync, as the window runs it before drawing.
  void frame();
  // What the window runs when a media waker rang and no frame is due.
  bool poll();
  // Activates a control as a click would, in a frame of its own.
  void activate(const views::ControlId& id);
  // The window closes: will_close, then the document is saved (here: nothing to save).
  void close();
  // A change another participant made, as if it had arrived through document sync.
  void dispatch_as(const std::string& user, const actions::ChatAction& action);

  // The harness's bookkeeping: the commit count last passed on to the others.
  std::uint64_t synced_at = ~std::uint64_t{0};

 private:
  std::string user_;
  std::unique_ptr<zarn_ui::DocumentHost> doc_;
  zarn_ui::BasicHost host_;
  std::shared_ptr<WakeSignal> wakes_ = std::make_shared<WakeSignal>();
  std::unique_ptr<app::ChatApp> app_;
};

class AppCallHarness {
 public:
  // A member with a QUIC transport bound to 127.0.0.1; the first one seeds the demonstration
  // content, later ones start from everything the others have written.
  zarn::Result<AppMember*> add_member(std::string user);
  // The same with a transport of the caller's (a wrapper that watches the frames, say).
  zarn::Result<AppMember*> add_member(std::string user,
                                      std::unique_ptr<media::MediaTransport> transport);
  // Brings every member's document up to date with every other's.
  void sync_documents();
  // One frame on every member, then a document sync.
  void frame();

  std::vector<std::unique_ptr<AppMember>>& members() { return members_; }
  AppMember& member(std::size_t i) { return *members_.at(i); }

 private:
  std::vector<std::unique_ptr<AppMember>> members_;
};

}  // namespace chat::calls::harness
