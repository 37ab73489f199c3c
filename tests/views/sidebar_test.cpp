/*
 * Tests the chat sidebar's drawing by painting it into an off-screen Cairo image and checking two
 * results: the hit regions it registers (their ids, order and rectangles) and the colours of
 * chosen pixels. The fixture builds a small read model and a set of view records, and draw()
 * paints the left pane and copies the frame's regions. Region lookups and pixel_is read whatever
 * the last draw() produced, so each test changes the model or state first and then draws again.
 * The file also checks the pure text helpers for the inbox badge, the unread total and the online
 * pill, and it checks draw_nav_toggle on its own surface.
 */
#include "views/sidebar.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "views/view_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"
#include "platform/zarn_ui/theme.h"

namespace chat::views {
namespace {

using zarn_ui::Rect;

// The row name is the id with its two-character prefix dropped, so "c_general" becomes "general"
// and "v_standup" becomes "standup". The id is copied rather than moved because substr still reads
// it afterwards.
document::Channel channel(std::string id, std::string ws, std::string category, bool voice = false,
                          bool archived = false, std::uint32_t unread = 0) {
  document::Channel c;
  c.id = id;
  c.workspace = std::move(ws);
  c.category = std::move(category);
  c.name = id.substr(2);
  c.voice = voice;
  c.archived = archived;
  c.unread = unread;
  return c;
}

// The fourth member is left at 0; only the collapsed flag varies between the test categories.
document::Category category(std::string id, std::string ws, std::string name, bool collapsed) {
  return {std::move(id), std::move(ws), std::move(name), 0, collapsed};
}

document::Person person(std::string id, std::string name, bool agent = false) {
  document::Person p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.agent = agent;
  return p;
}

// Paints the left pane into a Cairo image surface and keeps the regions it registered.
class SidebarTest : public ::testing::Test {
 protected:
  // This width is used both for the surface and for the layout bounds, so the pane is laid out
  // against the same size it is drawn into.
  static constexpr int kWidth = 1280;

  // The fixture sets up the following. In ws_a there are two uncategorized channels, one of them
  // archived. Engineering holds design with 3 unread, a voice channel and after. The collapsed
  // "Old stuff" category hides c_hidden, and c_orphan points at a category that does not exist.
  // ws_b holds c_north with 7 unread and a voice channel, so the unread total is 10.
  SidebarTest() {
    model.workspaces = {{"ws_a", "Acme", "A", 2, 0}, {"ws_b", "North", "N", 5, 1}};
    model.categories = {category("cat_eng", "ws_a", "Engineering", false),
                        category("cat_old", "ws_a", "Old stuff", true),
                        category("cat_b", "ws_b", "Elsewhere", false)};
    model.channels = {channel("c_general", "ws_a", ""),
                      channel("c_archived", "ws_a", "", false, true),
                      channel("c_design", "ws_a", "cat_eng", false, false, 3),
                      channel("v_standup", "ws_a", "cat_eng", true),
                      channel("c_after", "ws_a", "cat_eng"),
                      channel("c_hidden", "ws_a", "cat_old"),
                      channel("c_orphan", "ws_a", "cat_gone"),
                      channel("c_north", "ws_b", "cat_b", false, false, 7),
                      channel("v_north", "ws_b", "cat_b", true)};
    model.context_workspace = "ws_a";
    model.current_channel = "c_general";
    state.shell.selection.selected_workspace = "ws_a";
    state.shell.selection.context_workspace = "ws_a";
    state.shell.selection.current_channel = "c_general";
    state.shell.local = {"u_me", "Mira", "MI", 1};
    set_height(800);
  }
  ~SidebarTest() override { release(); }

  void set_height(int h) {
    height = h;
    // The layout bounds follow the surface height, so a shorter height also shortens the column
    // the pane fills.
    state.shell.layout.bounds = {0, 0, kWidth, static_cast<double>(h)};
  }

  // x shifts the whole pane horizontally. release() runs first, so repeated draws do not leak the
  // previous surface. The regions are copied out because the next state.frame() call clears
  // state.out.
  void draw(double x = 0) {
    release();
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, height);
    cr = cairo_create(surface);
    zarn_ui::Painter painter(cr, 1, text);
    ViewFrame frame = state.frame(painter, theme, model);
    draw_left_pane(frame, x);
    // After the pane is drawn, the painter's depth must be back to zero.
    EXPECT_EQ(painter.depth(), 0);
    regions = state.out.regions;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& r : regions) out.push_back(string_id(r.id));
    return out;
  }
  bool has(const std::string& id) const {
    const auto all = ids();
    return std::find(all.begin(), all.end(), id) != all.end();
  }
  // Returns the first match, or null when nothing matches. The pointer refers into regions, so it
  // is only good until the next draw() replaces that vector.
  const HitRegion* region(const std::string& id) const {
    for (const auto& r : regions) {
      if (string_id(r.id) == id) return &r;
    }
    return nullptr;
  }
  std::vector<const HitRegion*> of_kind(ControlKind kind) const {
    std::vector<const HitRegion*> out;
    for (const auto& r : regions) {
      if (r.id.kind == kind) out.push_back(&r);
    }
    return out;
  }

  // The pixel at (x, y) is `c`, within a small tolerance.
  ::testing::AssertionResult pixel_is(int x, int y, zarn_ui::Color c) const {
    // The surface is flushed before its raw bytes are read, so that any pending drawing is
    // visible.
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t v = 0;
    // ARGB32 stores each pixel as a native-endian 32-bit word, so red sits in bits 16–23 and blue
    // in bits 0–7 on any byte order.
    std::memcpy(&v, row + x * 4, 4);
    const int got[3] = {static_cast<int>(v >> 16 & 0xff), static_cast<int>(v >> 8 & 0xff),
                        static_cast<int>(v & 0xff)};
    // Colour components in 0..1 are rounded to bytes; for example, 0.5 gives 128. Any channel that
    // differs by more than 4 makes the check fail.
    const int want[3] = {static_cast<int>(c.r * 255 + 0.5), static_cast<int>(c.g * 255 + 0.5),
                         static_cast<int>(c.b * 255 + 0.5)};
    for (int i = 0; i < 3; ++i) {
      if (std::abs(got[i] - want[i]) > 4) {
        return ::testing::AssertionFailure()
               << "(" << x << "," << y << ") is " << got[0] << "," << got[1] << "," << got[2]
               << ", want " << want[0] << "," << want[1] << "," << want[2];
      }
    }
    return ::testing::AssertionSuccess();
  }

  void release() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    // The pointers are nulled so that a later draw() or the destructor does not destroy the same
    // objects twice.
    cr = nullptr;
    surface = nullptr;
  }

  zarn_ui::TextRenderer text;
  zarn_ui::Theme theme = zarn_ui::Theme::dark();
  document::ReadModel model;
  ViewRecords state;
  std::vector<HitRegion> regions;
  int height = 800;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

// The expected list leaves out four groups: the archived channel, c_hidden (its category is
// collapsed), ws_b's channels and every voice-channel row except v_standup. Within the list,
// uncategorized rows come before the categories.
TEST_F(SidebarTest, WorkspaceModeRegistersEveryListedControlInPaintOrder) {
  draw();
  const std::vector<std::string> expected = {
      "chat.inbox",
      "chat.current-context",
      "chat.search",  // the palette's search field, at the top of the column
      "chat.add-category:ws_a",
      "chat.channel:c_general",
      "chat.channel:c_orphan",  // its category is gone: listed, not lost
      "chat.category-toggle:cat_eng",
      "chat.add-channel:ws_a:cat_eng",
      "chat.channel:c_design",
      "chat.voice-channel:v_standup",
      "chat.channel:c_after",
      "chat.category-toggle:cat_old",  // collapsed: header only, "+" still there
      "chat.add-channel:ws_a:cat_old",
  };
  EXPECT_EQ(ids(), expected);

  // The inbox tile starts at (10,16), and the context tile sits 66 pixels lower. Both tiles are 48
  // pixels square.
  EXPECT_EQ(region("chat.inbox")->rect, Rect::from_xywh(10, 16, 48, 48));
  EXPECT_EQ(region("chat.current-context")->rect, Rect::from_xywh(10, 82, 48, 48));
  const Rect chip = region("chat.add-category:ws_a")->rect;
  EXPECT_GE(chip.width(), 106);
  EXPECT_GE(chip.height(), 22);
  EXPECT_GE(chip.y0, 52 + 6);

  // Rows: inside the column, at least 32 tall, 2 apart, in order down the column.
  const Rect general = region("chat.channel:c_general")->rect;
  const Rect orphan = region("chat.channel:c_orphan")->rect;
  EXPECT_GE(general.height(), 32);
  EXPECT_DOUBLE_EQ(orphan.y0, general.y1 + 2);
  // Every region lies in x 0..316. Every region except the two rail tiles also starts at x 68 or
  // more, to the right of the rail.
  for (const auto& r : regions) {
    SCOPED_TRACE(string_id(r.id));
    EXPECT_GE(r.rect.x0, 0);
    EXPECT_LE(r.rect.x1, 316);
    if (r.id.kind != ControlKind::Inbox && r.id.kind != ControlKind::CurrentContext) {
      EXPECT_GE(r.rect.x0, 68);
    }
  }
  // The "+" square sits at the header's right end, beside the toggle.
  const Rect toggle = region("chat.category-toggle:cat_eng")->rect;
  const Rect add = region("chat.add-channel:ws_a:cat_eng")->rect;
  EXPECT_DOUBLE_EQ(add.x0, toggle.x1);
  EXPECT_DOUBLE_EQ(add.width(), add.height());
  EXPECT_GE(toggle.height(), 24);
}

TEST_F(SidebarTest, RegionsMoveWithThePane) {
  // Shifting the pane by -100 moves every region by the same amount; for example, the inbox's x of
  // 10 becomes -90.
  draw(-100);
  EXPECT_EQ(region("chat.inbox")->rect, Rect::from_xywh(-90, 16, 48, 48));
  EXPECT_GE(region("chat.channel:c_general")->rect.x0, -100 + 68);
}

TEST_F(SidebarTest, VoiceMembersPushLaterRowsDown) {
  draw();
  const double gap_without =
      region("chat.channel:c_after")->rect.y0 - region("chat.voice-channel:v_standup")->rect.y1;
  EXPECT_DOUBLE_EQ(gap_without, 2);

  document::CallMember talking;
  talking.user = "u_lena";
  talking.talking = true;
  document::CallMember muted;
  muted.user = "u_bo";
  muted.muted = true;
  // Calls are keyed by the voice channel's id. The two members should add at least 2 × (24 + 2) =
  // 52 pixels under v_standup.
  model.calls = {{"v_standup", {talking, muted}}};
  draw();
  const double gap_with =
      region("chat.channel:c_after")->rect.y0 - region("chat.voice-channel:v_standup")->rect.y1;
  EXPECT_GE(gap_with, 2 + 2 * (24 + 2));
}

// Renaming a channel swaps its row region for a single 22-pixel-tall rename field. Renaming a
// category adds the field but keeps the category's toggle. In both cases the category's "+" button
// stays registered.
TEST_F(SidebarTest, RenameTargetsRegisterTheRenameField) {
  const struct {
    RenameTarget target;
    const char* replaced;  // the region the field takes the place of, or none
    const char* kept;
  } cases[] = {
      {{RenameTarget::Kind::Channel, "c_design"},
       "chat.channel:c_design",
       "chat.category-toggle:cat_eng"},
      {{RenameTarget::Kind::Channel, "v_standup"},
       "chat.voice-channel:v_standup",
       "chat.channel:c_design"},
      {{RenameTarget::Kind::Category, "cat_eng"}, nullptr, "chat.category-toggle:cat_eng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.id);
    state.composer.rename = c.target;
    draw();
    const auto fields = of_kind(ControlKind::FocusRename);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_DOUBLE_EQ(fields[0]->rect.height(), 22);
    if (c.replaced) {
      EXPECT_FALSE(has(c.replaced));
    }
    EXPECT_TRUE(has(c.kept));
    EXPECT_TRUE(has("chat.add-channel:ws_a:cat_eng"));
  }
  // Once the rename target is cleared, no field is registered.
  state.composer.rename.reset();
  draw();
  EXPECT_TRUE(of_kind(ControlKind::FocusRename).empty());
}

// Thirty uncategorized channels overflow a 700-pixel column, so fewer than 30 rows fit. The bottom
// 56 pixels stay free of rows when the local user "u_me" appears in people, or when a call is
// active.
TEST_F(SidebarTest, IdentityBarReservesTheBottomOnlyWhenShown) {
  model.channels.clear();
  for (int i = 0; i < 30; ++i) {
    model.channels.push_back(channel("c_" + std::to_string(100 + i), "ws_a", ""));
  }
  set_height(700);

  const struct {
    const char* name;
    bool listed;
    bool in_call;
  } cases[] = {{"absent", false, false}, {"listed", true, false}, {"in call", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.people.clear();
    if (c.listed) model.people = {person("u_lena", "Lena"), person("u_me", "Mira")};
    state.call.in_call = c.in_call;
    // The call channel is set in every case; only in_call changes the outcome.
    state.call.channel = "v_standup";
    draw();
    const auto rows = of_kind(ControlKind::Channel);
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(rows.size(), 30u);  // the column is full
    const double last_bottom = rows.back()->rect.y1;
    EXPECT_LE(last_bottom, 700);
    if (c.listed || c.in_call) {
      EXPECT_LE(last_bottom, 700 - 56);
    } else {
      EXPECT_GT(last_bottom, 700 - 56);  // rows extend into the space the bar would take
    }
    EXPECT_EQ(has("chat.call-mute"), c.in_call);
    EXPECT_EQ(has("chat.call-deafen"), c.in_call);
    // In a call, mute and deafen are square buttons at least 32 pixels wide. They sit below the
    // last row, with mute to the left of deafen.
    if (c.in_call) {
      const Rect mute = region("chat.call-mute")->rect;
      EXPECT_GE(mute.width(), 32);
      EXPECT_DOUBLE_EQ(mute.width(), mute.height());
      EXPECT_GT(mute.y0, last_bottom);
      EXPECT_LT(mute.x1, region("chat.call-deafen")->rect.x0);
    }
  }
}

// Inbox mode keeps the model's order, drops voice and archived channels, and ignores categories
// and collapse. It also adds no category or "+" controls. Its rows are at least 36 pixels tall and
// start at y 58 or lower.
TEST_F(SidebarTest, InboxModeListsTextChannelsOfEveryWorkspace) {
  state.shell.inbox_mode = true;
  draw();
  const std::vector<std::string> expected = {
      "chat.inbox",
      "chat.current-context",
      "chat.search",
      "chat.channel:c_general",
      "chat.channel:c_design",
      "chat.channel:c_after",
      "chat.channel:c_hidden",
      "chat.channel:c_orphan",
      "chat.channel:c_north",
  };
  EXPECT_EQ(ids(), expected);
  for (const auto* r : of_kind(ControlKind::Channel)) EXPECT_GE(r->rect.height(), 36);
  EXPECT_GE(region("chat.channel:c_general")->rect.y0, 58);
}

TEST_F(SidebarTest, InboxBadgeAppearsWithUnreadMessages) {
  // The point (45,21) lies inside the inbox tile, which spans x 10..58 and y 16..64, near its
  // upper right corner.
  const int x = 45;  // inside the badge's left end, clear of its digits
  const int y = 21;
  draw();  // 10 unread over both workspaces
  EXPECT_TRUE(pixel_is(x, y, theme.danger));

  // With zero unread messages, that pixel is no longer painted in the danger colour.
  for (auto& c : model.channels) c.unread = 0;
  draw();
  EXPECT_FALSE(pixel_is(x, y, theme.danger));
}

TEST(SidebarText, InboxBadge) {
  const struct {
    std::uint64_t total;
    const char* text;
  } cases[] = {{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {123456, "99+"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(inbox_badge_text(c.total), c.text);
  }
  document::ReadModel model;
  for (int i = 0; i < 3; ++i)
    model.channels.push_back(channel("c_x", "w", "", false, false, 0xFFFFFFFFu));
  // Three maximal 32-bit counts add up to more than 32 bits can hold, so total_unread must sum in
  // 64 bits.
  EXPECT_EQ(total_unread(model), 3ull * 0xFFFFFFFFu);
}

TEST(SidebarText, OnlinePill) {
  const struct {
    std::size_t online;
    bool agents;
    const char* text;
  } cases[] = {{1, false, "1 person online"},
               {3, false, "3 people online"},
               {0, false, "0 people online"},
               {1, true, "1 collaborator online"},
               {2, true, "2 collaborators online"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(online_pill_text(c.online, c.agents), c.text);
  }
}

TEST_F(SidebarTest, CurrentWorkspaceButtonShowsTheContextWorkspace) {
  // A channel of North opened from the inbox: the rail still shows Acme's tile.
  state.shell.selection.selected_workspace = "ws_b";
  state.shell.selection.current_channel = "c_north";
  draw();
  EXPECT_TRUE(pixel_is(14, 106, theme.person_colors[2]));
  EXPECT_TRUE(has("chat.channel:c_north"));
  EXPECT_FALSE(has("chat.channel:c_general"));
}

TEST_F(SidebarTest, SwipeUncoversTheDeleteAffordance) {
  draw();
  const Rect row = region("chat.channel:c_general")->rect;
  // This point lies 3 pixels inside the row's right end, at its vertical centre.
  const int px = static_cast<int>(row.x1) - 3;
  const int py = static_cast<int>(row.center().y);
  const double fy = py;
  EXPECT_FALSE(pixel_is(px, py, theme.danger));

  // Dragging from x 200 to x 160 swipes the row 40 pixels to the left, which uncovers the
  // danger-coloured area at its right end. The press region itself stays where it was.
  state.sidebar.gesture = {{200, fy}, {160, fy}, "c_general", 0, true};
  draw();
  EXPECT_TRUE(pixel_is(px, py, theme.danger));
  EXPECT_EQ(region("chat.channel:c_general")->rect, row);  // the press region stays put

  // Moving right of the starting x uncovers nothing.
  state.sidebar.gesture.current = {230, fy};  // rightward: no shift
  draw();
  EXPECT_FALSE(pixel_is(px, py, theme.danger));
}

TEST_F(SidebarTest, NavToggle) {
  const Rect heading{316, 0, 1280, 60};
  const struct {
    bool narrow;
    bool left_shown;
    bool drawn;
  } cases[] = {{false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.narrow << c.left_shown);
    state.shell.layout.flags.narrow = c.narrow;
    state.shell.layout.left = Flap::make(true, {});
    if (!c.left_shown) state.shell.layout.left.override_state = Flap::Override::Hidden;
    // A separate 400×100 surface is enough to hold the toggle, which sits at x 328..360.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100);
    cairo_t* ctx = cairo_create(s);
    {
      // The painter is scoped so that it is gone before its Cairo context is destroyed.
      zarn_ui::Painter painter(ctx, 1, text);
      ViewFrame frame = state.frame(painter, theme, model);
      draw_nav_toggle(frame, heading);
    }
    regions = state.out.regions;
    cairo_destroy(ctx);
    cairo_surface_destroy(s);
    if (c.drawn) {
      ASSERT_EQ(regions.size(), 1u);
      EXPECT_EQ(string_id(regions[0].id), "chat.toggle-navigation");
      // The toggle square is 12 pixels in from the heading's left edge at 316. It is 14 pixels
      // from the heading's top, and 14 + 32 + 14 = 60 centres it in the 60-pixel heading.
      EXPECT_EQ(regions[0].rect, (Rect{328, 14, 360, 46}));
    } else {
      EXPECT_TRUE(regions.empty());
    }
  }
}

}  // namespace
}  // namespace chat::views
