/*
 * Checks the resource tree and address lookup built over the demo document. A resource has an
 * address of the form "<kind>:<id>", a kind, a label, children, and action specs whose encode
 * produces a chat action or chat operation. The context is rebuilt from the fixture on every
 * lookup, and it pins id minting and the clock so payloads compare exactly. The helpers action_of
 * and operation_of decode a spec's output back into typed values. The tests cover tree order, each
 * kind's label, actions and children, actions that change with state after f.act, call-member
 * flags, label fallbacks, destructive marking, and search hits that resolve to only an open
 * action.
 */
#include "actions/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "actions/action_json.h"
#include "actions/demo_fixture.h"
#include "document/entities.h"
#include "document/messages.h"

namespace chat::actions {
namespace {

using testing::DemoFixture;
using zarn_actions::ActionArgs;
using zarn_actions::OperationType;
using zarn_actions::Resource;

// A fixed clock reading, returned by now, so the post and edit timestamps equal this constant.
constexpr std::int64_t kNow = 1782480000;

class ResourcesTest : public ::testing::Test {
 protected:
  // The context is built anew from the fixture on each call, so lookups after f.act or f.select
  // see the rebuilt model. The local user is u_me.
  ResourceContext context() const {
    ResourceContext ctx{f.doc, f.model, "u_me", f.workspace};
    // Minted ids are the prefix plus "fixed": "m_" becomes "m_fixed", "c_" becomes "c_fixed" and
    // "cat_" becomes "cat_fixed", as the payload tests expect.
    ctx.sources.mint_id = [](std::string_view prefix) { return std::string(prefix) + "fixed"; };
    ctx.sources.now = [] { return kNow; };
    return ctx;
  }
  std::optional<Resource> find(std::string_view address) const {
    return find_resource(context(), address);
  }
  // On a miss this records a failure but returns an empty Resource, so the test keeps running.
  Resource must_find(std::string_view address) const {
    auto r = find(address);
    EXPECT_TRUE(r.has_value()) << address;
    return r ? *r : Resource{};
  }
  static std::vector<std::string> ids(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& a : r.actions) out.push_back(a.id);
    return out;
  }
  static std::vector<std::string> child_addresses(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& c : r.children) out.push_back(c.address);
    return out;
  }
  // The payload an action produces for `value`, decoded back.
  static ChatAction action_of(const Resource& r, std::string_view id, std::string value = {}) {
    // A missing spec falls back to a default DeleteCategory, so the caller's comparison fails
    // visibly instead of crashing.
    const auto* spec = r.find_action(id);
    EXPECT_NE(spec, nullptr) << id;
    if (spec == nullptr) return DeleteCategory{};
    // Every action is encoded with the single argument "value". Actions that take no parameter get
    // an empty string.
    auto encoded = spec->encode(ActionArgs().set("value", std::move(value)));
    EXPECT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->type_name, kChatActionType);
    auto action = decode_chat_action(encoded->json);
    EXPECT_TRUE(action.has_value()) << encoded->json;
    return action ? *action : DeleteCategory{};
  }
  static ChatOperation operation_of(const Resource& r, std::string_view id,
                                    OperationType type = OperationType::View) {
    const auto* spec = r.find_action(id);
    EXPECT_NE(spec, nullptr) << id;
    if (spec == nullptr) return OpenPerson{};
    // Operation specs must declare the delivery type they need, which is View for navigation and
    // Effect for import.
    EXPECT_EQ(spec->operation_type, type) << id;
    auto encoded = spec->encode(ActionArgs());
    EXPECT_EQ(encoded->type_name, kChatOperationType);
    auto op = decode_chat_operation(encoded->json);
    EXPECT_TRUE(op.has_value()) << encoded->json;
    return op ? *op : OpenPerson{};
  }

  DemoFixture f;
};

TEST_F(ResourcesTest, TreeLeadsWithTheSelectedWorkspaceThenPeople) {
  // Selecting ws_zarn moves it to the front; the other workspaces follow, and the people node
  // comes last.
  f.select("ws_zarn", "c_kernel");
  const auto tree = resource_tree(context());
  std::vector<std::string> top;
  for (const auto& r : tree) top.push_back(r.address);
  EXPECT_EQ(top, (std::vector<std::string>{"chat.workspace:ws_zarn", "chat.workspace:ws_acme",
                                           "chat.workspace:ws_jam", "chat.people"}));
  // Channels by order (ties as the model lists them), then categories by order.
  EXPECT_EQ(child_addresses(tree[1]),
            (std::vector<std::string>{
                "chat.channel:c_general", "chat.channel:c_standup", "chat.channel:c_crit",
                "chat.channel:c_huddle", "chat.channel:c_frontend", "chat.channel:c_random",
                "chat.category:cat_acme_main", "chat.category:cat_acme_voice"}));
  // u_me falls between u_mara and u_nina, matching the order of the ids.
  EXPECT_EQ(
      child_addresses(tree[3]),
      (std::vector<std::string>{"chat.person:u_lena", "chat.person:u_mara", "chat.person:u_me",
                                "chat.person:u_nina", "chat.person:u_owen", "chat.person:u_theo"}));
  // Only the voice channel c_huddle, at index 3, has a call child. c_crit, at index 2, has none,
  // because messages are reached by address rather than as tree children.
  EXPECT_EQ(child_addresses(tree[1].children[3]), std::vector<std::string>{"chat.call:c_huddle"});
  EXPECT_TRUE(tree[1].children[2].children.empty());

  // Only "delete" actions are destructive, wherever they are in the tree.
  for (const auto& r : tree) {
    // for_each walks every node, so the rule holds at every depth.
    r.for_each([](const Resource& node) {
      for (const auto& a : node.actions) EXPECT_EQ(a.is_destructive, a.id == "delete") << a.id;
    });
  }
}

TEST_F(ResourcesTest, EveryKindHasItsLabelActionsAndChildren) {
  struct Case {
    const char* address;
    const char* kind;
    std::string label;
    std::vector<std::string> actions;
    std::vector<std::string> children;
  };
  // The message label is the author's name plus the first 72 characters of the text: this summary
  // is 72 characters long and ends mid-word.
  const std::string concept_summary =
      "Here's the frame \u2014 the host tile keeps the live camera, everyone else co";
  // Reaction labels are "<emoji> · <count>". Of the two reactions, the heart offers remove and the
  // fire offers add.
  const std::vector<Case> cases = {
      {"chat.workspace:ws_acme",
       "chat.workspace",
       "Acme Design",
       {"open", "new-channel", "new-category"},
       {"chat.channel:c_general", "chat.channel:c_standup", "chat.channel:c_crit",
        "chat.channel:c_huddle", "chat.channel:c_frontend", "chat.channel:c_random",
        "chat.category:cat_acme_main", "chat.category:cat_acme_voice"}},
      {"chat.channel:c_crit",
       "chat.channel",
       "# design-crit",
       {"open", "post", "attach", "rename", "archive", "mark-read", "delete"},
       {}},
      {"chat.channel:c_huddle",
       "chat.channel",
       "\U0001F50A Design Huddle",
       {"open", "post", "attach", "rename", "archive", "mark-read", "delete"},
       {"chat.call:c_huddle"}},
      {"chat.call:c_huddle", "chat.call", "Call: \U0001F50A Design Huddle", {"open", "join"}, {}},
      {"chat.category:cat_acme_main",
       "chat.category",
       "Channels",
       {"open", "rename", "collapse", "delete"},
       {}},
      {"chat.person:u_lena", "chat.person", "Lena Marsh", {"open"}, {}},
      {"chat.people", "chat.people", "People", {}, {}},
      {"chat.message:m_concept",
       "chat.message",
       "Lena Marsh: " + concept_summary,
       {"open", "edit", "react", "pin", "delete"},
       {"chat.attachment:m_concept", "chat.reaction:m_concept:\u2764\uFE0F",
        "chat.reaction:m_concept:\U0001F525"}},
      {"chat.attachment:m_concept", "chat.attachment", "call-overlay-v3.png", {"open-message"}, {}},
      {"chat.reaction:m_concept:\u2764\uFE0F",
       "chat.reaction",
       "\u2764\uFE0F \u00B7 3",
       {"open-message", "remove"},
       {}},
      {"chat.reaction:m_concept:\U0001F525",
       "chat.reaction",
       "\U0001F525 \u00B7 1",
       {"open-message", "add"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Resource r = must_find(c.address);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(ids(r), c.actions);
    EXPECT_EQ(child_addresses(r), c.children);
    for (const auto& a : r.actions) EXPECT_EQ(a.is_destructive, a.id == "delete") << a.id;
  }
}

TEST_F(ResourcesTest, AddressesThatNameNothingYieldNoResource) {
  // These are: an unknown id, a call on a text channel, an unknown kind, an id on people, a
  // message that does not exist, an attachment on a message without one, an absent emoji, a
  // reaction with no emoji, and addresses missing the id, the colon or the kind.
  for (const char* address : {"chat.channel:c_gone", "chat.call:c_crit", "chat.bogus:x",
                              "chat.people:x", "chat.people:", "chat.message:m_nope",
                              "chat.attachment:m_me1", "chat.reaction:m_concept:\U0001F389",
                              "chat.reaction:m_concept", "chat.workspace", "", ":ws_acme"}) {
    EXPECT_FALSE(find(address).has_value()) << address;
  }
}

TEST_F(ResourcesTest, ActionsFollowTheCurrentState) {
  f.act(ArchiveChannel{"c_crit", true});
  f.act(SetCategoryCollapsed{"cat_acme_main", true});
  f.act(PinMessage{"c_crit", "m_open", true});
  // Each state change swaps the action at the same position: archive becomes unarchive, collapse
  // becomes expand, and pin becomes unpin.
  EXPECT_EQ(ids(must_find("chat.channel:c_crit"))[4], "unarchive");
  EXPECT_EQ(ids(must_find("chat.category:cat_acme_main"))[2], "expand");
  EXPECT_EQ(ids(must_find("chat.message:m_open"))[3], "unpin");
  // Each swapped action's payload negates the flag the state was just set to.
  EXPECT_EQ(action_of(must_find("chat.channel:c_crit"), "unarchive"),
            ChatAction(ArchiveChannel{"c_crit", false}));
  EXPECT_EQ(action_of(must_find("chat.category:cat_acme_main"), "expand"),
            ChatAction(SetCategoryCollapsed{"cat_acme_main", false}));
  EXPECT_EQ(action_of(must_find("chat.message:m_open"), "unpin"),
            ChatAction(PinMessage{"c_crit", "m_open", false}));
  EXPECT_EQ(must_find("chat.message:m_open").find_action("unpin")->label, "Unpin message");
}

TEST_F(ResourcesTest, CallOffersJoinOrTheFourMemberActions) {
  // Before joining, the only member action is join.
  EXPECT_EQ(action_of(must_find("chat.call:c_huddle"), "join"),
            ChatAction(JoinCall{"c_huddle", "u_me"}));
  f.act(JoinCall{"c_huddle", "u_me"});
  // After this state, the second flag is set and the other three are clear of the first. unmute
  // therefore clears the second flag and sets the first; deafen sets the third; enable-camera
  // clears the fourth.
  f.act(SetCallState{"c_huddle", "u_me", false, true, false, true});

  const Resource member = must_find("chat.call:c_huddle");
  EXPECT_EQ(ids(member),
            (std::vector<std::string>{"open", "leave", "unmute", "deafen", "enable-camera"}));
  std::vector<std::string> labels;
  for (const auto& a : member.actions) labels.push_back(a.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open call conversation", "Leave call", "Unmute",
                                              "Deafen", "Enable camera"}));
  // Each flips its own flag, keeps the other two and talks exactly when unmuted.
  EXPECT_EQ(action_of(member, "unmute"),
            ChatAction(SetCallState{"c_huddle", "u_me", true, false, false, true}));
  EXPECT_EQ(action_of(member, "deafen"),
            ChatAction(SetCallState{"c_huddle", "u_me", false, true, true, true}));
  EXPECT_EQ(action_of(member, "enable-camera"),
            ChatAction(SetCallState{"c_huddle", "u_me", false, true, false, false}));
  EXPECT_EQ(action_of(member, "leave"), ChatAction(LeaveCall{"c_huddle", "u_me"}));
  EXPECT_EQ(operation_of(member, "open"), ChatOperation(OpenChannel{"ws_acme", "c_huddle"}));

  // The application's own call flags win over the stored record for that call.
  ResourceContext ctx = context();
  // With local flags that are not muted, deafened and camera-on, the offered actions become mute,
  // undeafen and audio-only. mute's payload keeps deafened set and the camera on.
  ctx.local_call = LocalCallFlags{"c_huddle", false, true, false};
  const auto held = find_resource(ctx, "chat.call:c_huddle");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(ids(*held),
            (std::vector<std::string>{"open", "leave", "mute", "undeafen", "audio-only"}));
  EXPECT_EQ(action_of(*held, "mute"),
            ChatAction(SetCallState{"c_huddle", "u_me", false, true, true, false}));
}

TEST_F(ResourcesTest, PayloadsOfEveryActionKind) {
  const Resource channel = must_find("chat.channel:c_crit");
  EXPECT_EQ(operation_of(channel, "open"), ChatOperation(OpenChannel{"ws_acme", "c_crit"}));
  // Eight top-level messages; the three replies in the thread do not count.
  EXPECT_EQ(action_of(channel, "mark-read"), ChatAction(MarkRead{"c_crit", "u_me", 8}));
  EXPECT_EQ(action_of(channel, "delete"), ChatAction(DeleteChannel{"c_crit"}));
  // The rename trims surrounding whitespace, including the newline.
  EXPECT_EQ(action_of(channel, "rename", "  crit \n"), ChatAction(RenameChannel{"c_crit", "crit"}));

  SendMessage post;
  post.channel = "c_crit";
  post.id = "m_fixed";
  post.author = "u_me";
  post.ts = kNow;
  post.text = " hi @Lena Marsh ";
  // Post keeps the text untrimmed. The mention is found by the person's name, at offset 4 with
  // length 11, the length of "@Lena Marsh".
  post.mentions = {document::Mention{"u_lena", 4, 11, false}};
  EXPECT_EQ(action_of(channel, "post", " hi @Lena Marsh "), ChatAction(post));

  const auto* attach = channel.find_action("attach");
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->operation_type, OperationType::Effect);
  EXPECT_EQ(attach->parameter,
            (zarn_actions::TextParameter{"File path", "/var/workspace/report.pdf"}));
  // The path is trimmed, and the encoded result requires an Effect delivery.
  auto import = attach->encode(ActionArgs().set("value", "  /tmp/report.pdf "));
  ASSERT_TRUE(import.has_value());
  EXPECT_EQ(import->required_operation_type, OperationType::Effect);
  EXPECT_EQ(decode_chat_operation(import->json).value(),
            ChatOperation(ImportAttachment{"c_crit", "/tmp/report.pdf"}));

  const Resource ws = must_find("chat.workspace:ws_acme");
  EXPECT_EQ(operation_of(ws, "open"), ChatOperation(OpenWorkspace{"ws_acme"}));
  // A whitespace-only name falls back to "new-channel" and an empty category name to "New
  // Category", while the ids come from the pinned minter.
  EXPECT_EQ(action_of(ws, "new-channel", " \t "),
            ChatAction(CreateChannel{"ws_acme", "", "c_fixed", "new-channel", ChannelKind::Text}));
  EXPECT_EQ(action_of(ws, "new-channel", " ops "),
            ChatAction(CreateChannel{"ws_acme", "", "c_fixed", "ops", ChannelKind::Text}));
  EXPECT_EQ(action_of(ws, "new-category", ""),
            ChatAction(CreateCategory{"ws_acme", "cat_fixed", "New Category"}));
  EXPECT_EQ(ws.find_action("new-category")->parameter,
            (zarn_actions::TextParameter{"Name", "category name\u2026"}));

  const Resource category = must_find("chat.category:cat_acme_voice");
  EXPECT_EQ(operation_of(category, "open"),
            ChatOperation(OpenCategory{"ws_acme", "cat_acme_voice"}));
  EXPECT_EQ(action_of(category, "rename", " Calls "),
            ChatAction(RenameCategory{"cat_acme_voice", "Calls"}));
  EXPECT_EQ(action_of(category, "collapse"),
            ChatAction(SetCategoryCollapsed{"cat_acme_voice", true}));

  EXPECT_EQ(operation_of(must_find("chat.person:u_nina"), "open"),
            ChatOperation(OpenPerson{"u_nina"}));

  const Resource message = must_find("chat.message:m_concept");
  EXPECT_EQ(operation_of(message, "open"),
            ChatOperation(RevealMessage{"ws_acme", "c_crit", "m_concept", std::nullopt}));
  // Edit keeps the text as typed and stamps it with kNow, while react trims the emoji.
  EXPECT_EQ(action_of(message, "edit", " new words "),
            ChatAction(EditMessage{"c_crit", "m_concept", " new words ", kNow}));
  EXPECT_EQ(action_of(message, "react", " \U0001F44D "),
            ChatAction(AddReaction{"c_crit", "m_concept", "\U0001F44D", "u_me"}));
  EXPECT_EQ(action_of(message, "pin"), ChatAction(PinMessage{"c_crit", "m_concept", true}));
  EXPECT_EQ(message.find_action("react")->parameter,
            (zarn_actions::TextParameter{"Emoji", "\U0001F44D"}));

  const Resource heart = must_find("chat.reaction:m_concept:\u2764\uFE0F");
  EXPECT_EQ(action_of(heart, "remove"),
            ChatAction(RemoveReaction{"c_crit", "m_concept", "\u2764\uFE0F", "u_me"}));
  EXPECT_EQ(operation_of(heart, "open-message"),
            ChatOperation(RevealMessage{"ws_acme", "c_crit", "m_concept", std::nullopt}));
  EXPECT_EQ(action_of(must_find("chat.reaction:m_concept:\U0001F525"), "add"),
            ChatAction(AddReaction{"c_crit", "m_concept", "\U0001F525", "u_me"}));
}

TEST_F(ResourcesTest, RepliesRevealInTheirThreadAndAttachmentsRevealTheirMessage) {
  std::string reply_id;
  for (const auto& m : document::read_messages(f.doc, "c_crit")) {
    // The loop keeps the last reply by u_owen in c_crit; its parent is m_concept.
    if (m.parent && m.author == "u_owen") reply_id = m.id;
  }
  ASSERT_FALSE(reply_id.empty());
  // A reply's open action reveals it inside its parent's thread.
  EXPECT_EQ(operation_of(must_find("chat.message:" + reply_id), "open"),
            ChatOperation(RevealMessage{"ws_acme", "c_crit", reply_id, "m_concept"}));
  EXPECT_EQ(operation_of(must_find("chat.attachment:m_theo"), "open-message"),
            ChatOperation(RevealMessage{"ws_acme", "c_crit", "m_theo", std::nullopt}));
  EXPECT_EQ(must_find("chat.attachment:m_theo").actions[0].label, "Reveal shared message");
}

TEST_F(ResourcesTest, LabelFallbacks) {
  // The workspace's name is blank, the channel's is whitespace only, and one of the messages has
  // no text.
  document::write_workspace(f.doc, {"ws_blank", "  ", "", 0, 9});
  document::write_channel(
      f.doc, {"c_blank", "ws_blank", "", " \t", "", document::ChannelKind::Text, 0, false});
  document::MessageRecord bare;
  bare.id = "m_bare";
  bare.author = "u_ghost";
  document::MessageRecord longer;
  longer.id = "m_long";
  longer.author = "u_me";
  // Each "é" is two bytes, so the text is 100 characters and 200 bytes.
  for (int i = 0; i < 100; ++i) longer.text += "\u00E9";  // two bytes each
  ASSERT_EQ(document::write_message(f.doc, "c_blank", bare), document::MessageWrite::Written);
  ASSERT_EQ(document::write_message(f.doc, "c_blank", longer), document::MessageWrite::Written);
  f.doc.commit();
  f.refresh();

  EXPECT_EQ(must_find("chat.workspace:ws_blank").label, "Workspace");
  EXPECT_EQ(must_find("chat.channel:c_blank").label, "# channel");
  // u_ghost matches no known person, so the label uses the raw author id, with "Attachment"
  // standing in for the empty text.
  EXPECT_EQ(must_find("chat.message:m_bare").label, "u_ghost: Attachment");
  std::string cut;
  for (int i = 0; i < 72; ++i) cut += "\u00E9";
  // The cut counts characters, not bytes: 72 "é" survive, which is 144 bytes, and u_me is shown as
  // "You".
  EXPECT_EQ(must_find("chat.message:m_long").label, "You: " + cut);
}

TEST_F(ResourcesTest, ADeletedMessageNoLongerResolves) {
  EXPECT_TRUE(find("chat.message:m_owen").has_value());
  f.act(DeleteMessage{"c_crit", "m_owen"});
  // A deleted message takes its reactions' addresses with it.
  EXPECT_FALSE(find("chat.message:m_owen").has_value());
  EXPECT_FALSE(find("chat.reaction:m_owen:\U0001F44D").has_value());
}

TEST_F(ResourcesTest, EveryDeleteIsDestructiveWhateverItsPayload) {
  // A hand-built tree, so only the ids differ from the real ones.
  Resource r;
  r.address = "x:1";
  r.actions.push_back(
      zarn_actions::ActionSpec::with_encoded("delete", "Forget", encode_chat_action(MarkRead{})));
  Resource child;
  child.address = "x:2";
  child.actions.push_back(zarn_actions::ActionSpec::with_encoded(
      "delete", "Forget", encode_chat_action(DeleteChannel{"c"})));
  child.actions.push_back(
      zarn_actions::ActionSpec::with_encoded("purge", "Purge", encode_chat_action(MarkRead{})));
  r.children.push_back(child);
  // Marking goes by the id "delete" alone and recurses into children, whatever the payload
  // encodes.
  mark_deletes_destructive(r);
  EXPECT_TRUE(r.actions[0].is_destructive);
  EXPECT_TRUE(r.children[0].actions[0].is_destructive);
  EXPECT_FALSE(r.children[0].actions[1].is_destructive);
}

TEST_F(ResourcesTest, SearchHitsResolveOnlyToTheirOpenAction) {
  struct Case {
    std::string hit;
    std::optional<std::string> label;  // none: no resource
    std::string action_label;
    ChatOperation payload;
  };
  // A hit is "<address>#<action>". Only "#open" on a channel, workspace, category, person or
  // message resolves. A call, a missing fragment or an unknown kind does not.
  const std::vector<Case> cases = {
      {"chat.channel:c_crit#open", "# design-crit", "Open conversation",
       OpenChannel{"ws_acme", "c_crit"}},
      {"chat.channel:c_huddle#open", "\U0001F50A Design Huddle", "Open conversation",
       OpenChannel{"ws_acme", "c_huddle"}},
      {"chat.workspace:ws_jam#open", "Weekend Jam", "Open workspace", OpenWorkspace{"ws_jam"}},
      {"chat.category:cat_zarn_eng#open", "Engineering", "Open category",
       OpenCategory{"ws_zarn", "cat_zarn_eng"}},
      {"chat.person:u_theo#open", "Theo Brook", "Open person", OpenPerson{"u_theo"}},
      {"chat.message:m_me2#open",
       "That's the one. Starting a huddle to walk through the grid \u2014 jump in.",
       "Reveal message", RevealMessage{"ws_acme", "c_crit", "m_me2", std::nullopt}},
      {"chat.channel:c_crit#rename", std::nullopt, "", OpenPerson{}},
      {"chat.channel:c_gone#open", std::nullopt, "", OpenPerson{}},
      {"chat.call:c_huddle#open", std::nullopt, "", OpenPerson{}},
      {"chat.channel:c_crit", std::nullopt, "", OpenPerson{}},
      {"chat.channelx:c_crit#open", std::nullopt, "", OpenPerson{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hit);
    const auto r = resolve_search_hit(f.doc, f.model, c.hit);
    ASSERT_EQ(r.has_value(), c.label.has_value());
    // Non-resolving cases carry a dummy payload that is never compared.
    if (!r) continue;
    EXPECT_EQ(r->label, *c.label);
    ASSERT_EQ(r->actions.size(), 1u);
    EXPECT_EQ(r->actions[0].id, "open");
    EXPECT_EQ(r->actions[0].label, c.action_label);
    EXPECT_EQ(operation_of(*r, "open"), c.payload);
  }

  // A channel name is shown as stored here, unlike the tree's trimmed label.
  f.act(RenameChannel{"c_crit", " spaced "});
  // Search labels are "#" plus the stored name, untrimmed, giving "#  spaced ". Tree labels use "#
  // " plus the trimmed name.
  EXPECT_EQ(resolve_search_hit(f.doc, f.model, "chat.channel:c_crit#open")->label, "#  spaced ");
  // A message whose channel lost its workspace does not resolve.
  document::write_channel(
      f.doc, {"c_orphan", "ws_gone", "", "orphan", "", document::ChannelKind::Text, 0, false});
  document::MessageRecord m;
  m.id = "m_orphan";
  m.author = "u_me";
  m.text = "alone";
  ASSERT_EQ(document::write_message(f.doc, "c_orphan", m), document::MessageWrite::Written);
  f.doc.commit();
  f.refresh();
  EXPECT_TRUE(find("chat.message:m_orphan").has_value());
  // Address lookup finds the message, but its search hit needs the channel's workspace and so
  // fails.
  EXPECT_FALSE(resolve_search_hit(f.doc, f.model, "chat.message:m_orphan#open").has_value());
}

}  // namespace
}  // namespace chat::actions
