// The ChatApp test fixture: a ChatApp over a document seeded with the demonstration content,
// with helpers to send events, draw frames and look up regions. Test thread only.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_json.h"
#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "app/shot.h"
#include "document/seed.h"
#include "platform/crdt/document.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"

namespace chat::app {

// A ChatApp over a document seeded with the demonstration content, driven through a BasicHost
// that lends an in-memory document host, on the demonstration's day.
class ChatAppTest : public ::testing::Test {
 protected:
  ChatAppTest() {
    host.doc_host = doc_host.get();
    host.wall = std::chrono::system_clock::time_point(std::chrono::seconds(document::kDemoNow));
    stage_demonstration(app);
    sync();
  }
  ~ChatAppTest() override {
    if (surface) cairo_surface_destroy(surface);
  }

  void sync() {
    zarn_ui::FrameCtx ctx(host);
    app.sync(ctx);
  }
  // Carries a control out directly, for controls no frame draws yet (the call overlay's).
  void activate(views::ControlId id) {
    zarn_ui::FrameCtx ctx(host);
    app.activate(id, ctx);
  }
  // Clicks a control the way a person does: draws a frame, then presses and releases at the
  // centre of its region. Fails when the frame draws no such control or another lies on top.
  void click(const views::ControlId& id,
             std::source_location where = std::source_location::current()) {
    draw(width_);
    const views::HitRegion* r = region_of(id);
    if (r == nullptr) {
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << views::string_id(id) << " is not drawn";
      return;
    }
    const zarn_ui::Point at = r->rect.center();
    const views::HitRegion* top = nullptr;
    for (const auto& region : app.regions()) {
      if (region.rect.contains(at)) top = &region;
    }
    if (top == nullptr || !(top->id == id)) {
      ADD_FAILURE() << views::string_id(top ? top->id : id) << " lies over "
                    << views::string_id(id);
      return;
    }
    // Events carry platform pixels.
    const double s = std::max(host.scale, 1.0);
    press({at.x * s, at.y * s});
    release({at.x * s, at.y * s});
  }
  void send(const zarn_ui::Event& event) {
    zarn_ui::EventCtx ctx(host);
    app.handle_event(event, ctx);
  }
  void key(zarn_ui::Key k, zarn_ui::Modifiers mods = {}) {
    send(zarn_ui::KeyEvent{k, zarn_ui::KeyState::Pressed, mods, false});
  }
  void type(std::string text) { send(zarn_ui::TextEvent{std::move(text)}); }
  void press(zarn_ui::Point p) {
    send(zarn_ui::ButtonEvent{zarn_ui::MouseButton::Left, zarn_ui::ButtonState::Pressed, p, 1, {}});
  }
  void release(zarn_ui::Point p) {
    send(
        zarn_ui::ButtonEvent{zarn_ui::MouseButton::Left, zarn_ui::ButtonState::Released, p, 1, {}});
  }
  void move(zarn_ui::Point p) { send(zarn_ui::PointerMoveEvent{p, {}}); }

  // One full frame at width x 800 (the last width drawn when none is given), so the views
  // register their regions.
  void draw(std::optional<double> width = std::nullopt) {
    width_ = width.value_or(width_);
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width_), 800);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::FrameCtx ctx(host);
      app.sync(ctx);
      app.apply_layout({0, 0, width_, 800}, ctx);
      zarn_ui::Painter painter(cr, 1, text);
      app.draw_with_presence(painter, ctx, presence);
    }
    cairo_destroy(cr);
  }

  const views::HitRegion* region_of(const views::ControlId& id) const {
    for (const auto& r : app.regions()) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  const views::HitRegion* region(views::ControlKind kind, std::string_view a = {}) const {
    for (const auto& r : app.regions()) {
      if (r.id.kind == kind && (a.empty() || r.id.a == a)) return &r;
    }
    return nullptr;
  }
  const document::Channel* channel(std::string_view id) const {
    for (const auto& c : app.model().channels) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  // Every chat action dispatched so far that changed the document, oldest first.
  const std::vector<zarn_actions::EncodedAction>& dispatched() {
    for (auto& r : doc_host->transport().drain()) dispatched_.push_back(std::move(r.action));
    return dispatched_;
  }
  std::string last_action() {
    const auto& all = dispatched();
    return all.empty() ? std::string() : all.back().json;
  }
  // A change made elsewhere (another window, the action host).
  void dispatch_elsewhere(const actions::ChatAction& action) {
    auto result =
        doc_host->dispatch_encoded(actions::encode_chat_action(action), zarn_ui::Origin::Tool);
    ASSERT_TRUE(result.has_value()) << result.error().display_text();
  }

  std::unique_ptr<zarn_ui::DocumentHost> doc_host =
      zarn_ui::DocumentHost::in_memory(actions::chat_action_registry());
  const crdt::Document& doc = doc_host->doc();
  std::vector<zarn_actions::EncodedAction> dispatched_;
  zarn_ui::BasicHost host;
  zarn_ui::PresenceCtx presence;
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = nullptr;
  double width_ = 1280;
  ChatApp app{kDemoIdentity};
};

}  // namespace chat::app
