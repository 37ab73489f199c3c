// The action host inside the running application: chat operations change exactly the view
// state they name (and nothing on an error), the palette is driven by keys alone, and the
// search catalogue follows the document as it changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_json.h"
#include "actions/apply.h"
#include "actions/dispatch.h"
#include "app/chat_app_fixture.h"
#include "attachments/support.h"
#include "document/messages.h"
#include "document/upkeep.h"
#include "search/live_catalog.h"

namespace chat::app {
namespace {

using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;
using zarn_ui::Key;
using zarn_ui::Palette;

// The view state operations may set, compared whole.
struct ViewSnapshot {
  // Workspace and channel come from the shell's selection, as `view()` reads them.
  std::string workspace;
  std::string channel;
  bool inbox = false;
  std::optional<std::string> thread;
  std::optional<std::string> reveal;
  std::optional<std::string> person;
  bool thread_focus = false;
  bool follow = false;
  // The conversation's scroll offset; each case starts it at 120.
  double offset = 0;
  // The right flap's override state; value-initialized, and the per-case reset sets it to None.
  views::Flap::Override right{};
  // The defaulted comparison checks every field member by member, so `EXPECT_EQ` on two snapshots
  // fails if any one of them differs.
  bool operator==(const ViewSnapshot&) const = default;
};

// Builds on `ChatAppTest`, which provides `app`, `host`, `doc` and the input helpers used here.
class ChatAppActionsTest : public ChatAppTest {
 protected:
  // The braced list fills `ViewSnapshot` by position, so its order must follow the struct's field
  // order. Reordering the fields means reordering this list too.
  ViewSnapshot view() {
    const auto& shell = app.shell();
    return {shell.selection.selected_workspace,
            shell.selection.current_channel,
            shell.inbox_mode,
            shell.selection.open_thread,
            app.conversation().state().reveal_message,
            app.thread().state().highlighted_person,
            shell.thread_focus,
            app.conversation().state().follow_latest,
            app.conversation().state().scroll_offset,
            shell.layout.right.override_state};
  }
  // Encodes the typed operation and sends it through `perform_operation`, the entry point an
  // outside caller uses. `View` is the default because every navigation operation requires it.
  OperationOutcome perform(const actions::ChatOperation& op,
                           OperationType type = OperationType::View) {
    zarn_ui::FrameCtx ctx(host);
    return app.perform_operation(type, actions::encode_chat_operation(op), ctx);
  }
  // Frames until the catalogue has read everything and its worker has written it.
  void settle_search() {
    // `do`/`while` syncs at least once, then keeps going while the action host reports busy. The
    // 1000-frame cap stops a host that never settles from hanging the test. `flush` then makes the
    // worker's writes visible to queries.
    int frames = 0;
    do sync();
    while (app.action_host().busy() && ++frames < 1000);
    app.action_host().catalog().flush();
  }
  void ctrl_k() { key(Key::K, {.ctrl = true}); }
  const Palette& palette() { return app.palette().palette(); }
  // Moves the highlight down to the first row titled `title`; false when there is none.
  bool highlight(std::string_view title) {
    const auto& rows = palette().rows();
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const Palette::Row& r) { return r.title == title; });
    if (it == rows.end()) return false;
    // The target row's index, compared against `highlighted()` after each Down press.
    const auto want = static_cast<std::size_t>(it - rows.begin());
    // Each Down is one key press. The loop is bounded by the row count, so it stops even if the
    // highlight never reaches `want`. The return value reports whether it did.
    for (std::size_t i = 0; i < rows.size() && palette().highlighted() != want; ++i) key(Key::Down);
    return palette().highlighted() == want;
  }
  // Returns the id of the first `c_crit` message whose parent is `m_concept`, or an empty string
  // when there is none. The test asserts it is non-empty before using it.
  std::string reply_in_crit() {
    for (const auto& m : document::read_messages(doc, "c_crit")) {
      if (m.parent == std::optional<std::string>("m_concept")) return m.id;
    }
    return {};
  }
};

TEST_F(ChatAppActionsTest, EachOperationSetsItsViewState) {
  const std::string reply = reply_in_crit();
  ASSERT_FALSE(reply.empty());
  // `expect` edits a copy of the common expected snapshot, so each case states only what its
  // operation changes.
  struct Case {
    const char* name;
    actions::ChatOperation op;
    std::function<void(ViewSnapshot&)> expect;
  };
  const std::vector<Case> cases = {
      {"open workspace", actions::OpenWorkspace{"ws_zarn"},
       [](ViewSnapshot& v) {
         v.workspace = "ws_zarn";
         v.channel = "c_kernel";  // the next refresh picks its first text channel
       }},
      {"open channel", actions::OpenChannel{"ws_zarn", "c_releases"},
       [](ViewSnapshot& v) {
         v.workspace = "ws_zarn";
         v.channel = "c_releases";
       }},
      {"open category", actions::OpenCategory{"ws_acme", "cat_acme_main"},
       [](ViewSnapshot& v) { v.channel = "c_general"; }},
      {"reveal a reply", actions::RevealMessage{"ws_acme", "c_crit", reply, "m_concept"},
       [&](ViewSnapshot& v) {
         v.thread = "m_concept";
         v.reveal = reply;
         v.thread_focus = true;
         v.follow = false;
         v.right = views::Flap::Override::Shown;
       }},
      {"reveal a top-level message", actions::RevealMessage{"ws_acme", "c_crit", "m_owen", {}},
       [](ViewSnapshot& v) {
         v.reveal = "m_owen";
         v.follow = false;
       }},
      {"open a person here", actions::OpenPerson{"u_theo"},
       [](ViewSnapshot& v) {
         v.person = "u_theo";
         v.right = views::Flap::Override::Shown;
       }},
  };
  // Every case resets the view first, because the previous case's operation changed it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From a view with a thread open, scrolled back, the inbox on and someone highlighted.
    perform(actions::OpenChannel{"ws_acme", "c_crit"});
    // These are set by hand after the channel opens, so each operation has a thread, inbox mode,
    // highlight and scroll position to clear.
    app.shell().selection.open_thread = "m_concept";
    app.shell().inbox_mode = true;
    app.shell().layout.right.override_state = views::Flap::Override::None;
    app.conversation().state().follow_latest = false;
    app.conversation().state().scroll_offset = 120;
    app.thread().state().highlighted_person = "u_mara";
    // The baseline after any operation: the opened workspace and channel, inbox off, no thread,
    // reveal or highlighted person, following the latest at offset 0, and no flap override.
    ViewSnapshot want{"ws_acme",
                      "c_crit",
                      false,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      false,
                      true,
                      0,
                      views::Flap::Override::None};
    if (std::string_view(c.name).starts_with("open a person")) {
      // A person keeps the list where it was.
      want.follow = false;
      want.offset = 120;
    }
    // Reveals keep the 120 offset as well. Their lambdas turn `follow` off, and a reply reveal
    // also sets the thread, focus and shown flap.
    if (std::string_view(c.name).starts_with("reveal")) want.offset = 120;
    // The lambda runs after the adjustments above, so it can override them.
    c.expect(want);
    // The operation must report handled, and the whole snapshot must match, not just the fields
    // the case names.
    EXPECT_EQ(perform(c.op), OperationOutcome::handled());
    EXPECT_EQ(view(), want);
  }
}

// The `before` snapshot is taken once with a highlight, offset 40 and follow off, so a failing
// operation that reset any of these would show up.
TEST_F(ChatAppActionsTest, ErrorsLeaveTheViewAsItWas) {
  app.thread().state().highlighted_person = "u_mara";
  app.conversation().state().scroll_offset = 40;
  app.conversation().state().follow_latest = false;
  const ViewSnapshot before = view();
  struct Case {
    actions::ChatOperation op;
    OperationType type;
    std::string error;
  };
  // Covers missing targets, a channel and a category looked up under the wrong workspace, the
  // wrong operation type in each direction, and an empty path. Each error string must match
  // exactly.
  const std::vector<Case> cases = {
      {actions::OpenWorkspace{"ws_gone"}, OperationType::View, "workspace no longer exists"},
      {actions::OpenChannel{"ws_zarn", "c_crit"}, OperationType::View,
       "conversation no longer exists"},
      {actions::OpenCategory{"ws_acme", "cat_zarn_eng"}, OperationType::View,
       "category no longer exists"},
      {actions::RevealMessage{"ws_acme", "c_crit", "m_gone", {}}, OperationType::View,
       "message no longer exists"},
      {actions::OpenPerson{"u_nobody"}, OperationType::View, "person no longer exists"},
      {actions::OpenChannel{"ws_acme", "c_general"}, OperationType::Effect,
       "Chat navigation requires a View operation"},
      {actions::ImportAttachment{"c_crit", "/tmp/x.png"}, OperationType::View,
       "attachment import requires an Effect operation"},
      {actions::ImportAttachment{"c_crit", ""}, OperationType::Effect, "attachment path is empty"},
      {actions::ImportAttachment{"c_gone", "/tmp/x.png"}, OperationType::Effect,
       "conversation no longer exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A failure must carry its message and leave every snapshot field as it was.
    EXPECT_EQ(perform(c.op, c.type), OperationOutcome::failed(c.error));
    EXPECT_EQ(view(), before);
  }
  zarn_ui::FrameCtx ctx(host);
  // Operation type `None` and an unknown operation name come back not handled, not failed.
  EXPECT_EQ(
      app.perform_operation(OperationType::None,
                            actions::encode_chat_operation(actions::OpenPerson{"u_theo"}), ctx),
      OperationOutcome::not_handled());
  EXPECT_EQ(app.perform_operation(OperationType::View, {"other.operation", "{}"}, ctx),
            OperationOutcome::not_handled());
  // Truncated JSON under the chat operation name fails. Only the kind is compared, so the parser's
  // message text is not pinned down.
  EXPECT_EQ(
      app.perform_operation(OperationType::View, {"chat.operation", "{\"OpenPerson\":"}, ctx).kind,
      OperationOutcome::Kind::Failed);
  EXPECT_EQ(view(), before);
}

TEST_F(ChatAppActionsTest, AttachImportsAFileAndASecondImportWhilePendingIsRefused) {
  // Installs an in-memory blob store for the import. It is reset to `nullptr` once the import is
  // done.
  auto store = std::make_shared<attachments::testing::MemoryStore>();
  strata::blobstore::set_store(store);
  // `mkstemp` replaces the XXXXXX suffix in `path` in place and returns -1 on failure. The file
  // holds the six bytes "report".
  char path[] = "/tmp/zarn-attach-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "report", 6), 6);
  ::close(fd);
  const auto attach = actions::ImportAttachment{"c_crit", path};
  EXPECT_EQ(perform(attach, OperationType::Effect), OperationOutcome::handled());
  // The first import is still running, so the second request is refused with `kImportNotAccepted`
  // rather than queued.
  EXPECT_EQ(perform(attach, OperationType::Effect),
            OperationOutcome::failed(std::string(actions::kImportNotAccepted)));
  // Polls up to 500 times at 10 ms intervals, about five seconds, syncing each round so the app
  // picks up the finished import.
  for (int i = 0; i < 500 && app.attach().state().import_running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sync();
  }
  ::unlink(path);
  strata::blobstore::set_store(nullptr);
  const auto messages = document::read_messages(doc, "c_crit");
  // The imported file arrives as the newest message of `c_crit`, authored by the local user.
  ASSERT_TRUE(messages.back().attachment.has_value());
  EXPECT_EQ(messages.back().author, "u_me");
}

// Finds the node with `id` anywhere under `node`.
const zarn_ui::AccessNode* find_node(const zarn_ui::AccessNode& node, std::string_view id) {
  // Depth-first, pre-order: returns the first match, or `nullptr` when there is none. The pointer
  // points into `node`, so callers keep the tree in a local for as long as they use it.
  if (node.id == id) return &node;
  for (const auto& c : node.children) {
    if (const auto* found = find_node(c, id)) return found;
  }
  return nullptr;
}

TEST_F(ChatAppActionsTest, KeysAloneFindAChannelAndAPersonAndOpenThem) {
  // The catalogue has to finish reading before the palette can find channels and people.
  settle_search();
  // Starting from `c_frontend` makes opening `c_crit` an observable change.
  activate(views::ControlId::of(views::ControlKind::Channel, "c_frontend"));
  ASSERT_EQ(app.shell().selection.current_channel, "c_frontend");

  ctrl_k();
  ASSERT_TRUE(palette().is_open());
  type("design");
  ASSERT_TRUE(highlight("#design-crit"));
  key(Key::Enter);
  EXPECT_FALSE(palette().is_open());
  EXPECT_EQ(app.shell().selection.current_channel, "c_crit");
  draw();
  const auto tree = app.accessibility();
  const auto* heading = find_node(tree, "conversation-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->label, "# design-crit");

  // A person result opens that person: the highlight is set, the right flap is visible and no
  // thread stays open.
  ctrl_k();
  type("theo");
  ASSERT_TRUE(highlight("Theo Brook"));
  key(Key::Enter);
  EXPECT_EQ(app.thread().state().highlighted_person, "u_theo");
  draw();
  EXPECT_TRUE(app.shell().layout.right.visible());
  EXPECT_FALSE(app.shell().selection.open_thread.has_value());
}

TEST_F(ChatAppActionsTest, PostingFromThePaletteAsksForTheMessageAndDeletingAsksToConfirm) {
  settle_search();
  ctrl_k();
  type("random");
  ASSERT_TRUE(highlight("#random"));
  // Tab switches the palette to the highlighted row's actions.
  key(Key::Tab);
  ASSERT_EQ(palette().mode(), Palette::Mode::Actions);
  ASSERT_TRUE(highlight("Post message"));
  key(Key::Enter);
  // Posting needs text, so the palette moves to `Value` mode with an input node labelled
  // "Message".
  ASSERT_EQ(palette().mode(), Palette::Mode::Value);
  draw();
  const auto tree = app.accessibility();
  const auto* input = find_node(tree, Palette::kInputId);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->label, "Message");
  type("hello from the palette");
  key(Key::Enter);
  EXPECT_FALSE(palette().is_open());
  const auto messages = document::read_messages(doc, "c_random");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "hello from the palette");
  EXPECT_EQ(messages.back().author, "u_me");

  // A destructive action waits for a confirmation; Escape keeps the channel.
  ctrl_k();
  type("random");
  ASSERT_TRUE(highlight("#random"));
  // Right also enters the actions of the highlighted row, like Tab above.
  key(Key::Right);
  ASSERT_TRUE(highlight("Delete channel"));
  key(Key::Enter);
  EXPECT_EQ(palette().mode(), Palette::Mode::Confirm);
  // Escape steps back one mode at a time: from `Confirm` to `Actions`, then to closed. The channel
  // is never deleted.
  key(Key::Escape);
  EXPECT_EQ(palette().mode(), Palette::Mode::Actions);
  key(Key::Escape);
  EXPECT_FALSE(palette().is_open());
  EXPECT_NE(channel("c_random"), nullptr);
}

TEST_F(ChatAppActionsTest, TheSidebarSearchFieldOpensThePaletteOverEverything) {
  click(views::ControlId::of(views::ControlKind::OpenSearch));
  ASSERT_TRUE(palette().is_open());
  draw();
  const auto tree = app.accessibility();
  const auto* node = find_node(tree, Palette::kNodeId);
  ASSERT_NE(node, nullptr);
  // The palette exposes itself to accessibility as a dialog.
  EXPECT_EQ(node->role, zarn_ui::AccessRole::Dialog);
  // Typing goes to the palette, not to the composer underneath.
  type("x");
  EXPECT_EQ(palette().query(), "x");
  EXPECT_EQ(app.composer().fields().main_composer.text(), "");
  // Automation reaches it too: Dismiss closes it at the next frame.
  EXPECT_TRUE(
      app.perform_semantic_action(Palette::kNodeId, {zarn_ui::SemanticActionKind::Dismiss, {}}));
  // `Dismiss` takes effect on the next frame, so `sync` is needed before the palette reads as
  // closed.
  sync();
  EXPECT_FALSE(palette().is_open());
}

TEST_F(ChatAppActionsTest, TheCatalogueFollowsPostsAndEditsWithoutRebuilding) {
  // Gives dispatched actions the `u_me` identity.
  doc_host->set_context_provider(actions::chat_context_provider([] {
    return std::optional(zarn_actions::ActorIdentity{"u_me", "You"});
  }));
  settle_search();
  auto& live = app.action_host().catalog();
  // The provider is captured before any change. Querying this same object afterwards shows the
  // entries were updated rather than replaced.
  const auto provider = live.provider();
  const auto read = live.counters().messages_read;
  dispatch_elsewhere(actions::SendMessage{
      "c_random", "m_fresh", "u_me", 1782480001, "quokka sighting", {}, {}, {}, {}});
  settle_search();
  ASSERT_FALSE(provider->query("quokka").empty());
  EXPECT_EQ(provider->query("quokka")[0].action, "chat.message:m_fresh#open");
  // A new post costs exactly one message read.
  EXPECT_EQ(live.counters().messages_read, read + 1);

  dispatch_elsewhere(actions::EditMessage{"c_random", "m_fresh", "wombat sighting", 1782480002});
  settle_search();
  EXPECT_TRUE(provider->query("quokka").empty());
  EXPECT_FALSE(provider->query("wombat").empty());
  // The edit updated its entry in place: no full rescan happened.
  EXPECT_EQ(live.counters().rescans, 0u);
}

TEST_F(ChatAppActionsTest, TheCatalogueFollowsEditsFromPeers) {
  dispatch_elsewhere(actions::SendMessage{
      "c_random", "m_fresh", "u_me", 1782480001, "quokka sighting", {}, {}, {}, {}});
  settle_search();
  auto& live = app.action_host().catalog();
  const auto provider = live.provider();
  // The peer starts from every change since empty heads, so it shares the test document's history
  // before it edits.
  auto peer = zarn_ui::DocumentHost::in_memory(actions::chat_action_registry());
  peer->set_context_provider(actions::chat_context_provider([] {
    return std::optional(zarn_actions::ActorIdentity{"u_me", "You"});
  }));
  ASSERT_TRUE(peer->apply_remote_changes(doc_host->changes_since({})).has_value());
  // Sends the peer's changes that the test document lacks, then waits for the catalogue to catch
  // up.
  const auto deliver = [&] {
    ASSERT_TRUE(doc_host->apply_remote_changes(peer->changes_since(doc_host->heads())).has_value());
    settle_search();
  };

  // An edit made in the peer's window names its message: that entry alone is read again.
  const auto read = live.counters().messages_read;
  // Dispatched as a named edit action, so the change identifies its message.
  ASSERT_TRUE(peer->dispatch_encoded(actions::encode_chat_action(actions::EditMessage{
                                         "c_random", "m_fresh", "wombat sighting", 1782480002}),
                                     zarn_ui::Origin::Person)
                  .has_value());
  deliver();
  EXPECT_TRUE(provider->query("quokka").empty());
  EXPECT_FALSE(provider->query("wombat").empty());
  EXPECT_EQ(live.counters().messages_read, read + 1);

  // The peer's draft keystrokes touch no message: nothing is read again.
  ASSERT_TRUE(peer->write(
      "draft", [](crdt::Document& d) { ASSERT_TRUE(document::set_draft(d, "c_random", "hm")); }));
  deliver();
  EXPECT_EQ(live.counters().messages_read, read + 1);

  // Another program's change says nothing of what it rewrote: everything is read again.
  ASSERT_TRUE(peer->write("", [](crdt::Document& d) {
    actions::apply(d, actions::EditMessage{"c_random", "m_fresh", "platypus sighting", 1782480003});
  }));
  deliver();
  EXPECT_TRUE(provider->query("wombat").empty());
  EXPECT_FALSE(provider->query("platypus").empty());
  EXPECT_GT(live.counters().messages_read, read + 2);
}

}  // namespace
}  // namespace chat::app
