// Controls: what every control says and does, declared once by the feature that owns it (its
// accessibility role, label and state, whether it explains itself in a tooltip, the context
// menu a right press opens on it, what activating it does, and any press of its own), and the
// table the shell looks controls up in. Views only register a control's id and rectangle as
// they draw it; hit testing, focus, tooltips and the accessibility tree read these declarations.
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/zarn_ui/access_node.h"
#include "platform/zarn_ui/event.h"
#include "platform/zarn_ui/text_input.h"
#include "platform/zarn_ui/widget.h"
#include "views/control_id.h"

namespace chat::app {

// What a right press on a control opens a context menu for.
struct MenuTarget {
  enum class Kind { Channel, Category, Message, Workspace };
  Kind kind = Kind::Workspace;
  std::string id;
};

struct ControlDecl {
  using Label = std::function<std::string(const views::ControlId&)>;
  using Flag = std::function<bool(const views::ControlId&)>;
  using Activate = std::function<void(const views::ControlId&, zarn_ui::FrameCtx&)>;
  // A left press the control handles itself instead of being activated; false lets the press
  // through to nothing.
  using Press = std::function<void(const views::HitRegion&, zarn_ui::Point, const zarn_ui::Event&,
                                   zarn_ui::EventCtx&)>;
  using Menu = std::function<std::optional<MenuTarget>(const views::ControlId&)>;

  views::ControlKind kind = views::ControlKind::Inbox;
  // None: the control has no accessibility node and is not focusable.
  std::optional<zarn_ui::AccessRole> role{};
  // Drawn as a bare glyph: its label is its tooltip.
  bool tooltip = false;
  // The text field this control stands for (composers, edit, rename); none for the others.
  zarn_ui::TextInput* field = nullptr;
  Label label{};
  Flag flag{};  // selected, pressed or checked; never when empty
  Activate activate{};
  Press press{};
  Menu menu{};  // none: the workspace menu
  // Keyboard focus landed on the control.
  std::function<void()> focused{};
  // The node's rectangle when it is not the region's own (the composers span their card).
  std::function<zarn_ui::Rect(const zarn_ui::Rect& region)> node_rect{};
};

// A label that does not depend on the control's payload or any state.
inline ControlDecl::Label fixed_label(const char* text) {
  return [text](const views::ControlId&) { return std::string(text); };
}

// A focusable control of one frame: its region and node.
struct FocusableControl {
  views::HitRegion region;
  zarn_ui::AccessNode node;
};

class Controls {
 public:
  // Every kind is declared by exactly one feature; a second declaration replaces the first.
  void declare(std::vector<ControlDecl> decls);
  const ControlDecl* find(views::ControlKind kind) const;

  std::string label(const views::ControlId& id) const;
  // The node for a region, or none when its control has none.
  std::optional<zarn_ui::AccessNode> node(const views::HitRegion& region) const;
  // The regions that have a node, in paint order.
  std::vector<FocusableControl> focusable(std::span<const views::HitRegion> regions) const;

 private:
  std::map<views::ControlKind, ControlDecl> decls_;
};

}  // namespace chat::app
