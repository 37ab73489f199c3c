/*
 * Routes every change to the open document through one place. Actions are decoded and executed
 * against the registry, direct writes run a callback and commit what it wrote, and peer changes
 * are applied from bytes. Each path records the heads and change count first, and when the heads
 * move it calls committed, which bumps the commit count, stamps the save schedule and tells a
 * snapshot of the listeners. Saving is driven from outside: save_deadline tells the loop when to
 * wake, and save_if_due saves once that time has passed, with a failed save setting a retry time.
 */
#include "platform/zarn_ui/host/document_host.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

namespace zarn_ui {

namespace {
using zarn_actions::bound_dispatch::report_typed_action;
using zarn_actions::bound_dispatch::typed_action_before;
}  // namespace

DocumentHost::DocumentHost(std::unique_ptr<persist::DocumentHandle> handle,
                           zarn_actions::ActionRegistry registry, Options options)
    : handle_(std::move(handle)), registry_(std::move(registry)), options_(std::move(options)) {}

DocumentHost::DocumentHost(std::unique_ptr<persist::DocumentHandle> handle,
                           zarn_actions::ActionRegistry registry)
    : DocumentHost(std::move(handle), std::move(registry), Options{}) {}

// has_unsaved is false after a successful save or a replace, so a host with nothing pending does
// no work here.
DocumentHost::~DocumentHost() {
  if (!has_unsaved()) return;
  if (auto saved = save(); !saved) {
    std::fprintf(stderr, "warning: could not save the document: %s\n", saved.error().c_str());
  }
}

std::unique_ptr<DocumentHost> DocumentHost::in_memory(zarn_actions::ActionRegistry registry) {
  auto handle = persist::open({"memory"}, {});
  // The in-memory handle cannot fail to open.
  return std::make_unique<DocumentHost>(std::move(handle).value(), std::move(registry));
}

const crdt::Document& DocumentHost::doc() const {
  return handle_->doc();
}

crdt::Document& DocumentHost::mutable_doc() {
  return handle_->doc();
}

const std::filesystem::path& DocumentHost::path() const {
  return handle_->path();
}

std::optional<std::filesystem::path> DocumentHost::set_aside_path() const {
  return handle_->set_aside_path();
}

DocumentHost::Clock::time_point DocumentHost::now() const {
  // A clock set in the options replaces steady_clock for every time the host reads, so tests can
  // move save deadlines without waiting.
  return options_.clock ? options_.clock() : Clock::now();
}

// ---- Actions.

zarn_actions::DispatchResult DocumentHost::dispatch(
    const zarn_actions::TypedAction& action, const zarn_actions::EncodedAction& encoded,
    const std::optional<zarn_actions::ActionContext>& context, Origin origin) {
  return run(action, encoded, context, origin);
}

zarn_actions::DispatchResult DocumentHost::dispatch_encoded(
    const zarn_actions::EncodedAction& encoded, Origin origin) {
  // decode_with yields either an ActionError, which goes back to the caller with nothing written,
  // or the owned typed action. The provider sees both forms; without a provider the action runs
  // with no context.
  auto decoded = zarn_actions::decode_with(registry_, encoded);
  if (auto* error = std::get_if<zarn_actions::ActionError>(&decoded)) return std::move(*error);
  const auto& typed = *std::get<std::unique_ptr<zarn_actions::TypedAction>>(decoded);
  std::optional<zarn_actions::ActionContext> context;
  if (context_provider_) context = context_provider_(typed, encoded);
  return run(typed, encoded, context, origin);
}

zarn_actions::DispatchResult DocumentHost::run(
    const zarn_actions::TypedAction& action, const zarn_actions::EncodedAction& encoded,
    const std::optional<zarn_actions::ActionContext>& context, Origin origin) {
  crdt::Document& doc = mutable_doc();
  // Asked before execution, against the untouched document; when it gives a value, that value is
  // kept for last_report once the dispatch succeeds and commits.
  const auto reported = typed_action_before(doc, encoded);
  auto before = doc.heads();
  // The change count before execution becomes the commit's first_change, so listeners can find
  // exactly the changes this dispatch added.
  const std::size_t first = doc.change_count();
  const crdt::Bytes actor = doc.actor_bytes();
  auto result = context ? zarn_actions::executor::dispatch_by_with_context(
                              registry_, doc, action, encoded, transport_, actor, *context)
                        : zarn_actions::executor::dispatch_by(registry_, doc, action, encoded,
                                                              transport_, actor);
  // The executor may have committed even when the transport refused the change; either way
  // a change in the document is the host's to save and announce.
  if (doc.pending_ops() > 0) doc.commit();
  // Comparing heads, not the result, decides whether anything happened. A failed dispatch that
  // still committed is announced and saved. A successful one that changed nothing leaves the save
  // schedule, the urgency and the last report untouched.
  if (doc.heads() == before) return result;
  if (reported && result.has_value()) last_reported_ = Reported{*reported, doc.heads()};
  // Setting urgent_ makes save_deadline return the first unsaved time, which has already passed,
  // so the next loop turn saves.
  if (origin == Origin::Person) urgent_ = true;
  std::string label = context ? context->to_json_text() : encoded.type_name;
  committed(std::move(before), CommitSource::Local, std::move(label), first);
  return result;
}

std::optional<zarn_actions::bound_dispatch::TypedActionReport> DocumentHost::last_report() const {
  if (!last_reported_) return std::nullopt;
  return report_typed_action(doc(), last_reported_->before, last_reported_->after);
}

// ---- Direct writes.

std::optional<crdt::ChangeHash> DocumentHost::write(
    std::string_view label, const std::function<void(crdt::Document&)>& write) {
  crdt::Document& doc = mutable_doc();
  auto before = doc.heads();
  const std::size_t first = doc.change_count();
  write(doc);
  // A callback that wrote nothing produces no commit and no save or listener call.
  if (doc.pending_ops() == 0) return std::nullopt;
  auto change = doc.commit(std::string(label));
  committed(std::move(before), CommitSource::Local, std::string(label), first);
  return change;
}

// ---- Commits and saving.

void DocumentHost::committed(std::vector<crdt::ChangeHash> before, CommitSource source,
                             std::string label, std::size_t first_change) {
  // The count grows before listeners run, so a listener reading commit_count already sees this
  // commit counted.
  ++commit_count_;
  schedule_save();
  if (listeners_.empty()) return;
  Commit commit{std::move(before), doc().heads(), source, std::move(label), first_change};
  // A listener may add or remove listeners; it sees the list as it was.
  const auto listeners = listeners_;
  for (const auto& l : listeners) l.fn(commit);
}

void DocumentHost::schedule_save() {
  const auto t = now();
  // unsaved_since_ keeps the first unsaved time across later writes, which bounds the wait by
  // max_delay. last_write_ moves with each write for the debounce.
  if (!unsaved_since_) unsaved_since_ = t;
  last_write_ = t;
}

std::optional<DocumentHost::Clock::time_point> DocumentHost::save_deadline() const {
  if (!unsaved_since_) return std::nullopt;
  // A pending retry is checked before urgency, so after a failure even a person's action waits for
  // the retry time.
  if (retry_at_) return *retry_at_;
  if (urgent_) return *unsaved_since_;
  // Example with the defaults: writes every 50 ms from t=0. The last write at t=950 gives
  // 950+100=1050, but min picks 0+1000, so the save falls at t=1000 however long the stream runs.
  return std::min(last_write_ + options_.debounce, *unsaved_since_ + options_.max_delay);
}

zarn::Result<void> DocumentHost::save_if_due(Clock::time_point now) {
  const auto deadline = save_deadline();
  if (!deadline || now < *deadline) return zarn::ok();
  return save();
}

zarn::Result<void> DocumentHost::save() {
  auto saved = handle_->save();
  // Urgency is cleared whether or not the write succeeds; after a failure the retry time becomes
  // the deadline.
  urgent_ = false;
  if (!saved) {
    // Nothing is marked saved: the next due save writes it all, and a retry is scheduled so a
    // quiet document does not wait for another write.
    last_save_error_ = saved.error();
    retry_at_ = now() + options_.retry;
    // Filled when empty so that save_deadline still returns the retry time after a failed save
    // that had nothing recorded as unsaved.
    if (!unsaved_since_) unsaved_since_ = now();
    return saved;
  }
  last_save_error_.reset();
  retry_at_.reset();
  unsaved_since_.reset();
  return saved;
}

// ---- Sync.

std::vector<crdt::ChangeHash> DocumentHost::heads() const {
  return doc().heads();
}

crdt::Bytes DocumentHost::changes_since(std::span<const crdt::ChangeHash> heads) {
  return mutable_doc().changes_since(heads);
}

zarn::Result<void> DocumentHost::apply_remote_changes(crdt::ByteView bytes) {
  crdt::Document& doc = mutable_doc();
  auto before = doc.heads();
  const std::size_t first = doc.change_count();
  auto applied = doc.apply_changes(bytes);
  // Heads are compared rather than the result, so a change that moved the heads is announced even
  // if apply_changes also returned an error. Duplicate or blocked changes leave the heads alone
  // and announce nothing.
  if (doc.heads() != before) committed(std::move(before), CommitSource::Remote, {}, first);
  return applied;
}

zarn::Result<void> DocumentHost::replace_document(crdt::Document doc) {
  // Read from the old document before the handle swaps in the new one, so listeners get a Remote
  // commit from the old heads to the new.
  auto before = heads();
  ZARN_TRY(handle_->replace(std::move(doc)));
  // The stored report's heads belong to the old history, so they are dropped together with the
  // save schedule.
  last_reported_.reset();
  unsaved_since_.reset();
  retry_at_.reset();
  urgent_ = false;
  committed(std::move(before), CommitSource::Remote, "replace document", 0);
  // The new content was written whole just now.
  unsaved_since_.reset();
  return zarn::ok();
}

DocumentHost::ListenerId DocumentHost::add_commit_listener(CommitListener listener) {
  // Ids start at 1 and only grow, so a removed id is not handed out again and removing it a second
  // time touches nothing.
  const ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void DocumentHost::remove_commit_listener(ListenerId id) {
  // An unknown id removes nothing. A listener removed during a commit still runs for that commit,
  // because committed walks a copy of the list.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
}

}  // namespace zarn_ui
