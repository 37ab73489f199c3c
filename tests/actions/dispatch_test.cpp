/*
 * Checks that a chat action dispatched through an in-memory document host lands as exactly one
 * committed change, or as none when repeating it changes nothing. The change's encoded payload,
 * actor, heads and JSON context reach the host's transport, and a failed decode or a refusing
 * registry leaves the heads and pending operations untouched. Every fixture test starts from a
 * host seeded with the demo content. Warning lines go into a vector, so tests can assert how many
 * were logged and what they say. Two standalone tests check the context that dispatch_context
 * derives for each action variant and the decoder that register_chat_action installs.
 */
#include "actions/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action_json.h"
#include "actions/typed_action.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/seed.h"

namespace chat::actions {
namespace {

namespace dn = chat::document;

class DispatchTest : public ::testing::Test {
 protected:
  // Seeding goes through a host write, so the demo content is already a committed change. Every
  // "before" count and heads value that a test takes therefore starts after the seed.
  void SetUp() override { seed(*host); }

  // This is static so that the failure test can seed the replacement host it builds. The result of
  // the write is deliberately discarded.
  static void seed(zarn_ui::DocumentHost& h) {
    (void)h.write("seed", [](crdt::Document& d) { dn::write_demo_content(d); });
  }
  // Every fixture dispatch uses Person origin and the fixture's warning sink. Identity defaults to
  // none, which the context test shows leaves the context without an actor.
  zarn_actions::DispatchResult dispatch(const ChatAction& action,
                                        std::optional<zarn_actions::ActorIdentity> identity = {}) {
    return dispatch_chat_action(*host, action, identity, zarn_ui::Origin::Person, warn);
  }

  // The registry lets the host decode payloads of type "chat.action". Without it, every dispatch
  // here would fail at decode.
  std::unique_ptr<zarn_ui::DocumentHost> host =
      zarn_ui::DocumentHost::in_memory(chat_action_registry());
  // Members initialise in declaration order, so this reference is bound only after host has been
  // created above it.
  const crdt::Document& doc = host->doc();
  std::vector<std::string> warnings;
  // Each line is copied into an owned string, because the string_view is only known to live for
  // the duration of the call.
  Warn warn = [this](std::string_view line) { warnings.emplace_back(line); };
};

TEST_F(DispatchTest, EachAppliedActionIsOneChangeAndANoOpIsNone) {
  // The four trailing empty braces leave SendMessage's remaining fields empty.
  const SendMessage send{"c_general", "m_dispatch_1", "u_me", 5, "hello", {}, {}, {}, {}};
  // Repeating each of these changes nothing (a send finds its id, a delete finds nothing, ...).
  const ChatAction actions[] = {
      send,
      AddReaction{"c_general", "m_dispatch_1", "👍", "u_me"},
      EditMessage{"c_general", "m_dispatch_1", "hello there", 6},
      MarkRead{"c_general", "u_me", 1},
      SetScreenShare{"c_huddle", "u_me", true},
      DeleteMessage{"c_general", "m_dispatch_1"},
      DeleteCategory{"cat_acme_main"},
  };
  // The order of the list matters: the reaction, edit and delete all target the message sent
  // first, and the delete runs after them.
  for (const auto& action : actions) {
    SCOPED_TRACE(to_json_text(action));
    // The count is taken per action, so each iteration must add exactly one change, with nothing
    // left pending after the commit.
    const auto before = doc.change_count();
    auto result = dispatch(action);
    ASSERT_TRUE(result.has_value()) << result.error().display_text();
    EXPECT_TRUE(result.value().change.has_value());
    EXPECT_EQ(doc.change_count(), before + 1);
    EXPECT_EQ(doc.pending_ops(), 0u);

    // The identical second dispatch must still succeed but report no change and leave the change
    // count at before + 1, so a no-op is never recorded as an empty change.
    auto again = dispatch(action);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again.value().change.has_value());
    EXPECT_EQ(doc.change_count(), before + 1);
  }
  // Neither applied actions nor no-ops log anything.
  EXPECT_TRUE(warnings.empty());
}

TEST_F(DispatchTest, ReplicatedChangesCarryTheActionToAPeer) {
  // The fork is taken before dispatching, so the peer lacks the message until it applies the
  // replicated changes.
  crdt::Document peer = doc.fork();
  const SendMessage send{"c_general", "m_to_peer", "u_me", 5, "over the wire", {}, {}, {}, {}};
  ASSERT_TRUE(dispatch(send, zarn_actions::ActorIdentity{"u_me", "Me"}).has_value());

  // drain empties the transport queue; one dispatched action yields exactly one entry.
  auto sent = host->transport().drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].action, encode_chat_action(send));
  EXPECT_EQ(sent[0].actor, doc.actor_bytes());
  // The entry's heads are the sender's heads after the change, and applying its changes must bring
  // the peer to those same heads.
  EXPECT_EQ(sent[0].heads, doc.heads());
  ASSERT_TRUE(peer.apply_changes(sent[0].changes).has_value());
  EXPECT_EQ(peer.heads(), doc.heads());
  auto m = dn::find_message(peer, "c_general", "m_to_peer");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(dn::read_message(peer, *m).text, "over the wire");

  // The change records who did what to which resource.
  const auto changes = doc.changes();
  // The seed came first, so the last change is the send, and its message field holds the dispatch
  // context as JSON.
  const auto& last = changes.back();
  auto ctx = dn::parse_strict_json(last.message);
  ASSERT_TRUE(ctx.has_value()) << last.message;
  EXPECT_EQ((*ctx)["app_id"], "dev.zarn.chat.actions");
  EXPECT_EQ((*ctx)["app_name"], "Chat");
  EXPECT_EQ((*ctx)["action_name"], "Send message");
  EXPECT_EQ((*ctx)["label"], "Send message");
  // The target address is "<kind>:<id>", here the message id that was sent.
  EXPECT_EQ((*ctx)["target"]["address"], "chat.message:m_to_peer");
  EXPECT_EQ((*ctx)["target"]["display_name"], "Message");
  EXPECT_EQ((*ctx)["actor"]["id"], "u_me");
  // The transport carries the same JSON text that was stored with the change.
  EXPECT_EQ(sent[0].context_json, last.message);
}

TEST_F(DispatchTest, FailureIsLoggedWithTheActionAndChangesNothing) {
  // The decoder for "chat.action" always fails, so the dispatch fails before anything is written.
  zarn_actions::ActionRegistry refusing;
  refusing.insert("chat.action",
                  [](std::string_view) -> zarn::Result<std::unique_ptr<zarn_actions::TypedAction>> {
                    return zarn::make_error("refused for the test");
                  });
  host = zarn_ui::DocumentHost::in_memory(std::move(refusing));
  // The new host has not been seeded by SetUp, so it is seeded here; the heads are captured
  // afterwards.
  seed(*host);
  const auto heads = host->heads();
  const ChatAction action = PinMessage{"c_general", "m_concept", true};
  auto result = dispatch(action);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().type_name, "chat.action");
  // These checks read through host rather than doc, because host was replaced after doc was bound.
  EXPECT_EQ(host->heads(), heads);
  EXPECT_EQ(host->doc().pending_ops(), 0u);
  // There is exactly one warning, and it carries a fixed prefix, the decoder's message and the
  // action's JSON, so the log alone identifies what failed.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("action dispatch failed"), std::string::npos);
  EXPECT_NE(warnings[0].find("refused for the test"), std::string::npos);
  EXPECT_NE(warnings[0].find(to_json_text(action)), std::string::npos);
}

TEST_F(DispatchTest, MalformedEncodedActionNamesTheKindAndTheReaderMessage) {
  const auto heads = doc.heads();
  const ChatTypedAction typed(ChatAction{PinMessage{"c_general", "m_concept", true}});
  // The JSON omits the field "msg", so decoding fails even though the typed action is valid.
  const zarn_actions::EncodedAction bad{"chat.action", R"({"PinMessage":{"channel":"c"}})"};
  auto result = host->dispatch(typed, bad, std::nullopt, zarn_ui::Origin::Person);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, zarn_actions::ActionErrorKind::Decode);
  const std::string text = result.error().display_text();
  EXPECT_NE(text.find("chat.action"), std::string::npos) << text;
  // The reader's message names the path as "<variant>.<field>", after the kind name.
  EXPECT_NE(text.find("PinMessage.msg: missing required field"), std::string::npos) << text;
  EXPECT_EQ(doc.heads(), heads);
  // Nothing is queued for peers when decode fails.
  EXPECT_EQ(host->transport().queued(), 0u);
}

// dispatch_context is a pure function of the action and the identity, so no host is needed.
TEST(DispatchContext, LabelsAndTargetsFollowTheAction) {
  struct Case {
    ChatAction action;
    const char* label;
    const char* target;
    const char* display;
  };
  // Boolean fields choose the label: Pin/Unpin, Collapse/Expand, Archive/Unarchive, up/down,
  // Start/Stop presenting. Message targets display "Message", while channel, category and call
  // targets display their bare id.
  const Case cases[] = {
      {SendMessage{"c", "m_1", "u", 0, "", {}, {}, {}, {}}, "Send message", "chat.message:m_1",
       "Message"},
      {EditMessage{"c", "m_2", "", 0}, "Edit message", "chat.message:m_2", "Message"},
      {DeleteMessage{"c", "m_3"}, "Delete message", "chat.message:m_3", "Message"},
      {AddReaction{"c", "m", "x", "u"}, "Add reaction", "chat.message:m", "Message"},
      {RemoveReaction{"c", "m", "x", "u"}, "Remove reaction", "chat.message:m", "Message"},
      {PinMessage{"c", "m", true}, "Pin message", "chat.message:m", "Message"},
      {PinMessage{"c", "m", false}, "Unpin message", "chat.message:m", "Message"},
      {CreateChannel{"w", "", "c_9", "n", ChannelKind::Text}, "Create channel", "chat.channel:c_9",
       "c_9"},
      {CreateCategory{"w", "cat_9", "n"}, "Create category", "chat.category:cat_9", "cat_9"},
      {RenameCategory{"cat", "n"}, "Rename category", "chat.category:cat", "cat"},
      {DeleteCategory{"cat"}, "Delete category", "chat.category:cat", "cat"},
      {SetCategoryCollapsed{"cat", true}, "Collapse category", "chat.category:cat", "cat"},
      {SetCategoryCollapsed{"cat", false}, "Expand category", "chat.category:cat", "cat"},
      {ReorderChannel{"c", true}, "Move channel up", "chat.channel:c", "c"},
      {ReorderChannel{"c", false}, "Move channel down", "chat.channel:c", "c"},
      {RenameChannel{"c", "n"}, "Rename channel", "chat.channel:c", "c"},
      {DeleteChannel{"c"}, "Delete channel", "chat.channel:c", "c"},
      {ArchiveChannel{"c", true}, "Archive channel", "chat.channel:c", "c"},
      {ArchiveChannel{"c", false}, "Unarchive channel", "chat.channel:c", "c"},
      {MarkRead{"c", "u", 1}, "Mark channel read", "chat.channel:c", "c"},
      {SetAgentWork{"c", "m", {}, {}}, "Update agent work", "chat.message:m", "Message"},
      {JoinCall{"v", "u"}, "Join call", "chat.call:v", "v"},
      {LeaveCall{"v", "u"}, "Leave call", "chat.call:v", "v"},
      {SetCallState{"v", "u", false, false, false, false}, "Update call state", "chat.call:v", "v"},
      {SetScreenShare{"v", "u", true}, "Start presenting", "chat.call:v", "v"},
      {SetScreenShare{"v", "u", false}, "Stop presenting", "chat.call:v", "v"},
      {SetCallTicket{"v", "u", "t"}, "Update call connection", "chat.call:v", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto ctx = dispatch_context(c.action, std::nullopt);
    EXPECT_EQ(ctx.label, c.label);
    ASSERT_TRUE(ctx.target.has_value());
    EXPECT_EQ(ctx.target->address, c.target);
    EXPECT_EQ(ctx.target->display_name, c.display);
    // action_name comes from the variant name alone, so both PinMessage cases share one
    // action_name while their labels differ.
    EXPECT_EQ(ctx.action_name, zarn_actions::context::humanize_identifier(variant_name(c.action)));
    EXPECT_FALSE(ctx.actor.has_value());
  }
  // With an identity given, the context's actor equals it.
  const auto enriched =
      dispatch_context(JoinCall{"v", "u"}, zarn_actions::ActorIdentity{"u_me", "Me"});
  EXPECT_EQ(enriched.actor, (zarn_actions::ActorIdentity{"u_me", "Me"}));
}

TEST_F(DispatchTest, EncodedChatActionsFromOutsideGetTheSameContext) {
  // The provider supplies the identity for encoded dispatches, which carry none of their own.
  host->set_context_provider(chat_context_provider([] {
    return zarn_actions::ActorIdentity{"u_me", "Me"};
  }));
  const ChatAction pin = PinMessage{"c_crit", "m_concept", true};
  ASSERT_TRUE(host->dispatch_encoded(encode_chat_action(pin), zarn_ui::Origin::Tool).has_value());
  // An encoded action from a Tool origin yields the same context JSON as calling dispatch_context
  // directly with that identity.
  EXPECT_EQ(doc.changes().back().message,
            dispatch_context(pin, zarn_actions::ActorIdentity{"u_me", "Me"}).to_json_text());
}

TEST_F(DispatchTest, AMessageTooLongToKeepIsRefusedNotDropped) {
  const auto heads = doc.heads();
  SendMessage long_one;
  long_one.channel = "c_general";
  long_one.id = "m_long";
  long_one.author = "u_me";
  // The text is 65537 characters, one more than the limit quoted in the error.
  long_one.text = std::string(65537, 'x');
  const ChatAction send = long_one;
  auto result = host->dispatch_encoded(encode_chat_action(send), zarn_ui::Origin::Tool);
  // A too-long message must come back as an error, not a success that silently stores nothing. The
  // heads confirm that nothing was written.
  ASSERT_FALSE(result.has_value()) << "acknowledged and thrown away";
  EXPECT_NE(result.error().display_text().find("a message holds at most 65536"),
            std::string::npos)
      << result.error().display_text();
  EXPECT_EQ(doc.heads(), heads);
}

TEST(ChatTypedActionTest, DecoderIsRegisteredAndAnswersNoOperation) {
  zarn_actions::ActionRegistry registry;
  register_chat_action(registry);
  const auto* decoder = registry.find("chat.action");
  ASSERT_NE(decoder, nullptr);
  // The decoder turns "chat.action" JSON into a typed action.
  auto typed = (*decoder)(R"({"JoinCall":{"channel":"v","user":"u"}})");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  // Chat actions carry no operation.
  EXPECT_FALSE((*typed)->operation().has_value());
  // The debug text is the variant name, a space, then the payload's JSON.
  EXPECT_EQ((*typed)->debug_text(), R"(JoinCall {"JoinCall":{"channel":"v","user":"u"}})");
  // Malformed JSON fails to decode instead of producing an action.
  auto bad = (*decoder)("{");
  EXPECT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace chat::actions
