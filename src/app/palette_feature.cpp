/*
 * Connects the command palette to the app. The sidebar control and Ctrl+K both open it. While it
 * is open, route gives it events, and accessibility actions on its nodes wait in pending_ until
 * run_pending. Each operation wraps root_ in a WidgetTarget with Person origin, and anything that
 * ran is followed by app_.refresh.
 */
#include "app/palette_feature.h"

#include <variant>

#include "platform/zarn_ui/widget_target.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
}  // namespace

std::vector<ControlDecl> PaletteFeature::controls() {
  return {
      {.kind = K::OpenSearch,
       .role = zarn_ui::AccessRole::Button,
       .label = fixed_label("Search channels, people and messages (Ctrl+K)"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) { open(ctx); }},
  };
}

void PaletteFeature::open(zarn_ui::FrameCtx& ctx) {
  zarn_ui::WidgetTarget target(root_, ctx, zarn_ui::Origin::Person);
  palette_.open(target);
  ctx.request_redraw();
}

bool PaletteFeature::route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  if (!palette_.is_open()) {
    const auto* key = std::get_if<zarn_ui::KeyEvent>(&event);
    // Only a press of K with Ctrl alone opens it; Ctrl+Alt+K, Ctrl+Shift+K and releases fall
    // through as unhandled.
    if (key == nullptr || key->state != zarn_ui::KeyState::Pressed || key->key != zarn_ui::Key::K ||
        !key->mods.ctrl || key->mods.alt || key->mods.shift) {
      return false;
    }
    open(ctx);
    ctx.set_handled();
    return true;
  }
  zarn_ui::WidgetTarget target(root_, ctx, zarn_ui::Origin::Person);
  // The refresh happens only when the palette took the event.
  const bool taken = palette_.handle_event(event, ctx, target);
  // What the palette ran may have changed the document or the view.
  if (taken) app_.refresh(ctx);
  return taken;
}

bool PaletteFeature::perform_semantic_action(std::string_view id,
                                             const zarn_ui::SemanticAction& action) {
  // Ids must start with the palette's node id prefix; other ids go to other handlers.
  if (!palette_.is_open() || !id.starts_with(zarn_ui::Palette::kNodeId)) return false;
  pending_.emplace_back(std::string(id), action);
  return true;
}

void PaletteFeature::run_pending(zarn_ui::FrameCtx& ctx) {
  if (pending_.empty()) return;
  zarn_ui::WidgetTarget target(root_, ctx, zarn_ui::Origin::Person);
  // The queue is swapped out before it runs, and the results are ignored. A single refresh follows
  // the whole batch.
  for (auto& [id, action] : std::exchange(pending_, {})) {
    (void)palette_.perform_semantic_action(id, action, target);
  }
  app_.refresh(ctx);
}

void PaletteFeature::draw(zarn_ui::Painter& painter, const zarn_ui::Rect& bounds,
                          const zarn_ui::Theme& theme) {
  // Nothing is drawn while the palette is closed.
  if (palette_.is_open()) palette_.draw(painter, bounds, theme);
}

std::optional<zarn_ui::AccessNode> PaletteFeature::accessibility() const {
  if (!palette_.is_open()) return std::nullopt;
  return palette_.accessibility();
}

}  // namespace chat::app
