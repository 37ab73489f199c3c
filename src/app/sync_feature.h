// The sync feature: keeps the workspace document in sync with the team while the window runs.
// It starts the platform's sync service on the first frame (the server from the data directory
// or ZARN_CHAT_SYNC_SERVER, direct peers by ticket), polls it once per frame within a small time
// budget, and shows its state in the identity bar. It also owns sharing: the invite card
// ("Invite people" in the workspace menu) and the join card (the rail's add control, and
// offered on first start), which fetches the team's document on a worker thread and puts it in
// place of the starter one. Presence heartbeats tell which devices are alive: call members not
// heard from for a minute are left out of the read model, the document untouched. Messages from
// others that mention the user, or reply in the user's threads, raise a desktop notification
// while the window is not focused. UI thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "app/sync_notices.h"
#include "app/sync_setup.h"
#include "document/read_model.h"
#include "platform/zarn_ui/notify/notifier.h"
#include "platform/zarn_ui/sync/sync_service.h"

namespace chat::app {

struct SyncFeatureOptions {
  // The environment's view; the process environment by default.
  std::function<const char*(const char*)> env = [](const char* n) { return std::getenv(n); };
  std::function<void()> waker;  // wakes the UI loop; any thread
  std::chrono::milliseconds liveness{60'000};
  std::chrono::milliseconds heartbeat{10'000};
  std::function<bool()> window_focused = [] { return false; };
  bool notifications = false;  // the window's factory turns them on
};

class SyncFeature {
 public:
  explicit SyncFeature(AppContext& app, SyncFeatureOptions options = {});
  ~SyncFeature();

  void set_options(SyncFeatureOptions options) { options_ = std::move(options); }
  const views::SyncViewState& state() const { return state_; }
  std::vector<ControlDecl> controls();

  // Once per frame before the read model is rebuilt: starts the service when `enabled` and
  // none runs, polls it, finishes a join, and turns clicked notifications into navigation.
  void sync(zarn_ui::FrameCtx& ctx, bool enabled);
  // After a rebuild (fresh: the model was just copied from `rebuilt`): leaves out call members
  // whose devices went quiet. True when `model` changed.
  bool filter_calls(const document::ReadModel& rebuilt, document::ReadModel& model, bool fresh,
                    std::chrono::steady_clock::time_point now);

  // While a large arrival from peers is applied over many frames, a read model that is costly
  // to bring up to date follows it a few times a second rather than every frame: true when this
  // frame's rebuild may wait (the last one was recent and read everything at some cost, and no
  // change of this device's own came since). `refreshed` tells of each rebuild and the cost of
  // reading everything (zero when it read only what changed).
  bool hold_refresh(std::chrono::steady_clock::time_point now) const;
  void refreshed(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds cost);

  void open_invite(zarn_ui::FrameCtx& ctx);
  void open_join(zarn_ui::FrameCtx& ctx);
  // Joins the workspace of an invite, as pasting it into the join card and choosing Join does.
  void join(std::string invite, zarn_ui::FrameCtx& ctx);
  // A join asked for on the application's socket (chatctl join), {"invite": TEXT}: started as
  // the join card starts it, answering {"joining": true, "document": URL}; {"joining": false}
  // for the workspace this window is in already. An error when it cannot start.
  zarn::Result<nlohmann::ordered_json> request_join(const nlohmann::ordered_json& args,
                                                    zarn_ui::FrameCtx& ctx);
  // Where joining stands: {"joining": bool, "document": the URL of the workspace in the window
  // now (empty before sync first starts), "error": why the last join failed, or empty}.
  nlohmann::ordered_json join_state() const;
  // Closes an open card; false when none was open.
  bool dismiss();
  bool card_open() const { return state_.invite_open || state_.join_open; }

  zarn_ui::sync::SyncService* service() { return service_.get(); }
  // A message to reveal, from a clicked notification: (channel, message, thread root).
  struct Reveal {
    std::string channel, message, thread_root;
  };
  std::optional<Reveal> take_reveal() { return std::exchange(reveal_, std::nullopt); }

 private:
  void start(zarn_ui::DocumentHost& host);
  void update_status();
  void hear(const zarn_ui::sync::EphemeralMessage& m, std::chrono::steady_clock::time_point now);
  void start_join(zarn_ui::FrameCtx& ctx);
  void finish_join(zarn_ui::FrameCtx& ctx);
  std::string invite_text() const;

  AppContext& app_;
  SyncFeatureOptions options_;
  views::SyncViewState state_;
  std::unique_ptr<zarn_ui::sync::SyncService> service_;
  bool tried_ = false;
  std::filesystem::path document_path_;
  std::optional<zarn_ui::sync::DocumentId> memory_document_;  // without a data directory
  std::string server_;
  std::vector<std::string> peers_;
  std::chrono::steady_clock::time_point started_{};
  std::map<std::string, std::chrono::steady_clock::time_point> heard_;  // by user id
  std::set<std::pair<std::string, std::string>> hidden_;                // (channel, user) left out
  bool first_start_ = false;

  // Bulk arrival: changes still being applied, and whether anything but the poll changed the
  // document since the last rebuild (every commit outside the poll is this device's own).
  bool arriving_ = false;
  bool local_since_refresh_ = true;
  std::uint64_t commits_after_poll_ = 0;
  std::chrono::steady_clock::time_point refreshed_at_{};
  std::chrono::nanoseconds refresh_cost_{};

  std::unique_ptr<zarn_ui::notify::Notifier> notifier_;
  MessageWatcher watcher_;
  std::uint64_t watched_commits_ = 0;
  std::optional<Reveal> reveal_;

  // The join worker and its answer.
  struct JoinSlot {
    std::mutex mu;
    bool done = false;
    std::optional<crdt::Document> doc;
    std::string error;
    std::atomic<bool> cancel{false};
  };
  std::shared_ptr<JoinSlot> join_;
  std::thread join_thread_;
  Invite joining_;
  std::string join_error_;  // why the last join failed, for join_state()
};

}  // namespace chat::app
