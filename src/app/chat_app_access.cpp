// The accessibility side of ChatApp: the tree, synthetic focus over the focusable controls and
// the semantic actions automation performs on them.
#include "app/chat_app.h"
#include "views/people.h"

namespace chat::app {

namespace {

using zarn_ui::AccessNode;
using zarn_ui::AccessRole;

// Ids with this prefix belong to the open context menu's items, so they are handed to the menu
// feature instead of being matched against the focusable controls.
constexpr std::string_view kMenuItemPrefix = "context-menu:item:";

}  // namespace

// Built from the regions the last frame reported, so focus_index_ and the synthetic indices only
// make sense against that same frame's regions.
std::vector<FocusableControl> ChatApp::focusable() const {
  return controls_.focusable(regions_);
}

AccessNode ChatApp::accessibility() const {
  const auto& shell = app_.shell;
  AccessNode root;
  root.id = "chat";
  root.label = "Chat";
  root.description = shell.inbox_mode ? "Inbox: conversations across Zarn workspaces"
                                      : "Channels in the current Zarn workspace";
  root.role = AccessRole::Window;
  root.rect = shell.layout.bounds;

  auto controls = focusable();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // Marks at most the one control whose position equals focus_index_. With no focus index, none
    // is marked.
    controls[i].node.focused = focus_index_ == i;
    root.children.push_back(std::move(controls[i].node));
  }

  // Notice ids come from position, so "notice:0" names whichever notice is first this frame.
  for (std::size_t i = 0; i < notices_.size(); ++i) {
    AccessNode notice;
    notice.id = "notice:" + std::to_string(i);
    notice.label = notices_[i];
    notice.role = AccessRole::Label;
    notice.tag = "notice";
    root.children.push_back(std::move(notice));
  }

  // One node per message, built again only when the model changes: a long channel would
  // otherwise cost a label per message per frame.
  if (!access_messages_ || access_generation_ != shell.model_generation) {
    AccessNode list;
    list.id = "message-list";
    list.label = "Messages";
    list.role = AccessRole::List;
    for (const auto& msg : app_.model.messages) {
      // Messages with a parent are skipped, so the list holds top-level messages only.
      if (msg.parent) continue;
      const document::Person* author = views::find_person(app_.model, msg.author);
      const std::string name =
          author && !author->name.empty() ? author->name : std::string("Unknown person");
      AccessNode node;
      node.id = "message:" + msg.id;
      node.label = name + ": " + msg.text;
      node.role = AccessRole::ListItem;
      node.tag = "message";
      list.children.push_back(std::move(node));
    }
    access_messages_ = std::move(list);
    access_generation_ = shell.model_generation;
  }
  const AccessNode& list = *access_messages_;
  // Moving from a const reference copies, so the cached list stays intact for later frames.
  root.children.push_back(std::move(list));

  if (const document::Channel* ch =
          views::find_channel(app_.model, shell.selection.current_channel)) {
    AccessNode heading;
    heading.id = "conversation-heading";
    heading.label = views::channel_prefix(ch->voice) + " " + ch->name;
    heading.description = ch->topic;
    heading.role = AccessRole::Heading;
    heading.rect = shell.layout.panes.heading;
    root.children.push_back(std::move(heading));
  }
  if (menus_.is_open()) root.children.push_back(menus_.menu().accessibility());
  if (auto palette = palette_.accessibility()) root.children.push_back(std::move(*palette));
  return root;
}

// An index past the end of the current focusable list yields no rect.
std::optional<zarn_ui::Rect> ChatApp::synthetic_accessibility_rect(std::size_t index) const {
  const auto controls = focusable();
  if (index >= controls.size()) return std::nullopt;
  return controls[index].node.rect;
}

// Focus is set by position in the focusable list, and focused() is told the control's id. An
// out-of-range index leaves focus unchanged and returns false.
bool ChatApp::focus_synthetic_accessibility(std::size_t index) {
  const auto controls = focusable();
  if (index >= controls.size()) return false;
  focus_index_ = index;
  focused(controls[index].region.id);
  return true;
}

bool ChatApp::perform_semantic_action(std::string_view id, const zarn_ui::SemanticAction& action) {
  // The palette gets the action first, then the context menu by prefix. Only after both is the id
  // looked up among the focusable controls.
  if (palette_.perform_semantic_action(id, action)) return true;
  if (id.starts_with(kMenuItemPrefix)) return menus_.perform_semantic_action(id, action);

  const auto controls = focusable();
  const auto it = std::find_if(controls.begin(), controls.end(),
                               [&](const FocusableControl& c) { return c.node.id == id; });
  if (it == controls.end()) return false;
  const views::ControlId control = it->region.id;
  if (action.kind == zarn_ui::SemanticActionKind::Activate) {
    // Activation needs the host's document and dispatch, which only a frame lends.
    pending_activations_.push_back(control);
    return true;
  }
  // Any action other than Activate goes to the composer as a text action, keyed by the control's
  // kind, and its answer is returned as is.
  return composer_.text_action(control.kind, action);
}

}  // namespace chat::app
