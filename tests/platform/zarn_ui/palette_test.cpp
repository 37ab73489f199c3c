/*
 * Drives the Palette, a searchable dialog, against Board, a small ActionHostTarget that serves a
 * resource tree and a search catalogue and logs every operation and action it receives.
 * PaletteTest sends key and text events one at a time, each through a fresh EventCtx on the shared
 * host. It reads rows, highlight, mode, query and status back, and draws into an 800x600 canvas
 * before checking row rectangles or marks. The tests walk from search to opening a hit, through
 * listing a resource's actions and children, asking for a value or a confirmation, pointer and
 * semantic actions, and stepping back with Escape.
 */
#include "platform/zarn_ui/palette.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/zarn_actions/action_address.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/palette_strings.h"
#include "platform/zarn_ui/test_pixels.h"
#include "platform/zarn_ui/widget.h"

namespace zarn_ui {
namespace {

using zarn_actions::ActionArgs;
using zarn_actions::ActionSpec;
using zarn_actions::EncodedAction;
using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;
using zarn_actions::Resource;
namespace sp = search::provider;

// Builds a Resource with no actions; callers chain with_action to add them.
Resource make(std::string address, std::string kind, std::string label) {
  Resource r;
  r.address = std::move(address);
  r.kind = std::move(kind);
  r.label = std::move(label);
  return r;
}

// A View operation of type "t.op" whose payload is "open " plus the address.
// Board::perform_operation logs it as "view: open <address>".
ActionSpec open_spec(const std::string& address) {
  return ActionSpec::operation("open", "Open", {"t.op", "open " + address}, OperationType::View);
}

// A small application: a room with an item inside, a person, and messages, all searchable.
class Board : public action_host::ActionHostTarget {
 public:
  // Two top-level resources: the room, which holds the child Lamp, and the person. The room
  // carries three actions: open, post (which takes a text value) and wipe (marked destructive), in
  // that order, which is the row order the Tab test expects.
  Board() {
    Resource room = make("t.room:1", "t.room", "Design room").with_action(open_spec("t.room:1"));
    room.actions.push_back(
        ActionSpec::with_encoder("post", "Post message", {"Message", "type a message\u2026"},
                                 [](const ActionArgs& a) -> zarn::Result<EncodedAction> {
                                   // The payload is "post " followed by the typed text, so an
                                   // empty value yields exactly "post ", which dispatch refuses.
                                   return EncodedAction{"t.action", "post " + a.text()};
                                 }));
    room.actions.push_back(
        ActionSpec::with_encoded("wipe", "Wipe room", {"t.action", "wipe"}).destructive());
    room.children.push_back(make("t.item:2", "t.item", "Lamp").with_action(open_spec("t.item:2")));
    resources_ = {
        room, make("t.person:3", "t.person", "Dana Design").with_action(open_spec("t.person:3"))};

    auto catalog = sp::SearchCatalog::create("Board");
    EXPECT_TRUE(catalog);
    const auto add = [&](const std::string& key, const std::string& title,
                         std::optional<std::int64_t> date) {
      EXPECT_TRUE(catalog->insert(
          key, title,
          {title, date ? "Messages" : "Places", key + "#open", std::nullopt, std::nullopt}, date));
    };
    // Entries with a date are filed under "Messages" and the rest under "Places".
    add("t.room:1", "Design room", std::nullopt);
    add("t.person:3", "Dana Design", std::nullopt);
    // Twelve messages dated 0..11, so the newest is "design note 11", which the search test
    // expects right after the two names.
    for (int i = 0; i < 12; ++i)
      add("t.msg:" + std::to_string(i), "design note " + std::to_string(i), i);
    provider_ = std::make_shared<sp::CatalogProvider>(
        "Board", std::move(*catalog), [this](std::string_view hit) -> std::optional<Resource> {
          const auto address = zarn_actions::ActionAddress::decode(hit);
          if (!address || address->action != "open") return std::nullopt;
          return make(address->resource, "t.hit", "hit").with_action(open_spec(address->resource));
        });
  }

  std::vector<Resource> resources() override { return resources_; }
  // Walks each top-level subtree with for_each, so the child "t.item:2" is found as well. The
  // first subtree holding a match is returned.
  std::optional<Resource> resource(std::string_view address) override {
    for (const auto& top : resources_) {
      std::optional<Resource> found;
      top.for_each([&](const Resource& r) {
        if (r.address == address) found = r;
      });
      if (found) return found;
    }
    return std::nullopt;
  }
  std::shared_ptr<sp::CatalogProvider> search_provider() override { return provider_; }
  std::vector<std::string> operation_types() override { return {"t.op"}; }
  OperationOutcome perform_operation(OperationType type, const EncodedAction& op) override {
    // Every operation is accepted; the prefix records whether it came in as a View.
    log.push_back((type == OperationType::View ? "view: " : "other: ") + op.json);
    return OperationOutcome::handled();
  }
  zarn::Result<void> dispatch(const EncodedAction& action) override {
    // Refusing the empty payload lets a test see the error reach the palette's status.
    if (action.json == "post ") return zarn::make_error("nothing to post");
    log.push_back("action: " + action.json);
    return zarn::ok();
  }

  std::vector<std::string> log;

 private:
  std::vector<Resource> resources_;
  std::shared_ptr<sp::CatalogProvider> provider_;
};

class PaletteTest : public ::testing::Test {
 protected:
  void key(Key k, Modifiers mods = {}) {
    EventCtx ctx(host);
    palette.handle_event(KeyEvent{k, KeyState::Pressed, mods, false}, ctx, board);
  }
  // Sends one TextEvent per character, as typing would, so the query is rebuilt after each letter.
  void type(const std::string& text) {
    for (char c : text) {
      EventCtx ctx(host);
      palette.handle_event(TextEvent{std::string(1, c)}, ctx, board);
    }
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& r : palette.rows()) out.push_back(r.title);
    return out;
  }
  // Assumes some row is highlighted.
  const Palette::Row& highlighted() const { return palette.rows().at(*palette.highlighted()); }
  void draw() {
    Painter painter(canvas.cr, 1, text);
    palette.draw(painter, Rect{0, 0, 800, 600}, theme);
  }

  BasicHost host;
  Board board;
  Palette palette;
  TextRenderer text;
  Theme theme = Theme::dark();
  testing::Canvas canvas{800, 600};
};

TEST_F(PaletteTest, TypingSearchesAndEnterOpensTheHit) {
  palette.open(board);
  // An empty query browses the tree.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Design room", "Dana Design"}));
  type("design");
  ASSERT_GE(palette.rows().size(), 3u);
  // Names first (best title match first), then messages newest first.
  EXPECT_EQ(palette.rows()[0].title, "Design room");
  EXPECT_EQ(palette.rows()[1].title, "Dana Design");
  EXPECT_EQ(palette.rows()[2].title, "design note 11");
  key(Key::Down);
  // One Down moves from the room to the person.
  EXPECT_EQ(highlighted().address, "t.person:3");
  draw();
  // "Dana " is 5 bytes, so the matched "Design" spans the half-open range 5..11.
  EXPECT_EQ(*palette.rows()[1].marks, (std::vector<std::pair<std::size_t, std::size_t>>{{5, 11}}));
  key(Key::Enter);
  // Enter runs the person's open operation and closes the palette.
  EXPECT_EQ(board.log, std::vector<std::string>{"view: open t.person:3"});
  EXPECT_FALSE(palette.is_open());
}

TEST_F(PaletteTest, TabListsActionsAndChildrenAndBackReturnsToTheSearch) {
  palette.open(board);
  type("room");
  // Tab opens Actions for the highlighted room; the rows are its three actions followed by its
  // child.
  key(Key::Tab);
  ASSERT_EQ(palette.mode(), Palette::Mode::Actions);
  ASSERT_NE(palette.current_resource(), nullptr);
  EXPECT_EQ(palette.current_resource()->address, "t.room:1");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Open", "Post message", "Wipe room", "Lamp"}));
  EXPECT_TRUE(palette.rows()[2].destructive);
  EXPECT_TRUE(palette.rows()[1].takes_value);
  // Into the child with →, back out with ← twice.
  for (int i = 0; i < 3; ++i) key(Key::Down);
  key(Key::Right);
  EXPECT_EQ(palette.current_resource()->address, "t.item:2");
  key(Key::Left);
  EXPECT_EQ(palette.current_resource()->address, "t.room:1");
  EXPECT_EQ(*palette.highlighted(), 3u);  // where it was
  key(Key::Left);
  EXPECT_EQ(palette.mode(), Palette::Mode::Search);
  // Going back to Search restores the query typed before.
  EXPECT_EQ(palette.query(), "room");
  EXPECT_EQ(highlighted().title, "Design room");
}

TEST_F(PaletteTest, AnActionWithAParameterAsksForItsValue) {
  palette.open(board);
  type("design room");
  key(Key::Tab);
  // After Tab, one Down selects "Post message", the action that asks for a value.
  key(Key::Down);
  key(Key::Enter);
  ASSERT_EQ(palette.mode(), Palette::Mode::Value);
  const AccessNode tree = palette.accessibility();
  const AccessNode* field = tree.find(Palette::kInputId);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->label, "Message");
  // A refused payload leaves the palette open with the error.
  key(Key::Enter);
  EXPECT_EQ(palette.status(), "nothing to post");
  EXPECT_TRUE(palette.is_open());
  type("hello there");
  key(Key::Enter);
  EXPECT_EQ(board.log, std::vector<std::string>{"action: post hello there"});
  EXPECT_FALSE(palette.is_open());
}

TEST_F(PaletteTest, ADestructiveActionAsksToConfirm) {
  palette.open(board);
  type("room");
  // Right enters Actions for the room, as Tab does, and two Downs reach "Wipe room".
  key(Key::Right);  // the caret is at the end of the query
  for (int i = 0; i < 2; ++i) key(Key::Down);
  key(Key::Enter);
  ASSERT_EQ(palette.mode(), Palette::Mode::Confirm);
  // Cancel is the default.
  key(Key::Enter);
  EXPECT_EQ(palette.mode(), Palette::Mode::Actions);
  EXPECT_TRUE(board.log.empty());
  // Enter asks again, and Tab moves focus to the confirm button, which the accessibility tree
  // reports focused and labelled with the action's title.
  key(Key::Enter);
  key(Key::Tab);
  const AccessNode tree = palette.accessibility();
  ASSERT_NE(tree.find(Palette::kConfirmId), nullptr);
  EXPECT_TRUE(tree.find(Palette::kConfirmId)->focused);
  EXPECT_EQ(tree.find(Palette::kConfirmId)->label, "Wipe room");
  key(Key::Enter);
  EXPECT_EQ(board.log, std::vector<std::string>{"action: wipe"});
  EXPECT_FALSE(palette.is_open());
}

TEST_F(PaletteTest, DrawsAnAccessibleDialogAndTakesPointerAndSemanticActions) {
  palette.open(board);
  type("note");
  draw();
  if (const char* out = std::getenv("ZARN_PALETTE_PNG"))
    cairo_surface_write_to_png(canvas.surface, out);
  // More than eight colours shows that more than a flat background was drawn.
  EXPECT_GT(testing::distinct_colours(canvas.surface), 8);
  const AccessNode tree = palette.accessibility();
  EXPECT_EQ(tree.id, Palette::kNodeId);
  EXPECT_EQ(tree.role, AccessRole::Dialog);
  EXPECT_EQ(tree.label, palette_text("palette-title"));
  const AccessNode* list = tree.find(Palette::kListId);
  ASSERT_NE(list, nullptr);
  // "note" matches all twelve messages, newest first, so row 1 is "t.msg:10" and row 11 lies below
  // the visible area, with an empty rect.
  ASSERT_EQ(list->children.size(), 12u);
  EXPECT_TRUE(list->children[0].selected);
  EXPECT_FALSE(list->children[0].rect.empty());
  EXPECT_TRUE(list->children[11].rect.empty());  // scrolled out of view
  EXPECT_TRUE(palette.rect().contains(list->children[0].rect.center()));

  // A click on the second row opens it.
  EventCtx ctx(host);
  ButtonEvent click;
  click.pos = list->children[1].rect.center();
  EXPECT_TRUE(palette.handle_event(click, ctx, board));
  EXPECT_EQ(board.log, std::vector<std::string>{"view: open t.msg:10"});
  EXPECT_FALSE(palette.is_open());

  // Automation: set the query, focus an item, activate it; a press outside closes.
  palette.open(board);
  EXPECT_TRUE(palette.perform_semantic_action(Palette::kInputId,
                                              {SemanticActionKind::SetValue, "lamp"}, board));
  // Lamp is a child and was never put in the catalogue, yet the list node is still built after a
  // draw.
  EXPECT_TRUE(palette.rows().empty());  // not in the catalogue
  draw();
  EXPECT_NE(palette.accessibility().find(Palette::kListId), nullptr);
  EXPECT_TRUE(palette.perform_semantic_action(Palette::kInputId,
                                              {SemanticActionKind::SetValue, "dana"}, board));
  // "dana" puts the person in row 0, which "palette:item:0" addresses.
  EXPECT_TRUE(
      palette.perform_semantic_action("palette:item:0", {SemanticActionKind::Activate}, board));
  EXPECT_EQ(board.log.back(), "view: open t.person:3");
  palette.open(board);
  draw();
  ButtonEvent outside;
  // (5,595) lies outside the rect set by the last draw. A closed palette reports a tree with an
  // empty id.
  outside.pos = {5, 595};
  EventCtx ctx2(host);
  palette.handle_event(outside, ctx2, board);
  EXPECT_FALSE(palette.is_open());
  EXPECT_EQ(palette.accessibility().id, "");
}

TEST_F(PaletteTest, EscapeStepsBackThenCloses) {
  palette.open(board);
  type("room");
  key(Key::Tab);
  key(Key::Down);
  key(Key::Enter);
  ASSERT_EQ(palette.mode(), Palette::Mode::Value);
  // Escape leaves Value for Actions, and a second Escape closes the palette.
  key(Key::Escape);
  EXPECT_EQ(palette.mode(), Palette::Mode::Actions);
  key(Key::Escape);
  EXPECT_FALSE(palette.is_open());
  // Closed, it takes nothing.
  EventCtx ctx(host);
  EXPECT_FALSE(palette.handle_event(TextEvent{"x"}, ctx, board));
}

}  // namespace
}  // namespace zarn_ui
