/*
 * Checks run_chat_operation, which turns a chat operation and its delivery type into an outcome
 * and a ViewChange, using the demo document, its read model and the selected workspace. Each test
 * gets a fresh DemoFixture; run passes those three inputs and defaults to a View delivery. The
 * cases cover: opening places, which sets the selection and resets the view; revealing messages
 * with thread handling; finding a person across workspaces; attachment import as an Effect; and
 * failures, each of which must leave the change empty. The last test goes through the encoded
 * form, where the delivery type and the type name decide whether the operation is handled at all.
 */
#include "actions/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/action_json.h"
#include "actions/demo_fixture.h"
#include "document/messages.h"

namespace chat::actions {
namespace {

using testing::DemoFixture;
using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;
using Id = std::optional<std::string>;

class OperationsTest : public ::testing::Test {
 protected:
  // View is the default because navigation operations fail under any other type.
  OperationRun run(const ChatOperation& op, OperationType type = OperationType::View) {
    return run_chat_operation(type, op, OperationInputs{f.doc, f.model, f.workspace});
  }
  // Returns the first message in c_crit that has a parent, which is a reply. It returns an empty
  // string when there is none, and callers assert against that.
  std::string reply_id() const {
    for (const auto& m : document::read_messages(f.doc, "c_crit")) {
      if (m.parent) return m.id;
    }
    return {};
  }

  DemoFixture f;
};

// What opening a place sets besides the selection.
ViewChange opened(std::string workspace, std::string channel) {
  // The fields are optionals, and Id{} means "explicitly cleared", not "left alone". For example,
  // opening clears open_thread and open_person but never sets open_right_flap.
  ViewChange c;
  c.selected_workspace = std::move(workspace);
  c.current_channel = std::move(channel);
  c.inbox_mode = false;
  c.open_thread = Id{};
  c.revealed_message = Id{};
  c.reveal_pending = false;
  c.thread_focus = false;
  c.follow_latest = true;
  c.scroll_offset = 0;
  c.scroll_animation = 0;
  c.open_person = Id{};
  return c;
}

TEST_F(OperationsTest, OpeningPlacesSetsSelectionAndResetsTheView) {
  struct Case {
    const char* name;
    ChatOperation op;
    ViewChange want;
  };
  // Opening a workspace sets an empty current channel rather than leaving the previous one.
  const std::vector<Case> cases = {
      {"workspace", OpenWorkspace{"ws_zarn"}, opened("ws_zarn", "")},
      {"channel", OpenChannel{"ws_zarn", "c_kernel"}, opened("ws_zarn", "c_kernel")},
      // The lowest-ordered text channel of the category.
      {"category", OpenCategory{"ws_acme", "cat_acme_main"}, opened("ws_acme", "c_general")},
      // Only voice channels: no current channel.
      {"voice category", OpenCategory{"ws_acme", "cat_acme_voice"}, opened("ws_acme", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OperationRun r = run(c.op);
    EXPECT_EQ(r.outcome, OperationOutcome::handled());
    // Comparing whole ViewChanges also proves that no unexpected field is set.
    EXPECT_EQ(r.change, c.want);
  }
}

TEST_F(OperationsTest, RevealingAReplyOpensItsThreadAndATopLevelMessageClosesIt) {
  const std::string reply = reply_id();
  ASSERT_FALSE(reply.empty());
  // The reply's parent, m_concept, becomes the open thread.
  const OperationRun in_thread = run(RevealMessage{"ws_acme", "c_crit", reply, "m_concept"});
  ASSERT_EQ(in_thread.outcome, OperationOutcome::handled());
  // A reply reveal leaves scroll_offset unset, sets reveal_pending, stops following the latest
  // message, and focuses the thread in the right flap.
  ViewChange want;
  want.selected_workspace = "ws_acme";
  want.current_channel = "c_crit";
  want.inbox_mode = false;
  want.open_thread = Id{"m_concept"};
  want.revealed_message = Id{reply};
  want.reveal_pending = true;
  want.open_person = Id{};
  want.scroll_animation = 0;
  want.follow_latest = false;
  want.thread_focus = true;
  want.open_right_flap = true;
  EXPECT_EQ(in_thread.change, want);

  const OperationRun top = run(RevealMessage{"ws_acme", "c_crit", "m_theo", std::nullopt});
  ASSERT_EQ(top.outcome, OperationOutcome::handled());
  // A top-level reveal sets open_thread to an explicitly empty Id, which closes any open thread
  // instead of leaving it as it was.
  EXPECT_EQ(top.change.open_thread, std::optional<Id>(Id{}));
  EXPECT_EQ(top.change.thread_focus, false);
  EXPECT_FALSE(top.change.open_right_flap);
  EXPECT_EQ(top.change.revealed_message, std::optional<Id>("m_theo"));

  // A channel other than the current one is read from the document.
  const OperationRun elsewhere = run(RevealMessage{"ws_acme", "c_general", "m_theo", std::nullopt});
  // m_theo lives in c_crit, so revealing it in c_general fails after the lookup in the document.
  EXPECT_EQ(elsewhere.outcome, OperationOutcome::failed("message no longer exists"));
  const auto general = document::read_messages(f.doc, "c_general");
  // The demo's c_general holds exactly one message, and revealing that message succeeds.
  ASSERT_EQ(general.size(), 1u);
  EXPECT_EQ(run(RevealMessage{"ws_acme", "c_general", general[0].id, std::nullopt}).outcome,
            OperationOutcome::handled());
}

TEST_F(OperationsTest, OpeningAPersonHighlightsThemAndFindsWhereTheyTookPart) {
  // In the selected workspace's people: the selection stays.
  ASSERT_TRUE(std::any_of(f.model.people.begin(), f.model.people.end(),
                          [](const auto& p) { return p.id == "u_theo"; }));
  // u_theo is among the selected workspace's people, so want sets no workspace or channel and the
  // selection stays.
  const OperationRun here = run(OpenPerson{"u_theo"});
  ASSERT_EQ(here.outcome, OperationOutcome::handled());
  ViewChange want;
  want.inbox_mode = false;
  want.open_thread = Id{};
  want.revealed_message = Id{};
  want.open_person = Id{"u_theo"};
  want.thread_focus = false;
  want.open_right_flap = true;
  EXPECT_EQ(here.change, want);

  // Elsewhere: the first channel in list order with a message they wrote, were mentioned in or
  // reacted to (Lena only reacted in #general, which comes before #design-crit).
  f.select("ws_jam", "c_ideas");
  ASSERT_TRUE(std::none_of(f.model.people.begin(), f.model.people.end(),
                           [](const auto& p) { return p.id == "u_lena"; }));
  const OperationRun away = run(OpenPerson{"u_lena"});
  ASSERT_EQ(away.outcome, OperationOutcome::handled());
  EXPECT_EQ(away.change.selected_workspace, "ws_acme");
  EXPECT_EQ(away.change.current_channel, "c_general");
  EXPECT_EQ(away.change.open_person, std::optional<Id>("u_lena"));
}

TEST_F(OperationsTest, AttachmentImportIsAnEffectThatAsksTheAppToStartIt) {
  // The import is delivered as an Effect; the change carries only the import request, with its
  // channel and path unchanged.
  const OperationRun r = run(ImportAttachment{"c_crit", "/tmp/report.pdf"}, OperationType::Effect);
  ASSERT_EQ(r.outcome, OperationOutcome::handled());
  ViewChange want;
  want.import = ImportRequest{"c_crit", "/tmp/report.pdf"};
  EXPECT_EQ(r.change, want);
}

TEST_F(OperationsTest, ErrorsChangeNothing) {
  struct Case {
    ChatOperation op;
    OperationType type;
    const char* error;
  };
  // These cover a missing entity, an entity in the wrong workspace, an empty path, and a delivery
  // type that does not match the kind of operation. Import accepts only Effect, and navigation
  // only View.
  const std::vector<Case> cases = {
      {OpenWorkspace{"ws_gone"}, OperationType::View, "workspace no longer exists"},
      {OpenChannel{"ws_acme", "c_gone"}, OperationType::View, "conversation no longer exists"},
      // The channel exists, but in another workspace.
      {OpenChannel{"ws_zarn", "c_crit"}, OperationType::View, "conversation no longer exists"},
      {OpenCategory{"ws_zarn", "cat_acme_main"}, OperationType::View, "category no longer exists"},
      {RevealMessage{"ws_acme", "c_gone", "m_theo", std::nullopt}, OperationType::View,
       "conversation no longer exists"},
      {RevealMessage{"ws_acme", "c_crit", "m_gone", std::nullopt}, OperationType::View,
       "message no longer exists"},
      {OpenPerson{"u_gone"}, OperationType::View, "person no longer exists"},
      {ImportAttachment{"c_crit", ""}, OperationType::Effect, "attachment path is empty"},
      {ImportAttachment{"c_gone", "/tmp/x"}, OperationType::Effect,
       "conversation no longer exists"},
      {ImportAttachment{"c_crit", "/tmp/x"}, OperationType::View,
       "attachment import requires an Effect operation"},
      {ImportAttachment{"c_crit", "/tmp/x"}, OperationType::None,
       "attachment import requires an Effect operation"},
      {OpenChannel{"ws_acme", "c_crit"}, OperationType::Effect,
       "Chat navigation requires a View operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json_text(c.op));
    const OperationRun r = run(c.op, c.type);
    EXPECT_EQ(r.outcome, OperationOutcome::failed(c.error));
    // A failure must not carry a partial view change.
    EXPECT_EQ(r.change, ViewChange{});
  }
}

TEST_F(OperationsTest, DeliveryTypeAndKindDecideWhetherItIsHandled) {
  const OperationInputs in{f.doc, f.model, f.workspace};
  const auto encoded = encode_chat_operation(OpenChannel{"ws_acme", "c_crit"});
  // A None delivery is not handled, rather than failed, so another handler may take it.
  EXPECT_EQ(run_chat_operation(OperationType::None, encoded, in).outcome,
            OperationOutcome::not_handled());
  EXPECT_EQ(run_chat_operation(OperationType::View, encoded, in).outcome,
            OperationOutcome::handled());

  auto other_kind = encoded;
  // The same JSON under a different type name is likewise left unhandled.
  other_kind.type_name = "chat.action";
  EXPECT_EQ(run_chat_operation(OperationType::View, other_kind, in).outcome,
            OperationOutcome::not_handled());

  const OperationRun bad =
      run_chat_operation(OperationType::View, {"chat.operation", "{\"OpenChannel\":{}}"}, in);
  EXPECT_EQ(bad.outcome.kind, OperationOutcome::Kind::Failed);
  EXPECT_EQ(bad.outcome.error, decode_chat_operation("{\"OpenChannel\":{}}").error());
  EXPECT_EQ(bad.change, ViewChange{});

  // A channel deleted since its resource was built.
  f.act(DeleteChannel{"c_crit"});
  // The inputs are rebuilt because the fixture's model was reassigned by refresh.
  const OperationInputs after{f.doc, f.model, f.workspace};
  EXPECT_EQ(run_chat_operation(OperationType::View, encoded, after).outcome,
            OperationOutcome::failed("conversation no longer exists"));
}

}  // namespace
}  // namespace chat::actions
