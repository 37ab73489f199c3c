/*
 * Draws the right pane onto a transparent 1280×800 surface with a 360-wide pane docked on the
 * right, over a small model with one workspace, channel and thread root. It checks which hit
 * regions the people list and the thread view register, where the close buttons and thread
 * composer land as scale and compact layout vary, and that nothing is painted left of the pane.
 * SetUp seeds the model; each test adjusts the selection or layout, then calls draw(), which
 * refreshes regions_ from the adopted view records. Text helpers for the people subtitle and
 * presence labels are checked on their own.
 */
#include "views/right_pane.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "views/view_records.h"

#include "document/seed.h"

#include <string>
#include <vector>

#include "views/people.h"

namespace chat::views {
namespace {

using zarn_ui::Rect;

document::Person person(const char* id, const char* name, bool agent = false) {
  document::Person p;
  p.id = id;
  p.name = name;
  p.agent = agent;
  return p;
}

document::Message message(const char* id, const char* author, const char* text,
                          std::optional<std::string> parent = std::nullopt) {
  document::Message m;
  m.id = id;
  m.author = author;
  m.text = text;
  // Every message gets the same channel and timestamp, so only author, text, parent and
  // attachments differ between thread rows.
  m.ts = document::kDemoNow;
  m.parent = std::move(parent);
  m.channel = "c_general";
  return m;
}

class RightPane : public ::testing::Test {
 protected:
  static constexpr int kW = 1280;
  static constexpr int kH = 800;

  void SetUp() override {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cr_ = cairo_create(surface_);
    state_.shell.local.id = "u_me";
    state_.shell.local.name = "Mira";
    state_.shell.selection.selected_workspace = "ws_acme";
    state_.shell.layout.bounds = {0, 0, kW, kH};
    state_.shell.layout.scale = 1;
    state_.shell.layout.panes.right_pane = {kW - 360, 0, kW, kH};

    document::Workspace ws;
    ws.id = "ws_acme";
    ws.name = "Acme";
    model_.workspaces.push_back(ws);
    document::Channel general;
    general.id = "c_general";
    general.name = "general";
    model_.channels.push_back(general);
    model_.current_channel = "c_general";
    model_.people = {person("u_lena", "Lena"), person("u_me", "Mira")};
    model_.users = model_.people;

    // The root carries a reaction, one reply has a file and the reply from an unknown author has
    // only an image and empty text; m_other has no parent and must stay out of the thread.
    auto root = message("m_root", "u_lena", "Shall we ship on Friday?");
    root.reactions.push_back({"👍", {"u_me", "u_lena"}});
    auto reply = message("m_r1", "u_me", "Yes", "m_root");
    reply.attachment = document::FileAttachment{"plan.pdf", std::string(64, 'a'), 2048};
    auto stranger = message("m_r2", "u_7f3a9c", "", "m_root");
    stranger.attachment = document::ImageAttachment{"x.png", "demo:x", 800, 600};
    model_.messages = {root, reply, stranger, message("m_other", "u_lena", "unrelated")};
  }
  void TearDown() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  void draw() {
    // Clearing with the SOURCE operator sets every pixel to fully transparent zero, so
    // painted_left_of can treat any non-zero pixel as drawn; save and restore keep the operator
    // from leaking into the pane's own drawing.
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    zarn_ui::Painter painter(cr_, 1, text_);
    ViewFrame frame = state_.frame(painter, theme_, model_);
    draw_right_pane(frame);
    cairo_surface_flush(surface_);
    // Regions are read after adopt(), and the layout's thread_composer is what the tests read back
    // afterwards.
    state_.adopt();
    regions_ = state_.out.regions;
  }
  std::vector<ControlKind> kinds() const {
    std::vector<ControlKind> out;
    for (const auto& r : regions_) out.push_back(r.id.kind);
    return out;
  }
  const HitRegion* find(ControlKind kind) const {
    for (const auto& r : regions_) {
      if (r.id.kind == kind) return &r;
    }
    return nullptr;
  }
  // Scans every row of the surface, checking columns 0 to x-1; x is truncated to whole pixels.
  bool painted_left_of(double x) const {
    const auto* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < kH; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int px = 0; px < static_cast<int>(x); ++px) {
        if (row[px] != 0) return true;
      }
    }
    return false;
  }

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  zarn_ui::TextRenderer text_;
  zarn_ui::Theme theme_ = zarn_ui::Theme::dark();
  document::ReadModel model_;
  ViewRecords state_;
  std::vector<HitRegion> regions_;
};

TEST_F(RightPane, PeopleListRegistersOnlyItsCloseButton) {
  draw();
  ASSERT_EQ(regions_.size(), 1u);
  EXPECT_EQ(regions_[0].id, ControlId::of(ControlKind::ToggleRightFlap));
  // The close button is a 28-unit square, 12 in from the pane's right and top edges.
  EXPECT_EQ(regions_[0].rect, (Rect{kW - 40, 12, kW - 12, 40}));
  EXPECT_TRUE(state_.shell.layout.thread_composer.empty());
  // Docked beside the conversation, the pane paints nothing outside itself.
  EXPECT_FALSE(painted_left_of(kW - 360));
}

TEST_F(RightPane, ThreadRowsRegisterNothingAndTheComposerSitsAtTheBottom) {
  state_.shell.selection.open_thread = "m_root";
  draw();
  // Each thread row registers nothing: only the close button, the composer focus area, its emoji
  // button and Send appear, in this order.
  EXPECT_EQ(kinds(), (std::vector<ControlKind>{ControlKind::CloseThread, ControlKind::FocusThread,
                                               ControlKind::ComposerEmoji, ControlKind::Send}));
  // Outside compact layout the close button is a 44-unit square, 8 from the right and 4 from the
  // top.
  EXPECT_EQ(regions_[0].rect, (Rect{kW - 8 - 44, 4, kW - 8, 48}));
  const Rect composer = state_.shell.layout.thread_composer;
  EXPECT_EQ(find(ControlKind::FocusThread)->rect, composer);
  // The composer is inset 14 from each side of the 360-wide pane and ends 12 above the bottom.
  EXPECT_DOUBLE_EQ(composer.x0, kW - 360 + 14);
  EXPECT_DOUBLE_EQ(composer.x1, kW - 14);
  EXPECT_DOUBLE_EQ(composer.y1, kH - 12);
  for (auto kind : {ControlKind::ComposerEmoji, ControlKind::Send}) {
    SCOPED_TRACE(kind_name(kind));
    const Rect r = find(kind)->rect;
    EXPECT_GE(r.x0, composer.x0);
    EXPECT_LE(r.x1, composer.x1);
    EXPECT_GE(r.y0, composer.y0);
    EXPECT_LE(r.y1, composer.y1);
  }
  EXPECT_EQ(find(ControlKind::Send)->rect.width(), 44);
  // The emoji button records its own rect as the anchor, so a picker opened from it can be placed
  // beside it.
  EXPECT_EQ(find(ControlKind::ComposerEmoji)->id.anchor, find(ControlKind::ComposerEmoji)->rect);
  EXPECT_FALSE(painted_left_of(kW - 360));
}

TEST_F(RightPane, CloseThreadIsABackButtonOnlyInCompactLayoutAtSmallScale) {
  state_.shell.selection.open_thread = "m_root";
  state_.shell.layout.flags.compact = true;
  state_.shell.layout.panes.right_pane = {0, 0, kW, kH};
  const struct {
    double scale;
    Rect rect;
  } cases[] = {
      {1.0, Rect::from_xywh(14, 10, 66, 32)},
      {1.25, Rect::from_xywh(14, (52 * 1.25 - 32) / 2, 66, 32)},
      {1.3, Rect::from_xywh(kW - 8 - 52.8, (52 * 1.3 - 52.8) / 2, 52.8, 52.8)},
      {2.0, Rect::from_xywh(kW - 8 - 52.8, (104 - 52.8) / 2, 52.8, 52.8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    state_.shell.layout.scale = c.scale;
    draw();
    const auto* close = find(ControlKind::CloseThread);
    ASSERT_NE(close, nullptr);
    EXPECT_NEAR(close->rect.x0, c.rect.x0, 1e-9);
    EXPECT_NEAR(close->rect.y0, c.rect.y0, 1e-9);
    EXPECT_NEAR(close->rect.x1, c.rect.x1, 1e-9);
    EXPECT_NEAR(close->rect.y1, c.rect.y1, 1e-9);
  }
  // Leaving compact layout returns the close button to the plain 44-unit square.
  state_.shell.layout.flags.compact = false;
  state_.shell.layout.scale = 1;
  draw();
  EXPECT_DOUBLE_EQ(find(ControlKind::CloseThread)->rect.width(), 44);
}

TEST_F(RightPane, ViewOnlyThreadHasNoComposerControls) {
  state_.shell.selection.open_thread = "m_root";
  // Read-only permissions drop the composer entirely: no focus area, emoji or Send regions, and an
  // empty thread_composer rect.
  state_.shell.presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  EXPECT_EQ(kinds(), std::vector<ControlKind>{ControlKind::CloseThread});
  EXPECT_TRUE(state_.shell.layout.thread_composer.empty());
}

TEST_F(RightPane, LongThreadAndMissingRootStayInsideThePane) {
  state_.shell.selection.open_thread = "m_root";
  // Sixty extra replies overflow the pane's height, yet the region count stays at the 4 controls
  // and nothing is painted outside the pane.
  for (int i = 0; i < 60; ++i) {
    const std::string id = "m_many" + std::to_string(i);
    model_.messages.push_back(message(id.c_str(), "u_lena", "another reply", "m_root"));
  }
  draw();
  EXPECT_EQ(regions_.size(), 4u);
  EXPECT_FALSE(painted_left_of(kW - 360));

  // A thread id with no matching root still yields the same 4 controls.
  state_.shell.selection.open_thread = "m_gone";
  draw();
  EXPECT_EQ(regions_.size(), 4u);
}

TEST(RightPaneText, SubtitlesAndCounts) {
  // The count picks singular or plural, and the flag switches person/people to
  // collaborator/collaborators; zero takes the plural.
  EXPECT_EQ(people_subtitle(1, false, "Acme"), "1 person · Acme");
  EXPECT_EQ(people_subtitle(3, false, "Acme"), "3 people · Acme");
  EXPECT_EQ(people_subtitle(1, true, "Acme"), "1 collaborator · Acme");
  EXPECT_EQ(people_subtitle(0, true, "North"), "0 collaborators · North");
  EXPECT_EQ(presence_label(document::Presence::Dnd), "Do not disturb");
  EXPECT_EQ(presence_label(document::Presence::Idle), "Idle");
}

}  // namespace
}  // namespace chat::views
