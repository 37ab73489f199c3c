// Input routing of ChatApp: keys, text, pointer, wheel and buttons, in the order that lets the
// open menu, the field under way and the open surfaces see an event before the controls beneath
// them. A press goes to the feature that declared the control under the pointer.
#include <algorithm>
#include <cmath>
#include <variant>

#include "app/chat_app.h"
#include "platform/base/overloaded.h"
#include "views/people.h"

namespace chat::app {

namespace {

using zarn_ui::Key;

// Wheel steps in lines are turned into pixels by this factor, so 3 lines scroll 132. Pixel steps
// are only divided by the text scale.
constexpr double kWheelLinePixels = 44;

// Pointer positions are divided by this value to get layout units. The clamp keeps a text scale
// below 1 from enlarging them, so 0.8 is treated as 1.
double logical_scale(const zarn_ui::FrameCtx& ctx) {
  return std::max(ctx.text_scale(), 1.0);
}

}  // namespace

// While any of these is open, keys and text no longer go to the composers.
bool ChatApp::transient_open() const {
  return attach_.is_open() || menus_.is_open() || composer_.picker_open() ||
         conversation_.history_open() || sync_.card_open();
}

// The left pane counts only on narrow layouts while visible, and only its horizontal band [x, x +
// kLeftPaneWidth) is tested. The right pane counts only on compact layouts while visible.
bool ChatApp::inside_overlaying_pane(zarn_ui::Point p) const {
  const auto& layout = app_.shell.layout;
  if (layout.flags.narrow && layout.left.visible()) {
    const double x = layout.panes.left_pane_x;
    if (p.x >= x && p.x < x + views::kLeftPaneWidth) return true;
  }
  return layout.flags.compact && layout.right.visible() && layout.panes.right_pane.contains(p);
}

bool ChatApp::inside_popover_card(zarn_ui::Point p) const {
  const auto& cards = app_.shell.layout.popover_cards;
  return std::any_of(cards.begin(), cards.end(), [&](const auto& r) { return r.contains(p); });
}

// Regions are searched from last to first, so a region added later wins over one beneath it.
const views::HitRegion* ChatApp::region_at(zarn_ui::Point p) const {
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    if (it->rect.contains(p)) return &*it;
  }
  return nullptr;
}

// Regions are walked from the top, and a region without a declared tooltip lets the next one
// beneath answer. Being over any region rules out the call-status and heading tooltips, even when
// no region has a tooltip. The heading shows the channel prefix and name, plus a dash and the
// topic if the topic is not blank after trimming.
std::optional<zarn_ui::Tooltip> ChatApp::tooltip_at(zarn_ui::Point p) const {
  bool over_region = false;
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    if (!it->rect.contains(p)) continue;
    over_region = true;
    const ControlDecl* d = controls_.find(it->id.kind);
    if (d != nullptr && d->tooltip) return zarn_ui::Tooltip{controls_.label(it->id), it->rect};
  }
  if (!over_region && call_status_ && call_status_->contains(p)) {
    return zarn_ui::Tooltip{calls_.diagnostics(), *call_status_};
  }
  const auto& heading = app_.shell.layout.panes.heading;
  if (over_region || !heading.contains(p)) return std::nullopt;
  const document::Channel* ch =
      views::find_channel(app_.model, app_.shell.selection.current_channel);
  if (ch == nullptr) return std::nullopt;
  std::string text = views::channel_prefix(ch->voice) + " " + ch->name;
  if (auto topic = views::trimmed(ch->topic); !topic.empty()) text += " \u2014 " + topic;
  return zarn_ui::Tooltip{std::move(text), heading};
}

void ChatApp::handle_event(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  // The palette lies over everything, menus included.
  if (palette_.route(event, ctx)) {
    // When the palette takes an event, the menus close. Otherwise the menus see the event before
    // the per-kind handlers below.
    menus_.close();
    return;
  }
  if (menus_.route(event, ctx)) return;
  std::visit(
      zarn::Overloaded{
          [&](const zarn_ui::KeyEvent& key) { handle_key(key, event, ctx); },
          [&](const zarn_ui::TextEvent&) { handle_text(event, ctx); },
          [&](const zarn_ui::CompositionEvent&) { handle_text(event, ctx); },
          [&](const zarn_ui::PointerMoveEvent& move) { handle_pointer_move(move, event, ctx); },
          [&](const zarn_ui::WheelEvent& wheel) { handle_wheel(wheel, ctx); },
          [&](const zarn_ui::ButtonEvent& button) { handle_button(button, event, ctx); },
          [&](const zarn_ui::PointerLeaveEvent&) {
            // A redraw is requested only when something was hovered; the tooltip is then told the
            // pointer left.
            if (app_.shell.hovered) ctx.request_redraw();
            app_.shell.hovered.reset();
            tooltips_.on_pointer(std::nullopt, ctx.now());
          },
      },
      event);
}

void ChatApp::handle_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                         zarn_ui::EventCtx& ctx) {
  // Releases are ignored. Any other key is marked handled and redrawn, whichever branch below
  // takes it.
  if (key.state == zarn_ui::KeyState::Released) return;
  ctx.set_handled();
  ctx.request_redraw();
  // An open rename or message edit takes every key first, Escape included.
  if (composer_.take_field_key(key, event, ctx)) return;

  if (key.key == Key::End && key.mods.ctrl) {
    conversation_.jump_to_latest();
    return;
  }
  if (key.key == Key::Tab) {
    move_focus(key.mods.shift ? Direction::Backward : Direction::Forward);
    return;
  }
  // Enter or Space on a focused non-field control activates it. A stale index past the end falls
  // through to the branches below.
  if ((key.key == Key::Enter || key.key == Key::Space) && focus_index_) {
    const auto controls = focusable();
    if (*focus_index_ < controls.size()) {
      const views::ControlId id = controls[*focus_index_].region.id;
      const ControlDecl* d = controls_.find(id.kind);
      // A focused text field takes Enter and Space as typing, not as activation.
      if (d == nullptr || d->field == nullptr) {
        activate(id, ctx);
        return;
      }
    }
  }

  // With write access and nothing transient open, every key except Escape goes to the composer.
  // The branches below therefore see Escape, or keys that arrive while the user only reads or
  // while a transient is open.
  if (app_.shell.can_write() && !transient_open() && key.key != Key::Escape) {
    composer_.composer_key(key, event, ctx);
    return;
  }
  if (key.key == Key::Escape) {
    (void)escape_topmost(ctx);
    return;
  }
  // Other keys are dropped while a transient is open.
  if (transient_open()) return;
  // ArrowUp and the rest stop here.
  if (key.key == Key::Enter) composer_.enter(key.mods.shift, ctx);
}

void ChatApp::handle_text(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  composer_.text(event, ctx, app_.shell.can_write() && !transient_open());
  ctx.set_handled();
  ctx.request_redraw();
}

void ChatApp::handle_pointer_move(const zarn_ui::PointerMoveEvent& move,
                                  const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  const double s = logical_scale(ctx);
  // Device coordinates are divided by the clamped scale; with scale 2, a move at (200, 100)
  // becomes (100, 50).
  const zarn_ui::Point p{move.pos.x / s, move.pos.y / s};
  auto& shell = app_.shell;
  shell.pointer = p;
  const views::HitRegion* region = region_at(p);
  std::optional<views::ControlId> hovered;
  if (region) hovered = region->id;
  // A redraw is requested only when the hovered control changes.
  if (hovered != shell.hovered) {
    shell.hovered = std::move(hovered);
    ctx.request_redraw();
  }
  const bool was_visible = tooltips_.visible() != nullptr;
  tooltips_.on_pointer(tooltip_at(p), ctx.now());
  // A redraw is requested when a tooltip was visible or now is, so one appearing or vanishing is
  // painted.
  if (was_visible || tooltips_.visible() != nullptr) ctx.request_redraw();
  if (sidebar_.pointer_moved(p)) ctx.request_redraw();
  if (overlay_.pointer_moved(p)) {
    ctx.set_handled();
    ctx.request_redraw();
  }
  // Every text field sees every move, focused or not.
  composer_.forward_to_fields(event, ctx);
}

void ChatApp::handle_wheel(const zarn_ui::WheelEvent& wheel, zarn_ui::EventCtx& ctx) {
  const double delta = wheel.unit == zarn_ui::WheelUnit::Lines ? wheel.dy * kWheelLinePixels
                                                               : wheel.dy / logical_scale(ctx);
  // A non-finite or zero delta is dropped, and the event is left unhandled.
  if (!std::isfinite(delta) || delta == 0) return;
  conversation_.scroll_by(delta);
  ctx.set_handled();
  ctx.request_redraw();
}

void ChatApp::handle_button(const zarn_ui::ButtonEvent& button, const zarn_ui::Event& event,
                            zarn_ui::EventCtx& ctx) {
  const double s = logical_scale(ctx);
  const zarn_ui::Point p{button.pos.x / s, button.pos.y / s};
  app_.shell.pointer = p;
  // A right press opens the context menu for the control under the pointer, or with nullptr over
  // empty space. A right release is ignored.
  if (button.button == zarn_ui::MouseButton::Right) {
    if (button.state != zarn_ui::ButtonState::Pressed) return;
    const views::HitRegion* region = region_at(p);
    open_context_menu(region ? &region->id : nullptr, p);
    ctx.set_handled();
    ctx.request_redraw();
    return;
  }
  if (button.button != zarn_ui::MouseButton::Left) return;

  if (button.state == zarn_ui::ButtonState::Pressed) {
    const views::HitRegion* hit = region_at(p);
    // A left press over empty space is left unhandled.
    if (hit == nullptr) return;
    ctx.set_handled();
    ctx.request_redraw();
    // Pointer use takes over from keyboard focus.
    focus_index_.reset();
    const views::HitRegion region = *hit;  // activation may redraw nothing, but keep a copy
    const ControlDecl* d = controls_.find(region.id.kind);
    // A control that declares its own press handler gets the press and the pointer; any other
    // control is activated.
    if (d != nullptr && d->press) {
      d->press(region, p, event, ctx);
    } else {
      activate(region.id, ctx);
    }
    return;
  }

  // A left release goes to the overlay, the text fields and the sidebar in turn, and each may mark
  // it handled.
  if (overlay_.released(ctx.now())) {
    ctx.set_handled();
    ctx.request_redraw();
  }
  composer_.forward_to_fields(event, ctx);
  if (sidebar_.released(p, ctx)) {
    ctx.set_handled();
    ctx.request_redraw();
  }
}

// Tab focus wraps: with 4 controls, forward from 3 gives 0 and backward from 0 gives 3. With no
// index, or one past the end, forward starts at 0 and backward at 3. With no focusable controls,
// the focus is cleared.
void ChatApp::move_focus(Direction direction) {
  const auto controls = focusable();
  if (controls.empty()) {
    focus_index_.reset();
    return;
  }
  const std::size_t n = controls.size();
  std::size_t next = 0;
  if (!focus_index_ || *focus_index_ >= n) {
    next = direction == Direction::Forward ? 0 : n - 1;
  } else {
    next = direction == Direction::Forward ? (*focus_index_ + 1) % n : (*focus_index_ + n - 1) % n;
  }
  focus_index_ = next;
  focused(controls[next].region.id);
}

// Keyboard focus landing on a composer moves thread focus with it; input focus follows.
void ChatApp::focused(const views::ControlId& id) {
  // The control's own focus hook runs before the composers recompute which field holds input
  // focus.
  if (const ControlDecl* d = controls_.find(id.kind); d && d->focused) d->focused();
  composer_.recompute_focus();
}

bool ChatApp::escape_topmost(zarn_ui::FrameCtx& ctx) {
  // Closes the first open layer in this order and then refreshes. With nothing to close, it
  // returns false without a refresh. sync_.dismiss and calls_.collapse report whether they closed
  // anything.
  if (sync_.dismiss()) {
    // The sharing card closed.
  } else if (attach_.is_open()) {
    attach_.close();
  } else if (menus_.is_open()) {
    menus_.close();
  } else if (composer_.picker_open()) {
    composer_.close_picker();
  } else if (conversation_.history_open()) {
    conversation_.close_history();
  } else if (calls_.collapse()) {
    // The expanded call went back to its card.
  } else if (thread_.is_open()) {
    thread_.close();
  } else {
    return false;
  }
  refresh(ctx);
  return true;
}

}  // namespace chat::app
