// Composers and drafts across replicas, the emoji picker's targets, editing and the view-only
// composer.
#include <gtest/gtest.h>

#include <string>

#include "actions/apply.h"
#include "app/chat_app_fixture.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/upkeep.h"
#include "views/conversation.h"

namespace chat::app {
namespace {

using views::ControlId;
using K = views::ControlKind;
using zarn_ui::Key;

const std::string kMainDraft = document::draft_key("c_crit");

class ChatAppComposeTest : public ChatAppTest {
 protected:
  const document::Message* message(std::string_view id) const {
    for (const auto& m : app.model().messages) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
};

TEST_F(ChatAppComposeTest, DraftsTravelWithTheDocument) {
  type("hello");
  ASSERT_EQ(document::read_draft(doc, kMainDraft), "hello");

  // A second window on the same document shows the draft in its composer.
  {
    zarn_ui::BasicHost other_host;
    other_host.doc_host = doc_host.get();
    ChatApp other{kDemoIdentity};
    stage_demonstration(other);
    zarn_ui::FrameCtx ctx(other_host);
    other.sync(ctx);
    ASSERT_EQ(other.shell().selection.current_channel, "c_crit");
    EXPECT_EQ(other.composer().fields().main_composer.text(), "hello");
  }

  // A peer appends to the draft; once merged, the next keystroke keeps the peer's words.
  crdt::Document peer_doc;
  ASSERT_TRUE(peer_doc.apply_changes(doc_host->changes_since({})));
  auto* peer = &peer_doc;
  ASSERT_TRUE(document::set_draft(*peer, kMainDraft, "hello world"));
  peer->commit();
  ASSERT_TRUE(doc_host->apply_remote_changes(peer->changes_since(doc_host->heads())));
  sync();
  EXPECT_EQ(app.composer().fields().main_composer.text(), "hello world");
  key(Key::End);
  type("!");
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "hello world!");
  EXPECT_EQ(app.composer().fields().main_composer.text(), "hello world!");

  // Sending clears the draft everywhere it is read.
  key(Key::Enter);
  EXPECT_EQ(message(app.model().messages.back().id)->text, "hello world!");
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "");
}

TEST_F(ChatAppComposeTest, ShiftEnterAndEmojiGoThroughTheDraft) {
  type("a");
  key(Key::Enter, {.shift = true});
  type("b");
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "a\nb");

  click(ControlId::of(K::ComposerEmoji));
  ASSERT_TRUE(app.composer().state().picker.open);
  EXPECT_FALSE(app.composer().state().picker.message);
  click(ControlId::of(K::EmojiChoice, "\xF0\x9F\x8E\x89"));
  EXPECT_FALSE(app.composer().state().picker.open);
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "a\nb\xF0\x9F\x8E\x89");

  // Opened for a message, a choice toggles the local user's reaction instead.
  activate(ControlId::of(K::AddReaction, "m_open"));
  ASSERT_EQ(app.composer().state().picker.message, "m_open");
  click(ControlId::of(K::EmojiChoice, "\xF0\x9F\xA7\xA9"));
  const document::Message* m = message("m_open");
  ASSERT_NE(m, nullptr);
  bool reacted = false;
  for (const auto& group : m->reactions) {
    if (group.emoji == "\xF0\x9F\xA7\xA9")
      reacted = group.users == std::vector<std::string>{"u_me"};
  }
  EXPECT_TRUE(reacted);
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "a\nb\xF0\x9F\x8E\x89");
}

TEST_F(ChatAppComposeTest, AComposerHoldsNoMoreThanAMessageAndSaysSo) {
  const std::size_t limit = actions::kMaxMessageTextBytes;
  const auto sent = [&] { return dispatched().size(); };
  // A megabyte pasted after a few typed letters is cut to what one message carries, on a
  // character boundary (the paste is 3-byte characters), and the composer says so.
  type("ab");
  std::string big;
  while (big.size() < (1u << 20)) big += "\xE2\x82\xAC";  // €
  host.clipboard = big;
  key(Key::V, {.ctrl = true});
  const std::string& text = app.composer().fields().main_composer.text();
  EXPECT_LE(text.size(), limit);
  EXPECT_GT(text.size(), limit - 3);
  EXPECT_EQ((text.size() - 2) % 3, 0u) << "cut inside a character";
  EXPECT_EQ(document::read_draft(doc, kMainDraft), text);
  EXPECT_TRUE(app.composer().state().main_cut);
  EXPECT_EQ(views::composer_limit_note(text.size(), app.composer().state().main_cut),
            "Cut to fit: a message holds at most 65,536 bytes");
  // More typing is cut too (no room for one more €); deleting a character is an edit that fits,
  // so the note goes.
  type("\xE2\x82\xAC");
  EXPECT_EQ(document::read_draft(doc, kMainDraft).size(), text.size());
  EXPECT_TRUE(app.composer().state().main_cut);
  key(Key::Backspace);
  EXPECT_FALSE(app.composer().state().main_cut);

  // A draft over the limit from elsewhere is shown as it is, and not sent.
  const std::size_t before = sent();
  crdt::Document peer_doc;
  ASSERT_TRUE(peer_doc.apply_changes(doc_host->changes_since({})));
  ASSERT_TRUE(document::set_draft(peer_doc, kMainDraft, std::string(limit + 1, 'x')));
  peer_doc.commit();
  ASSERT_TRUE(doc_host->apply_remote_changes(peer_doc.changes_since(doc_host->heads())));
  sync();
  EXPECT_EQ(app.composer().fields().main_composer.text().size(), limit + 1);
  EXPECT_EQ(views::composer_limit_note(limit + 1, false),
            "Too long to send: 65,537 of at most 65,536 bytes");
  key(Key::Enter);
  click(ControlId::of(K::Send));
  EXPECT_EQ(sent(), before);
  EXPECT_EQ(document::read_draft(doc, kMainDraft).size(), limit + 1) << "the draft is kept";

  // At the limit exactly it goes.
  key(Key::Backspace);
  key(Key::Enter);
  EXPECT_EQ(sent(), before + 1);
  EXPECT_EQ(app.model().messages.back().text, std::string(limit, 'x'));
}

TEST_F(ChatAppComposeTest, PickerTakesPressesOnItsCellsAndKeepsOpenOnItsBackground) {
  draw();
  const views::HitRegion* button = region(K::ComposerEmoji);
  ASSERT_NE(button, nullptr);
  press(button->rect.center());
  release(button->rect.center());
  ASSERT_TRUE(app.composer().state().picker.open);
  draw();
  ASSERT_EQ(app.shell().layout.popover_cards.size(), 1u);
  const zarn_ui::Rect card = app.shell().layout.popover_cards[0];
  EXPECT_GE(card.x0, 8);
  EXPECT_LE(card.y1, 800 - 8);

  // The title's row is card background: the picker stays open.
  press({card.x0 + 200, card.y0 + 18});
  release({card.x0 + 200, card.y0 + 18});
  EXPECT_TRUE(app.composer().state().picker.open);

  const views::HitRegion* cell = region(K::EmojiChoice, "\xF0\x9F\x9A\x80");
  ASSERT_NE(cell, nullptr);
  press(cell->rect.center());
  release(cell->rect.center());
  EXPECT_FALSE(app.composer().state().picker.open);
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "\xF0\x9F\x9A\x80");

  // Outside the card a press dismisses it.
  click(ControlId::of(K::ComposerEmoji));
  draw();
  press({card.x0 - 40, card.y0 + 10});
  release({card.x0 - 40, card.y0 + 10});
  EXPECT_FALSE(app.composer().state().picker.open);
}

TEST_F(ChatAppComposeTest, EditingSavesCancelsAndNeverTouchesDrafts) {
  const std::string original = message("m_me2")->text;
  key(Key::Up);  // empty composer: edit the newest own message
  ASSERT_EQ(app.composer().state().editing_message, "m_me2");
  EXPECT_EQ(app.composer().fields().edit_input.text(), original);
  EXPECT_TRUE(app.composer().fields().edit_input.is_focused());
  type(" (moved)");
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "");
  key(Key::Enter);
  EXPECT_FALSE(app.composer().state().editing_message);
  EXPECT_EQ(message("m_me2")->text, original + " (moved)");

  // An empty edit changes nothing and only leaves edit mode.
  key(Key::Up);
  ASSERT_EQ(app.composer().state().editing_message, "m_me2");
  send(zarn_ui::KeyEvent{Key::A, zarn_ui::KeyState::Pressed, {.ctrl = true}, false});
  key(Key::Backspace);
  click(ControlId::of(K::EditSave));
  EXPECT_FALSE(app.composer().state().editing_message);
  EXPECT_EQ(message("m_me2")->text, original + " (moved)");

  // Another person's message cannot be edited, even when asked to.
  const ControlId others = ControlId::of(K::MessageMenu, "m_open");
  app.open_context_menu(&others, {300, 300});
  ASSERT_TRUE(app.perform_semantic_action("context-menu:item:0", {}));
  sync();
  EXPECT_FALSE(app.composer().state().editing_message);
}

TEST_F(ChatAppComposeTest, ViewOnlyComposerTakesNoInput) {
  presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  EXPECT_EQ(region(K::Send), nullptr);
  EXPECT_EQ(region(K::Attach), nullptr);
  const auto count = app.model().messages.size();
  type("hi");
  key(Key::Enter);
  EXPECT_EQ(document::read_draft(doc, kMainDraft), "");
  EXPECT_EQ(app.model().messages.size(), count);
  activate(ControlId::of(K::ComposerEmoji));
  EXPECT_FALSE(app.composer().state().picker.open);
  key(Key::Up);
  EXPECT_FALSE(app.composer().state().editing_message);
}

}  // namespace
}  // namespace chat::app
