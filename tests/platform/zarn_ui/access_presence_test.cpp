/*
 * Checks the accessibility tree, presence helpers and widget defaults through their public calls.
 * sample_tree builds a small tree, reused by the region, JSON and copy tests, that holds a node
 * with no rect, a label with no id and a label with an invalid UTF-8 byte. The presence tests pin
 * the FNV-1a hash, the colour slot taken from it and the priority of a roster entry's own slot,
 * and the permission tests cover the three ready-made contexts. The last test drives a default
 * Widget through layout, operations, resources and events.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/zarn_ui/access_node.h"
#include "platform/zarn_ui/presence.h"
#include "platform/zarn_ui/theme.h"
#include "platform/zarn_ui/widget.h"

namespace zarn_ui {
namespace {

AccessNode node(std::string id, std::string label, AccessRole role, Rect rect,
                bool selected = false) {
  AccessNode n;
  n.id = std::move(id);
  n.label = std::move(label);
  n.role = role;
  n.rect = rect;
  n.selected = selected;
  return n;
}

AccessNode sample_tree() {
  AccessNode root = node("root", "Root", AccessRole::Window, {0, 0, 100, 100});
  AccessNode list = node("list", "Items", AccessRole::List, {});  // no rect: not hittable
  list.children.push_back(node("item:1", "First", AccessRole::ListItem, {0, 0, 100, 20}, true));
  // This label has a rect but an empty id, and it does not appear among the regions.
  list.children.push_back(node("", "anonymous", AccessRole::Label, {0, 20, 100, 40}));
  root.children.push_back(std::move(list));
  // The lone byte 0xff is not valid UTF-8; the JSON test expects it replaced by U+FFFD.
  root.children.push_back(node("send", "Send \xff", AccessRole::Button, {80, 80, 100, 100}));
  return root;
}

TEST(AccessNodeTest, RegionsAreHittableNodesInTreeOrder) {
  AccessNode root = sample_tree();
  auto regions = access_regions(root);
  // Regions are listed parent before children: the list has no rect and the anonymous label has no
  // id, so only three nodes remain.
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].id, "root");
  EXPECT_EQ(regions[1].id, "item:1");
  EXPECT_EQ(regions[2].id, "send");
  // find searches the whole subtree by id and returns nullptr when no node matches.
  EXPECT_EQ(root.find("item:1")->label, "First");
  EXPECT_EQ(root.find("missing"), nullptr);
}

TEST(AccessNodeTest, JsonCarriesTreeAndRegionsAndSurvivesBadText) {
  auto j = nlohmann::json::parse(access_json(sample_tree(), {100, 100}));
  EXPECT_EQ(j["frame"]["height"], 100);
  EXPECT_EQ(j["tree"]["role"], "window");
  EXPECT_EQ(j["tree"]["children"][0]["children"][0]["selected"], true);
  // The rect fields are x0, y0, x1, y1 as passed to node, so y1 of the first item is 20.
  EXPECT_EQ(j["tree"]["children"][0]["children"][0]["rect"]["y1"], 20);
  ASSERT_EQ(j["regions"].size(), 3u);
  EXPECT_EQ(j["regions"][2]["role"], "button");
  EXPECT_EQ(j["regions"][2]["label"], "Send \xEF\xBF\xBD");
}

// Copies of a tree share their children until one side changes them; no change, through a
// push, a reference taken before the copy or one taken after it, shows in the other copy.
TEST(AccessNodeTest, CopiesAreIndependentValues) {
  const AccessNode kept = sample_tree();
  AccessNode copy = kept;
  copy.children.push_back(node("extra", "Extra", AccessRole::Button, {}));
  copy.children[0].children[0].label = "Changed";
  EXPECT_EQ(kept.children.size(), 2u);
  EXPECT_EQ(kept.children[0].children[0].label, "First");

  AccessNode edited = sample_tree();
  // item is taken before snapshot shares the children. Writing through it afterwards must still
  // leave snapshot's list labelled "Items".
  AccessNode& item = edited.children[0];  // a reference held across a copy
  const AccessNode snapshot = edited;
  item.label = "Renamed";
  edited.children.push_back(node("late", "Late", AccessRole::Label, {}));
  EXPECT_EQ(snapshot.children[0].label, "Items");
  EXPECT_EQ(snapshot.children.size(), 2u);
  EXPECT_EQ(edited.children[0].label, "Renamed");
  EXPECT_EQ(edited.children.size(), 3u);

  // Only the moved-to tree is checked; it keeps all three children, including the one added last.
  AccessNode moved = std::move(edited);
  EXPECT_EQ(moved.children.size(), 3u);
  EXPECT_NE(moved.find("late"), nullptr);
}

TEST(PresenceTest, ColoursAreStableHashesUnlessTheHostAssignsOne) {
  // Published FNV-1a 64 test vectors.
  EXPECT_EQ(presence::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(presence::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(presence::fnv1a64("foobar"), 0x85944171f73967e8ULL);

  Theme theme = Theme::dark();
  // The colour slot is the hash modulo 8.
  EXPECT_EQ(presence::user_color_index("a"), 0xaf63dc4c8601ec8cULL % 8);
  EXPECT_EQ(presence::user_color("a", theme), theme.person_color(0xaf63dc4c8601ec8cULL % 8));

  PresenceCtx ctx;
  ctx.roster.push_back({"a", "Ann", PresenceState::Idle, 11});
  // A roster entry's own index, 11, wins over the hash and gives the same colour as slot 3.
  EXPECT_EQ(ctx.color_for("a", theme), theme.person_color(3));
  // A user with no roster entry falls back to the hashed colour.
  EXPECT_EQ(ctx.color_for("b", theme), presence::user_color("b", theme));
  EXPECT_EQ(ctx.state_of("a"), PresenceState::Idle);
  // A user with no roster entry is reported as Offline.
  EXPECT_EQ(ctx.state_of("b"), PresenceState::Offline);
}

TEST(PresenceTest, PermissionsDefaultToPermissive) {
  struct Case {
    PermissionContext ctx;
    bool read;
    bool write;
  };
  // A default context allows both read and write, read_only allows read only, and none allows
  // neither.
  const Case cases[] = {{PermissionContext{}, true, true},
                        {PermissionContext::read_only(), true, false},
                        {PermissionContext::none(), false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.ctx.can_read(), c.read);
    EXPECT_EQ(c.ctx.allows(Permission::Write), c.write);
  }
  EXPECT_TRUE(PresenceCtx{}.permissions.can_write());
}

TEST(WidgetDefaultsTest, DefaultsAreHarmless) {
  Widget w;
  BasicHost host;
  FrameCtx ctx(host);
  // With a finite maximum width and an unbounded height, the default widget reports the maximum
  // width, 200, and the minimum height, 10.
  Size s = w.build_layout({{10, 10}, {200, INFINITY}}, ctx);
  EXPECT_EQ(s, (Size{200, 10}));
  w.apply_layout({1, 2, 3, 4}, ctx);
  EXPECT_EQ(w.bounds(), (Rect{1, 2, 3, 4}));
  // The accessibility rect follows whatever bounds apply_layout set.
  EXPECT_EQ(w.accessibility().rect, (Rect{1, 2, 3, 4}));
  // A default widget does not handle an operation it does not know.
  EXPECT_EQ(w.perform_operation(zarn_actions::OperationType::View, {"x.op", "{}"}, ctx),
            zarn_actions::OperationOutcome::not_handled());
  EXPECT_EQ(w.floating_surface_opacity(), 255);
  EXPECT_FALSE(w.take_pending_dispatch().has_value());
  EXPECT_FALSE(w.resource("x:1", ctx).has_value());
  EventCtx ev(host);
  w.handle_event(KeyEvent{}, ev);
  // A default widget leaves events unhandled.
  EXPECT_FALSE(ev.handled());
}

}  // namespace
}  // namespace zarn_ui
