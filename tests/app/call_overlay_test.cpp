// The call overlay in the application: the stage and the floating card drawn with their
// controls, Escape, the card dragged out to a surface of its own and back, the surface events,
// the call transition, and the seven screenshot layouts of a call.
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "chat_app_fixture.h"
#include "platform/zarn_ui/i18n_manager.h"
#include "platform/zarn_ui/launch.h"

namespace chat::app {
namespace {

using views::ControlId;
using K = views::ControlKind;
using zarn_ui::Rect;
using PState = zarn_ui::floating_surface::PlacementState;
using namespace std::chrono_literals;

struct Expected {
  const char* id;
  const char* label;
};

// The call controls' nodes as the accessibility tree lists them.
std::map<std::string, zarn_ui::AccessNode> call_nodes(const zarn_ui::AccessNode& root) {
  std::map<std::string, zarn_ui::AccessNode> out;
  for (const auto& n : root.children) {
    if (n.id.starts_with("chat.call-")) out[n.id] = n;
  }
  return out;
}

constexpr std::array<Expected, 5> kStageControls{{
    {"chat.call-mute", "Mute microphone"},
    {"chat.call-deafen", "Deafen call audio"},
    {"chat.call-audio-only", "Turn camera off"},
    {"chat.call-expand", "Expand or restore call"},
    {"chat.call-leave", "Leave call"},
}};
constexpr std::array<Expected, 5> kCardControls{{
    {"chat.call-participants", "Show call participants"},
    {"chat.call-mute", "Mute microphone"},
    {"chat.call-deafen", "Deafen call audio"},
    {"chat.call-expand", "Expand or restore call"},
    {"chat.call-leave", "Leave call"},
}};

class CallOverlayTest : public ChatAppTest {
 protected:
  // Draws the window's frame and then its floating surfaces, as the platform does.
  void draw_all() {
    draw();
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::FrameCtx ctx(host);
      zarn_ui::Painter painter(cr, 1, text);
      app.draw_floating_surfaces(painter, ctx);
    }
    cairo_destroy(cr);
  }
  // Presses at a control's centre, moves the pointer through `path` and releases at its end.
  void drag(K handle, std::vector<zarn_ui::Point> path) {
    const views::HitRegion* r = region(handle);
    ASSERT_NE(r, nullptr) << "no " << views::kind_name(handle);
    press(r->rect.center());
    for (const auto& p : path) move(p);
    release(path.back());
  }
  Rect card() { return app.call_overlay().card_rect(); }
  const zarn_ui::floating_surface::FloatingPlacement& placement() {
    return app.call_overlay().placement();
  }
  void expect_nodes(const std::array<Expected, 5>& expected) {
    const auto nodes = call_nodes(app.accessibility());
    EXPECT_EQ(nodes.size(), expected.size());
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.id);
      auto it = nodes.find(e.id);
      ASSERT_NE(it, nodes.end());
      EXPECT_EQ(it->second.label, e.label);
      bool has_region = false;
      for (const auto& r : app.regions()) {
        has_region |= views::string_id(r.id) == e.id && r.rect == it->second.rect;
      }
      EXPECT_TRUE(has_region) << "the node's rectangle is its region's";
    }
  }
};

TEST_F(CallOverlayTest, JoinExpandCollapseAndLeaveThroughTheControls) {
  click(ControlId::of(K::StartCall));
  ASSERT_TRUE(app.calls().state().in_call);
  draw();
  // Joining starts collapsed: the card in the window's bottom-right corner, 16 from the edges.
  expect_nodes(kCardControls);
  ASSERT_NE(region(K::CallDragHandle), nullptr);
  EXPECT_DOUBLE_EQ(card().x1, 1280 - 16);
  EXPECT_DOUBLE_EQ(card().y1, 800 - 16);
  EXPECT_DOUBLE_EQ(card().width(), 320 + 24);
  EXPECT_TRUE(placement().is_attached());
  EXPECT_TRUE(app.take_surface_changed());

  click(ControlId::of(K::CallExpand));
  EXPECT_TRUE(app.calls().state().expanded);
  EXPECT_TRUE(app.take_surface_changed());
  draw();
  expect_nodes(kStageControls);
  EXPECT_EQ(region(K::CallDragHandle), nullptr);
  EXPECT_EQ(region(K::CallShareScreen), nullptr);
  EXPECT_EQ(region(K::FocusMain), nullptr) << "the stage replaces the composer";
  // The bar sits on one line 18 above the bottom, inside the conversation area.
  const double left = app.shell().layout.panes.conversation_left;
  for (K k : {K::CallMute, K::CallDeafen, K::CallAudioOnly, K::CallExpand, K::CallLeave}) {
    const auto* r = region(k);
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->rect.y1, 800 - 18);
    EXPECT_GT(r->rect.x0, left);
  }

  key(zarn_ui::Key::Escape);
  EXPECT_FALSE(app.calls().state().expanded);
  draw();
  expect_nodes(kCardControls);

  // Escape with nothing expanded does not leave the call.
  key(zarn_ui::Key::Escape);
  EXPECT_TRUE(app.calls().state().in_call);

  click(ControlId::of(K::CallLeave));
  EXPECT_FALSE(app.calls().state().in_call);
  draw();
  EXPECT_TRUE(call_nodes(app.accessibility()).empty());
  EXPECT_FALSE(app.active_floating_surface_id().has_value());
}

TEST_F(CallOverlayTest, MuteFlipsTheStageLabelAndTheCardButton) {
  click(ControlId::of(K::StartCall));
  click(ControlId::of(K::CallExpand));
  click(ControlId::of(K::CallMute));
  EXPECT_TRUE(app.calls().state().muted);
  draw();
  const auto nodes = call_nodes(app.accessibility());
  EXPECT_TRUE(nodes.at("chat.call-mute").selected);
  EXPECT_TRUE(nodes.at("chat.call-expand").selected);
  // Without the write permission the toggles do nothing; Leave still works.
  presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  click(ControlId::of(K::CallMute));
  EXPECT_TRUE(app.calls().state().muted);
  click(ControlId::of(K::CallLeave));
  EXPECT_FALSE(app.calls().state().in_call);
}

TEST_F(CallOverlayTest, DraggingTheCardOutOfTheWindowDetachesItToASurfaceOfItsOwn) {
  click(ControlId::of(K::StartCall));
  draw();
  const Rect before = card();
  const std::string id = "active-call:" + app.calls().state().channel;
  EXPECT_EQ(app.active_floating_surface_id(), id);

  const views::HitRegion* handle = region(K::CallDragHandle);
  ASSERT_NE(handle, nullptr);
  const zarn_ui::Point grab = handle->rect.center();
  press(grab);
  EXPECT_TRUE(app.captures_pointer());
  EXPECT_TRUE(app.needs_animation_frame());
  move({grab.x - 100, grab.y - 50});  // still inside: no surface yet
  EXPECT_FALSE(app.take_floating_surface_request().has_value());
  move({1400, 120});  // out of the window
  auto request = app.take_floating_surface_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_FALSE(app.take_floating_surface_request().has_value()) << "collected once";
  EXPECT_EQ(request->surface_id, id);
  EXPECT_EQ(request->title, "Active call");
  EXPECT_EQ(request->owner_app_id, kAppId);
  EXPECT_DOUBLE_EQ(request->rect.width(), before.width());
  EXPECT_DOUBLE_EQ(request->rect.x0, 1400 - (grab.x - before.x0));
  EXPECT_EQ(request->outer_rect, request->rect.inset(-8));
  release({1400, 120});
  EXPECT_FALSE(app.captures_pointer());
  EXPECT_EQ(placement().state(), PState::Detached);

  // The platform shows the surface: the window stops drawing the card, the surface draws it and
  // its buttons join the frame's regions.
  app.handle_surface_event({"active-call:elsewhere", zarn_ui::SurfaceEventKind::Presented});
  EXPECT_FALSE(app.call_overlay().shown_by_surface()) << "events for other surfaces are ignored";
  app.handle_surface_event({id, zarn_ui::SurfaceEventKind::Presented});
  EXPECT_TRUE(app.call_overlay().shown_by_surface());
  draw();
  EXPECT_EQ(region(K::CallLeave), nullptr);
  const auto listed = app.floating_surfaces();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].surface_id, id);
  EXPECT_EQ(listed[0].rect, request->rect);
  draw_all();
  const views::HitRegion* leave = region(K::CallLeave);
  ASSERT_NE(leave, nullptr);
  EXPECT_GT(leave->rect.x1, 1280) << "drawn where the surface is, outside the window";

  // The surface's buttons work as they do in the window.
  press(leave->rect.center());
  release(leave->rect.center());
  EXPECT_FALSE(app.calls().state().in_call);
  EXPECT_TRUE(app.floating_surfaces().empty());
}

TEST_F(CallOverlayTest, ADetachedCardDraggedBackOverTheWindowReattaches) {
  click(ControlId::of(K::StartCall));
  draw();
  drag(K::CallDragHandle, {{1500, 200}});
  const std::string id = *app.active_floating_surface_id();
  app.handle_surface_event({id, zarn_ui::SurfaceEventKind::Presented});
  ASSERT_EQ(placement().state(), PState::Detached);

  // A geometry event moves the detached card with its surface.
  const Rect detached = card();
  app.handle_surface_event(
      {id, zarn_ui::SurfaceEventKind::Geometry, {}, {30, -20}, /*shown_by_surface=*/true});
  EXPECT_DOUBLE_EQ(card().x0, detached.x0 + 30);
  EXPECT_DOUBLE_EQ(card().y0, detached.y0 - 20);

  // Let go near the right edge: the card slides fully back inside.
  draw_all();
  drag(K::CallDragHandle, {{1300, 300}, {1250, 400}});
  EXPECT_EQ(placement().state(), PState::HandingOver);
  EXPECT_FALSE(app.floating_surfaces().empty()) << "the surface shows the slide home";
  host.time += 1s;
  draw();
  EXPECT_TRUE(placement().is_attached());
  EXPECT_TRUE(app.floating_surfaces().empty());
  EXPECT_FALSE(app.call_overlay().shown_by_surface());
  EXPECT_NE(region(K::CallLeave), nullptr) << "the window draws the card again";
  EXPECT_TRUE((Rect{0, 0, 1280, 800}.contains(card().center())));

  // The platform's "returned" event also brings a detached card home.
  drag(K::CallDragHandle, {{1500, 200}});
  ASSERT_EQ(placement().state(), PState::Detached);
  app.handle_surface_event({id, zarn_ui::SurfaceEventKind::Returned});
  EXPECT_EQ(placement().state(), PState::HandingOver);
}

TEST_F(CallOverlayTest, ShowingParticipantsGrowsTheCardWithTheTransition) {
  const auto& call = app.calls().state();
  activate(ControlId::of(K::VoiceChannel, "c_huddle"));
  draw();
  // The first setting after joining applies at once.
  EXPECT_DOUBLE_EQ(app.call_overlay().transition_value(), 0);
  EXPECT_DOUBLE_EQ(card().height(), 184 + 40 + 116);

  click(ControlId::of(K::CallParticipantsToggle));
  EXPECT_TRUE(call.participants_shown);
  draw();  // the frame that notices starts the animation
  host.time += 60ms;
  draw();
  const double mid = card().height();
  EXPECT_GT(mid, 184 + 40 + 116);
  EXPECT_LT(mid, 184 + 40 + 156);
  EXPECT_TRUE(app.needs_animation_frame());
  host.time += 1s;
  draw();
  EXPECT_DOUBLE_EQ(card().height(), 184 + 40 + 156);
  EXPECT_DOUBLE_EQ(app.call_overlay().transition_value(), 1);
}

TEST_F(CallOverlayTest, ControlLabelsAreMeasuredAgainOnlyWhenTheCatalogueChanges) {
  click(ControlId::of(K::StartCall));
  click(ControlId::of(K::CallExpand));
  draw();
  draw();
  const auto measured = app.call_overlay().label_cache().measured;
  EXPECT_GE(measured, 1u);
  draw();
  EXPECT_EQ(app.call_overlay().label_cache().measured, measured);
  zarn_ui::I18nManager::catalog_changed();
  draw();
  EXPECT_EQ(app.call_overlay().label_cache().measured, measured + 1);
}

// ---- The screenshot layouts of a call.

struct CallShot {
  std::string layout;
  StagedShot shot;
  std::vector<std::uint32_t> pixels;
};

CallShot render(const std::string& layout) {
  zarn_ui::launch::ShotRequest request;
  request.layout = layout;
  auto staged = stage_shot(request);
  EXPECT_TRUE(staged.has_value()) << layout;
  CallShot out{layout, std::move(staged).value(), {}};
  cairo_surface_t* s = out.shot.frame.surface();
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    std::memcpy(&out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                data + y * stride, static_cast<std::size_t>(w) * 4);
  }
  return out;
}

const zarn_ui::AccessNode* node(const StagedShot& shot, std::string_view id) {
  for (const auto& n : shot.frame.last_access_tree().children) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

TEST(CallShotTest, TheSevenCallLayoutsStageWhatTheyNameAndAllDiffer) {
  const std::vector<std::string> layouts{"call",
                                         "share",
                                         "floating-call-attached",
                                         "floating-call",
                                         "floating-call-hover",
                                         "floating-call-returning",
                                         "floating-call-returned"};
  std::vector<CallShot> shots;
  for (const auto& l : layouts) shots.push_back(render(l));
  shots.push_back(render("compact"));  // the conversation without a call
  for (std::size_t i = 0; i < shots.size(); ++i) {
    for (std::size_t j = i + 1; j < shots.size(); ++j) {
      EXPECT_NE(shots[i].pixels, shots[j].pixels)
          << shots[i].layout << " and " << shots[j].layout << " look the same";
    }
  }

  // Every call control of each layout is in its tree with its id, label and rectangle.
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i]);
    const auto& expected = i < 2 ? kStageControls : kCardControls;
    for (const Expected& e : expected) {
      const zarn_ui::AccessNode* n = node(shots[i].shot, e.id);
      ASSERT_NE(n, nullptr) << e.id;
      EXPECT_EQ(n->label, e.label);
      EXPECT_FALSE(n->rect.empty());
    }
    EXPECT_EQ(node(shots[i].shot, "chat.call-share-screen"), nullptr);
  }

  auto overlay = [&](std::size_t i) -> CallOverlay& { return shots[i].shot.app->call_overlay(); };
  // Attached: in the window, nothing on a surface of its own.
  EXPECT_TRUE(overlay(2).placement().is_attached());
  EXPECT_TRUE(shots[2].shot.app->floating_surfaces().empty());
  EXPECT_TRUE(overlay(2).placement().is_handoff_animating()) << "pinned for review";
  // Detached at 760, 300 at its own size, drawn by the surface into the shot.
  const Rect attached = overlay(2).card_rect();
  for (std::size_t i : {3u, 4u}) {
    const auto listed = shots[i].shot.app->floating_surfaces();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].surface_id, "active-call:c_huddle");
    EXPECT_EQ(listed[0].rect, Rect::from_xywh(760, 300, attached.width(), attached.height()));
    const zarn_ui::AccessNode* leave = node(shots[i].shot, "chat.call-leave");
    ASSERT_NE(leave, nullptr);
    EXPECT_TRUE(listed[0].rect.contains(leave->rect.center()));
  }
  EXPECT_EQ(shots[4].shot.app->shell().hovered, ControlId::of(K::CallLeave));
  EXPECT_FALSE(shots[3].shot.app->shell().hovered.has_value());
  // Returning: grabbed 18 above the top edge at the centre, pulled to 720, 210.
  EXPECT_EQ(overlay(5).placement().state(), PState::Dragging);
  EXPECT_DOUBLE_EQ(overlay(5).card_rect().x0, 720 - attached.width() / 2);
  EXPECT_DOUBLE_EQ(overlay(5).card_rect().y0, 228);
  // Returned: on its way home, between where it was let go and its corner.
  EXPECT_EQ(overlay(6).placement().state(), PState::HandingOver);
  const Rect going = overlay(6).card_rect();
  EXPECT_GT(going.x0, overlay(5).card_rect().x0);
  EXPECT_LT(going.x0, attached.x0);

  // The stage shows the whole roster: the local user and the seeded members of the huddle.
  const zarn_ui::AccessNode* audio = node(shots[0].shot, "chat.call-audio-only");
  ASSERT_NE(audio, nullptr);
  EXPECT_DOUBLE_EQ(audio->rect.y1, 800 - 18);
  EXPECT_EQ(shots[0].shot.app->calls().roster(&shots[0].shot.host->doc()).size(), 4u);
  EXPECT_EQ(shots[1].shot.app->calls().presenter(&shots[1].shot.host->doc()), "u_me");
}

std::uint32_t pixel_at(const StagedShot& shot, zarn_ui::Point p) {
  cairo_surface_t* s = shot.frame.surface();
  const unsigned char* row = cairo_image_surface_get_data(s) +
                             static_cast<int>(p.y) * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const std::uint32_t*>(row)[static_cast<int>(p.x)];
}

TEST(CallShotTest, APictureCoversItsTileAndTheAvatarShowsUntilOneArrives) {
  CallShot shot = render("call");
  auto& app = *shot.shot.app;
  // The tiles in roster order: the local user, then the huddle's members.
  const auto roster = app.calls().roster(&shot.shot.host->doc());
  ASSERT_GE(roster.size(), 2u);
  const std::string& lena = roster[1].user;
  std::vector<std::uint8_t> red(640 * 480 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) {
    red[i] = 230;
    red[i + 3] = 255;
  }
  ASSERT_TRUE(app.call_overlay().pictures().ensure_camera(lena).feed(red, 640, 480).has_value());
  // Where the tile is: the self view sits in the first tile, the grid is 2 x 2.
  const Rect first = app.call_overlay().self_view().bounds();
  ASSERT_FALSE(first.empty());
  const zarn_ui::Point probe{first.x1 + 16 + first.width() / 4, first.y0 + first.height() / 4};
  EXPECT_NE(pixel_at(shot.shot, probe) & 0xFFFFFF, 0xE60000u) << "no picture yet: an avatar";
  shot.shot.frame.draw(app);
  EXPECT_EQ(pixel_at(shot.shot, probe) & 0xFFFFFF, 0xE60000u);
  // Rounded corners: the tile's very corner shows the stage behind it.
  const zarn_ui::Point corner{first.x1 + 16 + 1, first.y0 + 1};
  EXPECT_NE(pixel_at(shot.shot, corner) & 0xFFFFFF, 0xE60000u);
  // Gone again (the stream ended): back to the avatar.
  app.call_overlay().pictures().forget(lena);
  shot.shot.frame.draw(app);
  EXPECT_NE(pixel_at(shot.shot, probe) & 0xFFFFFF, 0xE60000u);
}

}  // namespace
}  // namespace chat::app
