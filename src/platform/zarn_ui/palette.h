// Palette: the action host for people. Typing searches the application's catalogue (names
// first, then messages newest first, the matched text marked); Enter opens the chosen hit;
// Tab or → lists a resource's actions and what it holds; an action with a parameter asks for
// its value, a destructive one asks to confirm. With an empty query it browses the resource
// tree. Everything works from the keyboard, the pointer and accessibility actions alike, and
// the palette is one dialog node in the accessibility tree. The application is reached only
// through the ActionHostTarget handed to each call. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/zarn_actions/resource.h"
#include "platform/zarn_ui/access_node.h"
#include "platform/zarn_ui/action_host/action_host_target.h"
#include "platform/zarn_ui/event.h"
#include "platform/zarn_ui/geometry.h"
#include "platform/zarn_ui/text_input.h"

namespace zarn_ui {

class EventCtx;
class Painter;
struct SemanticAction;
struct Theme;

class Palette {
 public:
  static constexpr std::string_view kNodeId = "palette";
  static constexpr std::string_view kInputId = "palette:input";
  static constexpr std::string_view kListId = "palette:results";
  static constexpr std::string_view kItemIdPrefix = "palette:item:";
  static constexpr std::string_view kStatusId = "palette:status";
  static constexpr std::string_view kCancelId = "palette:cancel";
  static constexpr std::string_view kConfirmId = "palette:confirm";
  static constexpr std::size_t kMaxHits = 50;
  static constexpr std::size_t kVisibleRows = 9;

  enum class Mode { Closed, Search, Actions, Value, Confirm };

  // One line of the list.
  struct Row {
    enum class Kind { Hit, Resource, Action, Child };
    Kind kind = Kind::Hit;
    std::string title;
    std::string detail;
    std::string section;
    std::string address;  // the resource it stands for (Hit, Resource, Child)
    std::string action;   // Hit: the encoded action address; Action: the action id
    bool destructive = false;
    bool takes_value = false;
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> marks;  // made when drawn
  };

  Palette();
  ~Palette();
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  // Opens on an empty search (browsing the tree); a no-op when already open.
  void open(action_host::ActionHostTarget& target);
  void close();
  bool is_open() const { return mode_ != Mode::Closed; }
  Mode mode() const { return mode_; }

  // Keys, text and pointer while open; returns whether the palette took the event (it takes
  // every key and text event while open). Pointer positions are divided by the text scale.
  bool handle_event(const Event& event, EventCtx& ctx, action_host::ActionHostTarget& target);
  // Activate/Focus on "palette:item:N", SetValue on the input, Dismiss on the palette.
  bool perform_semantic_action(std::string_view id, const SemanticAction& action,
                               action_host::ActionHostTarget& target);

  // Lays itself out in `bounds` (logical pixels) and paints; records the rectangles pointer
  // input and accessibility use.
  void draw(Painter& painter, const Rect& bounds, const Theme& theme);
  AccessNode accessibility() const;
  // The card while open; empty when closed.
  Rect rect() const { return is_open() ? card_ : Rect{}; }

  // For tests and views.
  const std::string& query() const { return input_.text(); }
  const std::vector<Row>& rows() const { return rows_; }
  std::optional<std::size_t> highlighted() const { return highlight_; }
  const std::string& status() const { return status_; }
  // The resource whose actions are listed; null while searching.
  const zarn_actions::Resource* current_resource() const;

 private:
  struct Level {
    zarn_actions::Resource resource;
    std::optional<std::size_t> highlight;
  };

  void run_query(action_host::ActionHostTarget& target);
  void show_resource(zarn_actions::Resource resource);
  void enter_resource(const Row& row, action_host::ActionHostTarget& target);
  void choose(std::size_t index, action_host::ActionHostTarget& target);
  void run_action(const zarn_actions::ActionSpec& spec, const zarn_actions::ActionArgs& args,
                  action_host::ActionHostTarget& target);
  void back();
  void set_rows(std::vector<Row> rows, std::optional<std::size_t> highlight);
  void edit_value(std::string placeholder);
  bool handle_key(const KeyEvent& key, const Event& event, EventCtx& ctx,
                  action_host::ActionHostTarget& target);
  void move_highlight(int step);
  void keep_in_view();
  std::optional<std::size_t> row_at(Point p) const;
  const zarn_actions::ActionSpec* pending_spec() const;
  std::string hint() const;

  Mode mode_ = Mode::Closed;
  TextInput input_;  // the query in Search, the value in Value
  std::string saved_query_;
  std::vector<Row> search_rows_;  // the search as it was when a resource was entered
  std::optional<std::size_t> search_highlight_;
  std::vector<Row> rows_;
  std::optional<std::size_t> highlight_;
  std::size_t first_visible_ = 0;
  std::vector<Level> stack_;                   // resources entered, innermost last
  std::optional<std::string> pending_action_;  // the action asking for a value or confirmation
  std::string pending_value_;
  bool confirm_on_cancel_ = true;  // Confirm: the highlighted button is Cancel
  std::string status_;             // the last error
  bool indexing_ = false;          // the provider has no catalogue yet

  // Geometry of the last draw.
  Rect card_{};
  Rect input_rect_{};
  std::vector<Rect> row_rects_;  // parallel to the visible rows
  Rect cancel_rect_{};
  Rect confirm_rect_{};
};

}  // namespace zarn_ui
