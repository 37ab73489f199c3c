// DocumentHost: the one writer of the open document. Every change goes through it: an action
// through the executor (decoded by the registry, one commit carrying its dispatch context,
// handed to the local transport), a direct write that commits under a label, or changes from a
// peer. Nothing is ever left pending between calls. Every commit schedules the save and is
// told to the commit listeners. UI thread only (the thread that owns the document).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/zarn_actions/action_registry.h"
#include "platform/zarn_actions/bound_dispatch.h"
#include "platform/zarn_actions/context.h"
#include "platform/zarn_actions/executor.h"
#include "platform/zarn_actions/local_transport.h"
#include "platform/zarn_ui/persist/persist.h"

namespace zarn_ui {

// Who asked for a change. A person's action is made durable before the next frame is drawn;
// tooling and direct writes wait for the trailing save.
enum class Origin : std::uint8_t { Person, Tool };

// Made here (Local) or applied from a peer (Remote), so a sync layer does not echo its own.
enum class CommitSource : std::uint8_t { Local, Remote };

struct Commit {
  std::vector<crdt::ChangeHash> before;  // heads before the change
  std::vector<crdt::ChangeHash> heads;   // heads after it
  CommitSource source = CommitSource::Local;
  std::string label;  // the commit message: dispatch context JSON, a write's label, or empty
  // Where this commit's changes start in the document's application order (see
  // crdt::Document::messages_after); 0 when the whole document was replaced.
  std::size_t first_change = 0;
};

class DocumentHost {
 public:
  using Clock = std::chrono::steady_clock;
  // The context for an encoded action that arrives from outside the application; none
  // dispatches without one.
  using ContextProvider = std::function<std::optional<zarn_actions::ActionContext>(
      const zarn_actions::TypedAction&, const zarn_actions::EncodedAction&)>;
  using CommitListener = std::function<void(const Commit&)>;
  using ListenerId = std::uint64_t;

  struct Options {
    // Writes save this long after the last one, and no later than max_delay after the first
    // unsaved one, so a steady stream of keystrokes still reaches the disk.
    std::chrono::milliseconds debounce{100};
    std::chrono::milliseconds max_delay{1000};
    // A failed save is tried again after this long (or at the next due save).
    std::chrono::milliseconds retry{1000};
    // The steady clock; tests may pin it.
    std::function<Clock::time_point()> clock{};
  };

  DocumentHost(std::unique_ptr<persist::DocumentHandle> handle,
               zarn_actions::ActionRegistry registry, Options options);
  DocumentHost(std::unique_ptr<persist::DocumentHandle> handle,
               zarn_actions::ActionRegistry registry);
  // Saves whatever is unsaved; a failure is written to stderr.
  ~DocumentHost();
  DocumentHost(const DocumentHost&) = delete;
  DocumentHost& operator=(const DocumentHost&) = delete;

  // An in-memory document (shots, tests, tools without a file).
  static std::unique_ptr<DocumentHost> in_memory(zarn_actions::ActionRegistry registry);

  // Reads only: writes go through the operations below.
  const crdt::Document& doc() const;
  const zarn_actions::ActionRegistry& registry() const { return registry_; }
  zarn_actions::LocalTransport& transport() { return transport_; }
  // The backing file; empty in memory.
  const std::filesystem::path& path() const;

  // ---- Actions.
  // A typed action the application built, with its encoded form (checked against the registry
  // before anything is written) and its context (none: the change message is the type name).
  zarn_actions::DispatchResult dispatch(const zarn_actions::TypedAction& action,
                                        const zarn_actions::EncodedAction& encoded,
                                        const std::optional<zarn_actions::ActionContext>& context,
                                        Origin origin);
  // An action that arrives encoded (action host socket, palette, a peer's tooling): decoded by
  // the registry, dispatched with the provider's context.
  zarn_actions::DispatchResult dispatch_encoded(const zarn_actions::EncodedAction& encoded,
                                                Origin origin);
  void set_context_provider(ContextProvider provider) { context_provider_ = std::move(provider); }
  // What the last reported dispatch changed: the report of the heads typed_action_before gave
  // and the heads after it. Made when asked, since it walks the whole history.
  std::optional<zarn_actions::bound_dispatch::TypedActionReport> last_report() const;

  // ---- Direct writes (drafts, the local user, seeding, migrations): `write` runs, then what it
  // wrote is committed as one change labelled `label`. None when it wrote nothing.
  std::optional<crdt::ChangeHash> write(std::string_view label,
                                        const std::function<void(crdt::Document&)>& write);

  // ---- Saving.
  // When the event loop should wake to save, if anything waits: now for a person's action.
  std::optional<Clock::time_point> save_deadline() const;
  // Saves when a save is due at `now`; ok when none is.
  zarn::Result<void> save_if_due(Clock::time_point now);
  // Saves everything unsaved now.
  zarn::Result<void> save();
  bool has_unsaved() const { return unsaved_since_.has_value(); }
  // The error of the last save when it failed; cleared by the next save that succeeds.
  const std::optional<std::string>& last_save_error() const { return last_save_error_; }
  // Where an unreadable file found at open was moved aside, for the window to say so.
  std::optional<std::filesystem::path> set_aside_path() const;

  // ---- Sync.
  std::vector<crdt::ChangeHash> heads() const;
  // Encoded changes committed since `heads` (every change for an empty list).
  crdt::Bytes changes_since(std::span<const crdt::ChangeHash> heads);
  // Applies a peer's encoded changes; listeners hear of them as Remote. Changes already
  // present, or waiting on missing dependencies, tell nobody.
  zarn::Result<void> apply_remote_changes(crdt::ByteView bytes);
  // Joining another workspace: `doc` takes the open document's place (nothing is merged) and is
  // written whole. Listeners hear of it as a Remote commit from the old heads.
  zarn::Result<void> replace_document(crdt::Document doc);
  ListenerId add_commit_listener(CommitListener listener);
  void remove_commit_listener(ListenerId id);
  // Grows with every commit and applied remote change; compare to notice any.
  std::uint64_t commit_count() const { return commit_count_; }

 private:
  Clock::time_point now() const;
  crdt::Document& mutable_doc();
  zarn_actions::DispatchResult run(const zarn_actions::TypedAction& action,
                                   const zarn_actions::EncodedAction& encoded,
                                   const std::optional<zarn_actions::ActionContext>& context,
                                   Origin origin);
  void committed(std::vector<crdt::ChangeHash> before, CommitSource source, std::string label,
                 std::size_t first_change);
  void schedule_save();

  std::unique_ptr<persist::DocumentHandle> handle_;
  zarn_actions::ActionRegistry registry_;
  Options options_;
  zarn_actions::LocalTransport transport_;
  ContextProvider context_provider_;
  struct Reported {
    std::vector<crdt::ChangeHash> before;
    std::vector<crdt::ChangeHash> after;
  };
  std::optional<Reported> last_reported_;

  struct Listener {
    ListenerId id;
    CommitListener fn;
  };
  std::vector<Listener> listeners_;
  ListenerId next_listener_ = 1;
  std::uint64_t commit_count_ = 0;

  std::optional<Clock::time_point> unsaved_since_;  // first commit not yet saved
  Clock::time_point last_write_{};
  bool urgent_ = false;  // a person's action waits to be saved
  std::optional<Clock::time_point> retry_at_;
  std::optional<std::string> last_save_error_;
};

}  // namespace zarn_ui
