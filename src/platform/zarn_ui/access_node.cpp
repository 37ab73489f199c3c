/*
 * Serialises an accessibility tree to ordered JSON and implements the copy-on-write child list.
 * AccessChildren shares one heap vector between copies through a shared_ptr. Every mutating call
 * first takes a private vector through unique(), and handing out a mutable reference pins it, so
 * later copies deep-copy instead of sharing. access_json writes the frame size, the nested tree
 * and the flat region list, in that key order because ordered_json keeps insertion order.
 */
#include "platform/zarn_ui/access_node.h"

#include <fstream>
#include <utility>
#include <nlohmann/json.hpp>

namespace zarn_ui {

namespace {

using Json = nlohmann::ordered_json;

Json rect_json(const Rect& r) {
  return Json{{"x0", r.x0}, {"y0", r.y0}, {"x1", r.x1}, {"y1", r.y1}};
}

// Always writes id, role, label, rect and selected. Description, tag and value appear only when
// non-empty, focused and disabled only when true, and children only when there are any, so a leaf
// has no children key.
Json node_json(const AccessNode& n) {
  Json j;
  j["id"] = n.id;
  j["role"] = role_name(n.role);
  j["label"] = n.label;
  if (!n.description.empty()) j["description"] = n.description;
  j["rect"] = rect_json(n.rect);
  j["selected"] = n.selected;
  if (n.focused) j["focused"] = true;
  if (n.disabled) j["disabled"] = true;
  if (!n.tag.empty()) j["tag"] = n.tag;
  if (!n.value.empty()) j["value"] = n.value;
  if (!n.children.empty()) {
    Json kids = Json::array();
    for (const auto& c : n.children) kids.push_back(node_json(c));
    j["children"] = std::move(kids);
  }
  return j;
}

// Pre-order walk. A node with an empty id or an empty rect is left out, but its children are still
// visited, so a hit-able child under an unnamed group still appears.
void collect_regions(const AccessNode& n, std::vector<AccessRegion>& out) {
  if (!n.id.empty() && !n.rect.empty()) out.push_back({n.id, n.label, n.role, n.rect});
  for (const auto& c : n.children) collect_regions(c, out);
}

}  // namespace

// A pinned source gets a deep copy, since a reference it handed out may still be written through;
// an unpinned one is shared. pinned_ is not copied, so the new object starts unpinned.
AccessChildren::AccessChildren(const AccessChildren& other)
    : items_(other.pinned_ && other.items_
                 ? std::make_shared<std::vector<AccessNode>>(*other.items_)
                 : other.items_) {}

AccessChildren& AccessChildren::operator=(const AccessChildren& other) {
  if (this != &other) {
    AccessChildren copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AccessChildren::AccessChildren(AccessChildren&& other) noexcept
    : items_(std::move(other.items_)), pinned_(std::exchange(other.pinned_, false)) {}

AccessChildren& AccessChildren::operator=(AccessChildren&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.items_);
    pinned_ = std::exchange(other.pinned_, false);
  }
  return *this;
}

AccessChildren::~AccessChildren() = default;

const AccessNode* AccessChildren::begin() const {
  return items_ ? items_->data() : nullptr;
}

const AccessNode* AccessChildren::end() const {
  return items_ ? items_->data() + items_->size() : nullptr;
}

const AccessNode& AccessChildren::operator[](std::size_t i) const {
  return (*items_)[i];
}

// Unlike the const overload, this pins the list, so the returned reference stays private to this
// object.
AccessNode& AccessChildren::operator[](std::size_t i) {
  return pinned()[i];
}

AccessNode* AccessChildren::begin() {
  return pinned().data();
}

AccessNode* AccessChildren::end() {
  auto& items = pinned();
  return items.data() + items.size();
}

void AccessChildren::push_back(const AccessNode& node) {
  unique().push_back(node);
}

void AccessChildren::push_back(AccessNode&& node) {
  unique().push_back(std::move(node));
}

void AccessChildren::reserve(std::size_t n) {
  unique().reserve(n);
}

// Dropping the list also drops the pin, so copies made after clear share again.
void AccessChildren::clear() {
  items_.reset();
  pinned_ = false;
}

// Gives this object a vector no other object holds. It creates an empty one when there is none,
// and copies the shared one when use_count shows another holder, such as a tree handed out
// earlier. The pinned state is left as it is.
std::vector<AccessNode>& AccessChildren::unique() {
  if (!items_) {
    items_ = std::make_shared<std::vector<AccessNode>>();
  } else if (items_.use_count() > 1) {
    items_ = std::make_shared<std::vector<AccessNode>>(*items_);
  }
  return *items_;
}

std::vector<AccessNode>& AccessChildren::pinned() {
  auto& items = unique();
  pinned_ = true;
  return items;
}

// A value outside the listed enumerators falls through to group.
std::string_view role_name(AccessRole role) {
  switch (role) {
    case AccessRole::Window:
      return "window";
    case AccessRole::Group:
      return "group";
    case AccessRole::List:
      return "list";
    case AccessRole::ListItem:
      return "list_item";
    case AccessRole::Tab:
      return "tab";
    case AccessRole::Button:
      return "button";
    case AccessRole::Toggle:
      return "toggle";
    case AccessRole::TextField:
      return "text_field";
    case AccessRole::TextArea:
      return "text_area";
    case AccessRole::Heading:
      return "heading";
    case AccessRole::Label:
      return "label";
    case AccessRole::Image:
      return "image";
    case AccessRole::Menu:
      return "menu";
    case AccessRole::MenuItem:
      return "menu_item";
    case AccessRole::Dialog:
      return "dialog";
  }
  return "group";
}

// Pre-order, first match wins, so with duplicate ids the earliest one in walk order is returned.
const AccessNode* AccessNode::find(std::string_view node_id) const {
  if (id == node_id) return this;
  for (const auto& c : children) {
    if (const AccessNode* hit = c.find(node_id)) return hit;
  }
  return nullptr;
}

std::vector<AccessRegion> access_regions(const AccessNode& root) {
  std::vector<AccessRegion> out;
  collect_regions(root, out);
  return out;
}

// The tree is walked twice, once by node_json and once by access_regions.
std::string access_json(const AccessNode& root, Size frame) {
  Json j;
  j["frame"] = Json{{"width", frame.width}, {"height", frame.height}};
  j["tree"] = node_json(root);
  Json regions = Json::array();
  for (const auto& r : access_regions(root)) {
    regions.push_back(Json{{"id", r.id},
                           {"label", r.label},
                           {"role", role_name(r.role)},
                           {"rect", rect_json(r.rect)}});
  }
  j["regions"] = std::move(regions);
  // Labels come from user content; replace invalid UTF-8 rather than throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The text is built before the truncating open. Closing before the second check makes a failed
// final flush show up as an error.
zarn::Result<void> write_access_json(const std::filesystem::path& path, const AccessNode& root,
                                     Size frame) {
  std::string text = access_json(root, frame);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return zarn::make_error("cannot open " + path.string() + " for writing");
  out << text << '\n';
  out.close();
  if (!out) return zarn::make_error("cannot write " + path.string());
  return zarn::ok();
}

}  // namespace zarn_ui
