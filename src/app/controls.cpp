/*
 * Keeps one declaration per control kind in an ordered map and turns the regions that views
 * registered into accessibility nodes from those declarations. node is where a region becomes a
 * node, and focusable filters regions through it in the order given.
 */
#include "app/controls.h"

namespace chat::app {

void Controls::declare(std::vector<ControlDecl> decls) {
  for (auto& d : decls) decls_.insert_or_assign(d.kind, std::move(d));
}

const ControlDecl* Controls::find(views::ControlKind kind) const {
  auto it = decls_.find(kind);
  return it == decls_.end() ? nullptr : &it->second;
}

std::string Controls::label(const views::ControlId& id) const {
  const ControlDecl* d = find(id.kind);
  // A control with no role gets an empty label, even when it declares a label function.
  return d && d->role && d->label ? d->label(id) : std::string();
}

std::optional<zarn_ui::AccessNode> Controls::node(const views::HitRegion& region) const {
  const ControlDecl* d = find(region.id.kind);
  if (d == nullptr || !d->role) return std::nullopt;
  zarn_ui::AccessNode node;
  node.id = views::string_id(region.id);
  node.label = d->label ? d->label(region.id) : std::string();
  node.role = *d->role;
  node.rect = d->node_rect ? d->node_rect(region.rect) : region.rect;
  // An empty flag function reads as not selected.
  node.selected = d->flag && d->flag(region.id);
  if (d->field != nullptr) node.value = d->field->text();
  return node;
}

std::vector<FocusableControl> Controls::focusable(std::span<const views::HitRegion> regions) const {
  std::vector<FocusableControl> out;
  out.reserve(regions.size());
  for (const auto& region : regions) {
    if (auto n = node(region)) out.push_back({region, std::move(*n)});
  }
  return out;
}

}  // namespace chat::app
