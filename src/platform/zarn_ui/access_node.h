// Accessibility nodes: the tree a widget hands to the platform, and its JSON form. Node ids are
// the stable strings automation addresses controls by; rectangles are logical pixels.
// Plain data; any thread may build or serialise a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_ui/geometry.h"

namespace zarn_ui {

enum class AccessRole : std::uint8_t {
  Window,
  Group,
  List,
  ListItem,
  Tab,
  Button,
  Toggle,
  TextField,  // single line
  TextArea,   // multi-line
  Heading,
  Label,
  Image,
  Menu,
  MenuItem,
  Dialog,
};

std::string_view role_name(AccessRole role);

struct AccessNode;

// The children of a node, with value semantics. Copies share one list until either side
// changes it, so a widget can keep a large subtree (a long message list) and hand out its
// whole tree every frame for the price of a pointer. A mutable reference into the list (a
// non-const begin, [], front or back) unshares it for good: a write through such a reference
// must never show in a copy made later.
class AccessChildren {
 public:
  AccessChildren() = default;
  AccessChildren(const AccessChildren& other);
  AccessChildren& operator=(const AccessChildren& other);
  AccessChildren(AccessChildren&& other) noexcept;
  AccessChildren& operator=(AccessChildren&& other) noexcept;
  ~AccessChildren();

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const AccessNode* begin() const;
  const AccessNode* end() const;
  const AccessNode& operator[](std::size_t i) const;
  const AccessNode& front() const { return (*this)[0]; }
  const AccessNode& back() const { return (*this)[size() - 1]; }
  AccessNode* begin();
  AccessNode* end();
  AccessNode& operator[](std::size_t i);
  AccessNode& front() { return (*this)[0]; }
  AccessNode& back() { return (*this)[size() - 1]; }

  void push_back(const AccessNode& node);
  void push_back(AccessNode&& node);
  void reserve(std::size_t n);
  void clear();

 private:
  std::vector<AccessNode>& unique();  // a list of our own, still shareable
  std::vector<AccessNode>& pinned();  // a list of our own that copies will not share

  std::shared_ptr<std::vector<AccessNode>> items_{};
  bool pinned_ = false;
};

struct AccessNode {
  std::string id{};
  std::string label{};
  std::string description{};
  AccessRole role = AccessRole::Group;
  Rect rect{};
  bool selected = false;  // selected, pressed or checked, by role
  bool focused = false;
  bool disabled = false;
  std::string tag{};    // free-form kind, for automation ("row", "item" ...)
  std::string value{};  // text fields: their text
  AccessChildren children{};

  // Depth-first search by id, this node included.
  const AccessNode* find(std::string_view node_id) const;
};

// A node that can be hit: it has an id and a non-empty rectangle.
struct AccessRegion {
  std::string id{};
  std::string label{};
  AccessRole role = AccessRole::Group;
  Rect rect{};
};

// Every hit-able node of the tree, depth-first (paint order for trees built in paint order).
std::vector<AccessRegion> access_regions(const AccessNode& root);

// {"frame":{"width","height"},"tree":{...},"regions":[...]}; rects as {"x0","y0","x1","y1"}.
std::string access_json(const AccessNode& root, Size frame);
zarn::Result<void> write_access_json(const std::filesystem::path& path, const AccessNode& root,
                                     Size frame);

}  // namespace zarn_ui
