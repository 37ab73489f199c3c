/*
 * Implements a modal command palette that searches the application's resources and actions, lets
 * the user drill into a resource, and runs one of its actions. Each call reaches the application
 * only through the target it is handed. The mode moves from Search to Actions, optionally on to
 * Value and Confirm, and `back` walks the same path in reverse. `stack_` holds each resource
 * entered, along with the highlight to restore. `draw` records the card, input, row and button
 * rectangles that the next pointer events and `accessibility` read, so hit testing always uses the
 * previous frame's layout.
 */
#include "platform/zarn_ui/palette.h"

#include <algorithm>
#include <charconv>

#include "platform/zarn_actions/action_address.h"
#include "platform/zarn_actions/context.h"
#include "platform/zarn_ui/action_host/invoke.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/palette_strings.h"
#include "platform/zarn_ui/search/normalize.h"
#include "platform/zarn_ui/surfaces.h"
#include "platform/zarn_ui/theme.h"
#include "platform/zarn_ui/widget.h"

namespace zarn_ui {
namespace {

using zarn_actions::ActionArgs;
using zarn_actions::Resource;

constexpr double kMaxWidth = 640;
constexpr double kHeaderHeight = 52;
constexpr double kRowHeight = 44;
constexpr double kFooterHeight = 32;
constexpr double kPad = 16;

// "chat.workspace" reads "Workspace".
std::string kind_words(std::string_view kind) {
  // Only the text after the last dot is humanized; a kind with no dot is humanized whole.
  const auto dot = kind.rfind('.');
  return zarn_actions::context::humanize_identifier(
      dot == std::string_view::npos ? kind : kind.substr(dot + 1));
}

bool is_whitespace_only(std::string_view s) {
  // An empty query also counts, which makes `run_query` browse the resource list instead of
  // searching.
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Builds a list row for a resource; `address` is what `enter_resource` and `choose` later pass to
// `target.resource` to fetch it again.
Palette::Row resource_row(const Resource& r, Palette::Row::Kind kind) {
  Palette::Row row;
  row.kind = kind;
  row.title = r.label;
  row.detail = kind_words(r.kind);
  row.address = r.address;
  return row;
}

}  // namespace

// The input is a single line, so Up and Down stay free for moving the highlight in `handle_key`.
Palette::Palette() {
  input_.set_line_mode(LineMode::Single);
  input_.set_text_style(TextStyle{16});
}

Palette::~Palette() = default;

const Resource* Palette::current_resource() const {
  // The innermost entered resource, or null while the search list is shown.
  return stack_.empty() ? nullptr : &stack_.back().resource;
}

void Palette::open(action_host::ActionHostTarget& target) {
  // Reopening would discard the drill-down stack and pending action, so it is ignored while open.
  if (is_open()) return;
  mode_ = Mode::Search;
  stack_.clear();
  pending_action_.reset();
  status_.clear();
  input_.set_text("");
  input_.set_placeholder(palette_text("palette-search-placeholder"));
  input_.set_focused(true);
  // The text was just cleared, so this lists the target's top-level resources.
  run_query(target);
}

void Palette::close() {
  mode_ = Mode::Closed;
  input_.set_focused(false);
  input_.set_text("");
  rows_.clear();
  search_rows_.clear();
  stack_.clear();
  highlight_.reset();
  pending_action_.reset();
  status_.clear();
}

// Swaps in a new list and picks a valid highlight. A missing highlight means row 0, and an
// out-of-range one is clamped: with 3 rows a highlight of 7 becomes 2. An empty list has no
// highlight. Scrolling restarts at the top and then moves just far enough to show the highlight.
void Palette::set_rows(std::vector<Row> rows, std::optional<std::size_t> highlight) {
  rows_ = std::move(rows);
  highlight_ = rows_.empty() ? std::nullopt : std::optional<std::size_t>(highlight.value_or(0));
  if (highlight_ && *highlight_ >= rows_.size()) highlight_ = rows_.size() - 1;
  first_visible_ = 0;
  keep_in_view();
}

void Palette::run_query(action_host::ActionHostTarget& target) {
  status_.clear();
  // Cleared on every query so the "indexing" empty-list text only shows when the current provider
  // reports no catalogue.
  indexing_ = false;
  std::vector<Row> rows;
  const std::string& q = input_.text();
  if (is_whitespace_only(q)) {
    for (const auto& r : target.resources()) rows.push_back(resource_row(r, Row::Kind::Resource));
    set_rows(std::move(rows), 0);
    return;
  }
  // With no search provider a non-blank query yields an empty list, and the "no results" text is
  // drawn.
  if (auto provider = target.search_provider()) {
    // Remembered so `draw` can tell the user the catalogue is still being built rather than that
    // nothing matched.
    indexing_ = !provider->has_catalog();
    for (auto& hit : provider->query(q, kMaxHits)) {
      Row row;
      row.kind = Row::Kind::Hit;
      row.title = std::move(hit.title);
      row.detail = hit.detail.value_or(std::string());
      row.section = std::move(hit.section);
      // The hit's resource comes from decoding its action address; if that fails the address stays
      // empty, so Tab or → on the row reports that the resource does not exist.
      const auto address = zarn_actions::ActionAddress::decode(hit.action);
      row.address = address ? address->resource : std::string();
      row.action = std::move(hit.action);
      rows.push_back(std::move(row));
    }
  }
  set_rows(std::move(rows), 0);
}

// Lists the resource's actions first, then its children as drillable rows. Precondition: `stack_`
// is not empty, since the highlight to restore is read from its top level.
void Palette::show_resource(Resource resource) {
  mode_ = Mode::Actions;
  std::vector<Row> rows;
  for (const auto& a : resource.actions) {
    Row row;
    row.kind = Row::Kind::Action;
    row.title = a.label;
    row.action = a.id;
    row.destructive = a.is_destructive;
    row.takes_value = a.parameter.has_value();
    rows.push_back(std::move(row));
  }
  for (const auto& c : resource.children) rows.push_back(resource_row(c, Row::Kind::Child));
  const std::optional<std::size_t> highlight = stack_.back().highlight;
  set_rows(std::move(rows), highlight);
}

void Palette::enter_resource(const Row& row, action_host::ActionHostTarget& target) {
  // The resource is fetched again by address, so a row that has become stale fails with the
  // no-such-resource status and the mode does not change.
  auto resource = target.resource(row.address);
  if (!resource) {
    status_ = std::string(action_host::kNoSuchResource);
    return;
  }
  status_.clear();
  // Leaving Search saves the query, rows and highlight that `back` restores without rerunning the
  // query. Going one level deeper saves the highlight on the current level instead.
  if (mode_ == Mode::Search) {
    saved_query_ = input_.text();
    search_rows_ = rows_;
    search_highlight_ = highlight_;
  } else if (!stack_.empty()) {
    stack_.back().highlight = highlight_;
  }
  // The new level starts with no highlight, so `set_rows` highlights its first row.
  stack_.push_back(Level{std::move(*resource), std::nullopt});
  show_resource(stack_.back().resource);
}

const zarn_actions::ActionSpec* Palette::pending_spec() const {
  // The pending action is kept by id and looked up again in the innermost resource; null when
  // nothing is pending or no resource is entered.
  if (!pending_action_ || stack_.empty()) return nullptr;
  return stack_.back().resource.find_action(*pending_action_);
}

// The input is reused for the parameter value, so it is emptied and given the parameter's
// placeholder.
void Palette::edit_value(std::string placeholder) {
  input_.set_text("");
  input_.set_placeholder(placeholder);
  input_.set_focused(true);
}

void Palette::run_action(const zarn_actions::ActionSpec& spec, const ActionArgs& args,
                         action_host::ActionHostTarget& target) {
  auto done = action_host::invoke_spec(target, spec, args);
  // A successful action ends the palette session; on failure the error is shown in the footer and
  // the palette stays open.
  if (done) {
    close();
    return;
  }
  status_ = done.error();
  if (mode_ == Mode::Confirm) back();  // the error shows over the resource's actions
}

// Acts on the current mode. In Value and Confirm it ignores `index` and submits the typed value or
// the focused button; otherwise it activates the row at `index`.
void Palette::choose(std::size_t index, action_host::ActionHostTarget& target) {
  if (mode_ == Mode::Value) {
    const auto* spec = pending_spec();
    if (spec == nullptr) return back();
    // The typed text is stored before any confirmation because the Confirm step no longer reads
    // the input.
    pending_value_ = input_.text();
    if (spec->is_destructive) {
      mode_ = Mode::Confirm;
      // Confirmation always starts with Cancel focused, so pressing Enter twice does not run a
      // destructive action by accident.
      confirm_on_cancel_ = true;
      return;
    }
    return run_action(*spec, ActionArgs().set("value", pending_value_), target);
  }
  if (mode_ == Mode::Confirm) {
    const auto* spec = pending_spec();
    // Cancel, or an action that has disappeared from the resource, returns to the action list
    // without running anything.
    if (confirm_on_cancel_ || spec == nullptr) return back();
    return run_action(*spec, ActionArgs().set("value", pending_value_), target);
  }
  // Indices past the list are ignored; Enter on an empty list arrives here as 0.
  if (index >= rows_.size()) return;
  highlight_ = index;
  // Copied so the row's fields remain valid while `enter_resource` and `run_action` replace
  // `rows_`.
  const Row row = rows_[index];
  switch (row.kind) {
    case Row::Kind::Hit: {
      auto provider = target.search_provider();
      // A hit is acted on through the resource the provider resolves for it, by running that
      // resource's "open" action. If there is none, the status reports a missing resource.
      auto resource = provider ? provider->resolve_hit(row.action) : std::nullopt;
      const auto* open = resource ? resource->find_action("open") : nullptr;
      if (open == nullptr) {
        status_ = std::string(action_host::kNoSuchResource);
        return;
      }
      return run_action(*open, {}, target);
    }
    case Row::Kind::Resource: {
      auto resource = target.resource(row.address);
      // A top-level resource that can be opened is opened directly; otherwise Enter lists its
      // actions and children instead.
      const auto* open = resource ? resource->find_action("open") : nullptr;
      if (open != nullptr) return run_action(*open, {}, target);
      return enter_resource(row, target);
    }
    case Row::Kind::Child:
      return enter_resource(row, target);
    case Row::Kind::Action: {
      if (stack_.empty()) return;
      const auto* spec = stack_.back().resource.find_action(row.action);
      if (spec == nullptr) return;
      status_.clear();
      // Saved so that `back` from Value or Confirm, which calls `show_resource`, highlights this
      // same action again.
      stack_.back().highlight = highlight_;
      pending_action_ = spec->id;
      pending_value_.clear();
      // A parameter takes priority over confirmation; a destructive action with a parameter is
      // confirmed only after its value is entered.
      if (spec->parameter) {
        mode_ = Mode::Value;
        edit_value(spec->parameter->placeholder);
        return;
      }
      if (spec->is_destructive) {
        mode_ = Mode::Confirm;
        confirm_on_cancel_ = true;
        return;
      }
      return run_action(*spec, {}, target);
    }
  }
}

// Steps one level out. Value and Confirm return to the resource's action list. Actions pops a
// level, and popping the last one restores the saved search. Search and Closed have nothing to go
// back to.
void Palette::back() {
  switch (mode_) {
    case Mode::Value:
    case Mode::Confirm:
      pending_action_.reset();
      input_.set_text(saved_query_);
      input_.set_placeholder(palette_text("palette-search-placeholder"));
      if (!stack_.empty()) show_resource(stack_.back().resource);
      return;
    case Mode::Actions:
      // Only reachable with a non-empty stack, since Actions is entered by pushing a level.
      stack_.pop_back();
      if (!stack_.empty()) {
        show_resource(stack_.back().resource);
        return;
      }
      mode_ = Mode::Search;
      input_.set_text(saved_query_);
      // The cursor goes to the end of the restored query so that typing continues it and → can
      // enter the highlighted row again.
      input_.set_cursor_pos(saved_query_.size());
      // The saved rows are restored as they were, with their highlight, instead of rerunning the
      // query. The vector is then cleared to leave it empty after the move.
      set_rows(std::move(search_rows_), search_highlight_);
      search_rows_.clear();
      return;
    case Mode::Search:
    case Mode::Closed:
      return;
  }
}

// Moves the highlight by `step` rows. Steps of ±1 wrap around the list; any larger step, such as a
// page, stops at the first or last row. With no highlight, counting starts from row 0.
void Palette::move_highlight(int step) {
  if (rows_.empty()) return;
  const auto n = static_cast<long>(rows_.size());
  long at = highlight_ ? static_cast<long>(*highlight_) : 0;
  if (step == 1 || step == -1) {
    // The extra `+ n` keeps the result non-negative: with 5 rows, moving up from 0 gives ((−1 % 5)
    // + 5) % 5 = 4.
    at = ((at + step) % n + n) % n;  // single steps wrap
  } else {
    at = std::clamp<long>(at + step, 0, n - 1);
  }
  highlight_ = static_cast<std::size_t>(at);
  keep_in_view();
}

// Scrolls the least amount that shows the highlight within `kVisibleRows` rows. With 9 visible
// rows, a highlight of 12 and a top of 0, the top becomes 12 + 1 − 9 = 4, showing rows 4 to 12.
void Palette::keep_in_view() {
  if (!highlight_) return;
  if (*highlight_ < first_visible_) first_visible_ = *highlight_;
  if (*highlight_ >= first_visible_ + kVisibleRows) first_visible_ = *highlight_ + 1 - kVisibleRows;
}

bool Palette::handle_key(const KeyEvent& key, const Event& event, EventCtx& ctx,
                         action_host::ActionHostTarget& target) {
  // Releases and repeats are swallowed without effect, so the application under the palette never
  // sees them.
  if (key.state != KeyState::Pressed) return true;
  // Only Search and Value show the text field, so keys the palette does not bind reach the input
  // only in those modes.
  const bool editing = mode_ == Mode::Search || mode_ == Mode::Value;
  switch (key.key) {
    case Key::Escape:
      // Escape closes from the lists but only steps back from Value and Confirm, so it drops just
      // the half-finished action.
      if (mode_ == Mode::Search || mode_ == Mode::Actions) {
        close();
      } else {
        back();
      }
      return true;
    case Key::Enter:
      // With no highlight Enter acts on row 0, which `choose` ignores if the list is empty.
      choose(highlight_.value_or(0), target);
      return true;
    case Key::Up:
    case Key::Down:
      // In Confirm, Up and Down switch between the two buttons. In Value there is no visible list
      // to move through.
      if (mode_ == Mode::Confirm) {
        confirm_on_cancel_ = !confirm_on_cancel_;
      } else if (mode_ != Mode::Value) {
        move_highlight(key.key == Key::Up ? -1 : 1);
      }
      return true;
    case Key::PageUp:
    case Key::PageDown:
      move_highlight((key.key == Key::PageUp ? -1 : 1) * static_cast<int>(kVisibleRows));
      return true;
    case Key::Tab:
      if (mode_ == Mode::Confirm) {
        confirm_on_cancel_ = !confirm_on_cancel_;
      } else if (key.mods.shift) {
        if (mode_ == Mode::Actions) back();
      } else if (highlight_ && (mode_ == Mode::Search || mode_ == Mode::Actions) &&
                 rows_[*highlight_].kind != Row::Kind::Action) {
        enter_resource(rows_[*highlight_], target);
      }
      return true;
    case Key::Right:
    case Key::Left: {
      const bool right = key.key == Key::Right;
      if (mode_ == Mode::Confirm) {
        // ← focuses Cancel and → focuses the confirm button, matching their left and right
        // placement in `draw`.
        confirm_on_cancel_ = !right;
        return true;
      }
      if (mode_ == Mode::Actions) {
        if (!right) {
          back();
        } else if (highlight_ && rows_[*highlight_].kind == Row::Kind::Child) {
          enter_resource(rows_[*highlight_], target);
        }
        return true;
      }
      // In the search field → at the end of the text lists the highlighted resource.
      if (mode_ == Mode::Search && right && !input_.has_selection() &&
          input_.cursor_pos() == input_.text().size() && highlight_) {
        enter_resource(rows_[*highlight_], target);
        return true;
      }
      // Arrows left unhandled fall through to the text field below.
      break;
    }
    case Key::Backspace:
      // In the action list there is no text to erase, so Backspace steps back a level.
      if (mode_ == Mode::Actions) {
        back();
        return true;
      }
      break;
    default:
      break;
  }
  // Every key is taken while open, even ones with no effect, so shortcuts of the application
  // underneath do not fire.
  if (!editing) return true;
  const std::string before = input_.text();
  input_.handle_event(event, ctx);
  // Only a real change of the query reruns the search, so cursor moves and selection keep the
  // current list and highlight.
  if (mode_ == Mode::Search && input_.text() != before) run_query(target);
  (void)input_.take_dirty();
  (void)input_.take_submit();
  return true;
}

bool Palette::handle_event(const Event& event, EventCtx& ctx,
                           action_host::ActionHostTarget& target) {
  if (!is_open()) return false;
  // Positions arrive in physical units and are divided by the text scale, never by less than 1, to
  // match the logical layout `draw` recorded.
  const double scale = std::max(1.0, ctx.text_scale());
  bool taken = true;
  if (const auto* key = std::get_if<KeyEvent>(&event)) {
    taken = handle_key(*key, event, ctx, target);
  } else if (std::holds_alternative<TextEvent>(event) ||
             std::holds_alternative<CompositionEvent>(event)) {
    if (mode_ == Mode::Search || mode_ == Mode::Value) {
      const std::string before = input_.text();
      input_.handle_event(event, ctx);
      if (mode_ == Mode::Search && input_.text() != before) run_query(target);
      (void)input_.take_dirty();
    }
  } else if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
    const Point p{move->pos.x / scale, move->pos.y / scale};
    // The highlight follows the pointer over the list, though only the card claims the move.
    if (auto row = row_at(p)) highlight_ = row;
    taken = card_.contains(p);
    if (taken) input_.handle_event(event, ctx);
  } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
    const Point p{button->pos.x / scale, button->pos.y / scale};
    // A press outside the card dismisses the palette and is still consumed, so the click does not
    // also reach what lies beneath.
    if (!card_.contains(p)) {
      if (button->state == ButtonState::Pressed) close();
    } else if (button->button == MouseButton::Left && button->state == ButtonState::Pressed) {
      // A click on either Confirm button sets the choice and then submits it through `choose`,
      // exactly as Enter does.
      if (mode_ == Mode::Confirm && (cancel_rect_.contains(p) || confirm_rect_.contains(p))) {
        confirm_on_cancel_ = cancel_rect_.contains(p);
        choose(0, target);
      } else if (auto row = row_at(p)) {
        choose(*row, target);
      } else if (input_rect_.contains(p)) {
        input_.handle_event(event, ctx);
      }
    } else {
      // Releases and other buttons inside the card go to the input so that text selection drags
      // can finish.
      input_.handle_event(event, ctx);
    }
  } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
    // Each wheel unit scrolls three rows, clamped so the last page stays full. The size check
    // keeps `rows_.size() - kVisibleRows` from wrapping below zero.
    if (rows_.size() > kVisibleRows) {
      const long top = static_cast<long>(first_visible_) - static_cast<long>(wheel->dy * 3);
      first_visible_ = static_cast<std::size_t>(
          std::clamp<long>(top, 0, static_cast<long>(rows_.size() - kVisibleRows)));
    }
  } else {
    taken = false;
  }
  if (taken) {
    ctx.set_handled();
    ctx.request_redraw();
  }
  return taken;
}

bool Palette::perform_semantic_action(std::string_view id, const SemanticAction& action,
                                      action_host::ActionHostTarget& target) {
  if (!is_open()) return false;
  // Checks run from the most specific id to the general one. The dialog node accepts only Dismiss.
  if (id == kNodeId) {
    if (action.kind != SemanticActionKind::Dismiss) return false;
    close();
    return true;
  }
  if (id == kInputId) {
    // A value can be set only while the field is shown. Setting it in Search reruns the query just
    // as typing would.
    if (action.kind != SemanticActionKind::SetValue || mode_ == Mode::Actions ||
        mode_ == Mode::Confirm) {
      return false;
    }
    input_.set_text(action.text);
    input_.set_cursor_pos(input_.text().size());
    if (mode_ == Mode::Search) run_query(target);
    return true;
  }
  // The button ids mean something only in Confirm. In other modes they fail the item-prefix check
  // below and are refused.
  if ((id == kCancelId || id == kConfirmId) && mode_ == Mode::Confirm) {
    if (action.kind != SemanticActionKind::Activate) return false;
    confirm_on_cancel_ = id == kCancelId;
    choose(0, target);
    return true;
  }
  if (!id.starts_with(kItemIdPrefix) || mode_ == Mode::Value || mode_ == Mode::Confirm) {
    return false;
  }
  // The row index follows the prefix in decimal: "palette:item:12" selects row 12. An empty
  // suffix, trailing characters or an index past the list are all refused.
  const std::string_view digits = id.substr(kItemIdPrefix.size());
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      index >= rows_.size()) {
    return false;
  }
  if (action.kind == SemanticActionKind::Focus) {
    // Focus moves the highlight and scrolls to it without activating the row.
    highlight_ = index;
    keep_in_view();
    return true;
  }
  if (action.kind != SemanticActionKind::Activate) return false;
  choose(index, target);
  return true;
}

// Maps a logical point to a row index using the last draw's row rectangles, offset by the scroll
// position. Only the list modes have rows.
std::optional<std::size_t> Palette::row_at(Point p) const {
  if (mode_ != Mode::Search && mode_ != Mode::Actions) return std::nullopt;
  for (std::size_t i = 0; i < row_rects_.size(); ++i) {
    if (row_rects_[i].contains(p)) return first_visible_ + i;
  }
  return std::nullopt;
}

std::string Palette::hint() const {
  // Footer text for the current mode; `draw` shows it whenever there is no error to show.
  switch (mode_) {
    case Mode::Actions:
      return palette_text("palette-hint-actions");
    case Mode::Value:
      return palette_text("palette-hint-value");
    case Mode::Confirm:
      return palette_text("palette-hint-confirm");
    case Mode::Search:
    case Mode::Closed:
      break;
  }
  return palette_text("palette-hint-search");
}

void Palette::draw(Painter& painter, const Rect& bounds, const Theme& theme) {
  // Cleared before the closed check so that no stale row rectangles are hit-tested after the
  // palette closes.
  row_rects_.clear();
  if (!is_open()) return;
  // The card is centred, at most 640 wide and at least 1 wide. It sits 12% down the bounds but
  // never closer than `kPad` to the top. For 1000×800 bounds this gives x0 = 180 and y0 = 96
  // relative to the bounds.
  const double width = std::min(kMaxWidth, std::max(1.0, bounds.width() - 2 * kPad));
  const double x0 = bounds.x0 + (bounds.width() - width) / 2;
  const double y0 = bounds.y0 + std::max(kPad, bounds.height() * 0.12);
  const bool listing = mode_ == Mode::Search || mode_ == Mode::Actions;
  const std::size_t shown =
      listing ? std::min(kVisibleRows, rows_.size() - std::min(rows_.size(), first_visible_)) : 0;
  // The body is two row heights in Confirm, and in the lists at least one row tall so the "no
  // results" or "indexing" line has room. Nine rows give a card of 52 + 396 + 32 = 480.
  const double body = mode_ == Mode::Confirm
                          ? 2 * kRowHeight
                          : (listing ? std::max<double>(1, shown) * kRowHeight : 0);
  card_ = Rect::from_xywh(x0, y0, width, kHeaderHeight + body + kFooterHeight);
  const double max_bottom = bounds.y1 - kPad;
  // A card taller than the space left is cut at the bottom margin but keeps at least its header.
  // Rows that would fall into the footer are then skipped in the loop below.
  if (card_.y1 > max_bottom) card_.y1 = std::max(card_.y0 + kHeaderHeight, max_bottom);

  surfaces::CardStyle style;
  style.elevation = surfaces::Elevation::Overlay;
  surfaces::card(painter, card_, theme, style);
  // Everything after this is clipped to the card's rounded shape until the matching `pop_clip` at
  // the end.
  painter.push_clip(card_, theme.corner_radius);

  TextStyle title{theme.body_size + 1, FontWeight::Medium, theme.text_strong};
  TextStyle muted{theme.small_size, FontWeight::Regular, theme.text_muted};
  const auto one_line = [](double w) {
    TextLayoutOptions o;
    o.wrap_width = std::max(1.0, w);
    o.max_lines = 1;
    o.ellipsize = Ellipsize::End;
    return o;
  };

  // Header: the search field, the resource being looked at, or the value being asked for.
  const Rect header = Rect::from_xywh(card_.x0, card_.y0, width, kHeaderHeight);
  // Recorded even when the field is not drawn, because pointer presses and the accessibility field
  // read this rectangle.
  input_rect_ = Rect{header.x0 + kPad, header.y0 + 10, header.x1 - kPad, header.y1 - 10};
  if (mode_ == Mode::Actions && !stack_.empty()) {
    const Resource& r = stack_.back().resource;
    const double line = painter.text().line_height(title);
    const Size drawn =
        painter.draw_text(r.label, {input_rect_.x0, header.y0 + (kHeaderHeight - line) / 2}, title,
                          one_line(width * 0.7));
    painter.draw_text(kind_words(r.kind),
                      {input_rect_.x0 + drawn.width + 10,
                       header.y0 + (kHeaderHeight - painter.text().line_height(muted)) / 2},
                      muted, one_line(std::max(1.0, width - drawn.width - 3 * kPad)));
  } else if (mode_ == Mode::Confirm) {
    const double line = painter.text().line_height(title);
    painter.draw_text(palette_text("palette-confirm-title"),
                      {input_rect_.x0, header.y0 + (kHeaderHeight - line) / 2}, title,
                      one_line(width - 2 * kPad));
  } else {
    if (mode_ == Mode::Value) {
      if (const auto* spec = pending_spec(); spec && spec->parameter) {
        const Size label = painter.draw_text(
            spec->parameter->label,
            {input_rect_.x0, header.y0 + (kHeaderHeight - painter.text().line_height(muted)) / 2},
            muted, one_line(width * 0.3));
        // In Value the parameter's label, up to 30% of the width, sits before the field, and the
        // field shrinks to start after it.
        input_rect_.x0 += label.width + 12;
      }
    }
    input_.draw(painter, input_rect_, theme);
  }
  surfaces::separator(painter, {card_.x0, header.y1}, width, theme);

  double y = header.y1;
  if (mode_ == Mode::Confirm) {
    const auto* spec = pending_spec();
    // Names the action and the resource it will act on, joined by a middle dot.
    const std::string what = (spec ? spec->label : std::string()) + " \u00B7 " +
                             (stack_.empty() ? std::string() : stack_.back().resource.label);
    painter.draw_text(what, {card_.x0 + kPad, y + 10}, title, one_line(width - 2 * kPad));
    painter.draw_text(palette_text("palette-confirm-note"), {card_.x0 + kPad, y + 34}, muted,
                      one_line(width - 2 * kPad));
    // The two buttons are equal width, at most 200 each, with the confirm button at the right edge
    // and Cancel 12 units to its left. At width 640 each is 200 wide.
    const double bw = std::min(200.0, (width - 3 * kPad) / 2);
    confirm_rect_ = Rect::from_xywh(card_.x1 - kPad - bw, y + kRowHeight + 8, bw, kRowHeight - 16);
    cancel_rect_ =
        Rect::from_xywh(confirm_rect_.x0 - 12 - bw, confirm_rect_.y0, bw, confirm_rect_.height());
    const auto button = [&](const Rect& r, const std::string& label, bool danger, bool focused) {
      painter.fill_rounded_rect(
          r, 8, danger ? theme.danger.with_alpha(focused ? 0.9 : 0.25) : theme.surface_raised);
      if (focused) painter.stroke_rounded_rect(r.inset(-2), 10, theme.focus, 2);
      TextStyle t{theme.body_size, FontWeight::Medium,
                  danger && focused ? theme.accent_text : theme.text_strong};
      TextLayoutOptions o = one_line(r.width() - 12);
      o.align = TextAlign::Center;
      painter.draw_text(label, {r.x0 + 6, r.y0 + (r.height() - painter.text().line_height(t)) / 2},
                        t, o);
    };
    button(cancel_rect_, palette_text("palette-cancel"), false, confirm_on_cancel_);
    button(confirm_rect_, spec ? spec->label : std::string(), true, !confirm_on_cancel_);
    y += 2 * kRowHeight;
  } else if (listing) {
    // Outside Confirm the button rectangles are emptied so the last confirmation's geometry does
    // not linger.
    cancel_rect_ = confirm_rect_ = Rect{};
    if (rows_.empty()) {
      const std::string empty =
          indexing_ ? palette_text("palette-indexing") : palette_text("palette-no-results");
      painter.draw_text(empty,
                        {card_.x0 + kPad, y + (kRowHeight - painter.text().line_height(muted)) / 2},
                        muted, one_line(width - 2 * kPad));
    }
    for (std::size_t i = 0; i < shown; ++i) {
      // Row indices are offset by the scroll position; `row_rects_[i]` lines up with row
      // `first_visible_ + i`, as `row_at` expects.
      Row& row = rows_[first_visible_ + i];
      const Rect r = Rect::from_xywh(card_.x0, y + i * kRowHeight, width, kRowHeight);
      // Stops once a row would start in the footer, so `row_rects_` holds only the rows actually
      // laid out, which can be fewer than `shown`.
      if (r.y0 >= card_.y1 - kFooterHeight) break;
      row_rects_.push_back(r);
      if (highlight_ == first_visible_ + i) {
        painter.fill_rounded_rect(r.inset(4), 8,
                                  (row.destructive ? theme.danger : theme.accent).with_alpha(0.18));
      }
      TextStyle t = title;
      t.color = row.destructive ? theme.danger : theme.text_strong;
      std::string text = row.title;
      // The ellipsis and the child marker are added after the title, so the match offsets, which
      // refer to the title, still line up.
      if (row.takes_value) text += "\u2026";
      if (row.kind == Row::Kind::Child) text += "  \u203A";
      const double section_w =
          row.section.empty() ? 0 : painter.text().measure(row.section, muted).width + kPad;
      const double text_y = r.y0 + (kRowHeight - painter.text().line_height(t)) / 2;
      const double avail = width - 2 * kPad - section_w;
      // The matched parts of a hit's title are marked.
      std::vector<TextSpan> spans;
      if (row.kind == Row::Kind::Hit && mode_ == Mode::Search) {
        // Match ranges are computed once per row and cached on the row. Each query builds new
        // rows, so the cache always matches the current query text.
        if (!row.marks) row.marks = search::provider::match_ranges(row.title, input_.text());
        for (const auto& [a, b] : *row.marks) {
          TextSpan span;
          span.start = a;
          span.end = b;
          span.weight = FontWeight::Bold;
          span.background = theme.accent.with_alpha(0.3);
          spans.push_back(span);
        }
      }
      const Size drawn =
          painter.text().draw_rich(painter, text, spans, {r.x0 + kPad, text_y}, t,
                                   one_line(avail * (row.detail.empty() ? 1.0 : 0.6)));
      if (!row.detail.empty()) {
        painter.draw_text(row.detail,
                          {r.x0 + kPad + drawn.width + 10,
                           r.y0 + (kRowHeight - painter.text().line_height(muted)) / 2},
                          muted, one_line(std::max(1.0, avail - drawn.width - 10)));
      }
      if (!row.section.empty()) {
        painter.draw_text(
            row.section,
            {r.x1 - section_w, r.y0 + (kRowHeight - painter.text().line_height(muted)) / 2}, muted,
            one_line(section_w));
      }
    }
    y += std::max<double>(1, shown) * kRowHeight;
  }

  // Footer: the last error, or what the keys do.
  const Rect footer{card_.x0, card_.y1 - kFooterHeight, card_.x1, card_.y1};
  surfaces::separator(painter, {footer.x0, footer.y0}, width, theme);
  TextStyle foot = muted;
  // An error replaces the key hint and is drawn in the danger colour until the next query or
  // action clears it.
  if (!status_.empty()) foot.color = theme.danger;
  painter.draw_text(
      status_.empty() ? hint() : status_,
      {footer.x0 + kPad, footer.y0 + (kFooterHeight - painter.text().line_height(foot)) / 2}, foot,
      one_line(width - 2 * kPad));
  painter.pop_clip();
}

AccessNode Palette::accessibility() const {
  AccessNode node;
  // A closed palette yields an empty node.
  if (!is_open()) return node;
  node.id = std::string(kNodeId);
  node.label = palette_text("palette-title");
  node.role = AccessRole::Dialog;
  node.rect = card_;
  if (mode_ == Mode::Search || mode_ == Mode::Value) {
    std::string label = palette_text("palette-search-label");
    if (const auto* spec = pending_spec(); mode_ == Mode::Value && spec && spec->parameter) {
      label = spec->parameter->label;
    }
    AccessNode field = input_.access_node(std::string(kInputId), label);
    field.rect = input_rect_;
    // The field is always reported focused, since typing in Search and Value always goes to it.
    field.focused = true;
    node.children.push_back(std::move(field));
  } else if (!stack_.empty()) {
    AccessNode heading;
    heading.id = "palette:heading";
    heading.role = AccessRole::Heading;
    heading.label = stack_.back().resource.label;
    node.children.push_back(std::move(heading));
  }
  if (mode_ == Mode::Search || mode_ == Mode::Actions) {
    AccessNode list;
    list.id = std::string(kListId);
    list.label = palette_text("palette-results");
    list.role = AccessRole::List;
    // Every row is listed, including ones scrolled out of view. Only the rows laid out in the last
    // draw get a rectangle; the first check keeps the subtraction from wrapping.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      AccessNode item;
      item.id = std::string(kItemIdPrefix) + std::to_string(i);
      item.label = row.title + (row.takes_value ? "\u2026" : "");
      item.description = row.detail;
      item.role = AccessRole::ListItem;
      item.selected = highlight_ == i;
      item.tag = row.destructive ? "destructive" : "";
      if (i >= first_visible_ && i - first_visible_ < row_rects_.size()) {
        item.rect = row_rects_[i - first_visible_];
      }
      list.children.push_back(std::move(item));
    }
    node.children.push_back(std::move(list));
  }
  if (mode_ == Mode::Confirm) {
    const auto* spec = pending_spec();
    for (const bool cancel : {true, false}) {
      AccessNode b;
      b.id = std::string(cancel ? kCancelId : kConfirmId);
      b.label = cancel ? palette_text("palette-cancel") : (spec ? spec->label : std::string());
      b.role = AccessRole::Button;
      b.rect = cancel ? cancel_rect_ : confirm_rect_;
      // Focus follows `confirm_on_cancel_`, so assistive tools announce the same button that Enter
      // would choose.
      b.focused = cancel == confirm_on_cancel_;
      b.tag = cancel ? "" : "destructive";
      node.children.push_back(std::move(b));
    }
  }
  if (!status_.empty()) {
    AccessNode status;
    // The last error is exposed as its own label node so it can be read without the footer.
    status.id = std::string(kStatusId);
    status.label = status_;
    status.role = AccessRole::Label;
    node.children.push_back(std::move(status));
  }
  return node;
}

}  // namespace zarn_ui
