/*
 * Paints the conversation pane: the heading with the channel name and its people and call chips,
 * the scrolled message list with its day label, the jump-to-latest pill and the main composer, and
 * registers hit regions for the clickable parts. draw_conversation turns the model's messages into
 * top-level rows, folding replies into thread summaries. It keeps those rows in a RowsMemo that is
 * reused while the model generation and message storage match, or extended by append_rows when
 * messages were only added at the end. Row heights come from a per-message cache checked against
 * row_key. Unknown heights are estimated; visible and nearby rows are then measured over up to
 * four passes, with resolve_scroll re-run so the view holds still as heights settle. The small
 * public helpers supply grouping, mention filtering, labels and colour contrast.
 */
#include "views/conversation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "document/day_label.h"
#include "views/conversation_detail.h"
#include "views/people.h"
#include "views/sidebar.h"

namespace chat::views {

namespace {

using zarn_ui::Color;
using zarn_ui::Rect;
using zarn_ui::Size;
using zarn_ui::TextLayoutOptions;
using zarn_ui::TextStyle;
namespace detail = conversation_detail;

// This is also where the first row starts, because lay_out begins `y` at kDayBand.
constexpr double kDayBand = 36;    // the day label's band at the top of the content
constexpr double kBottomPad = 14;  // below the newest message
constexpr double kRowGap = 4;
constexpr double kListGap = 6;  // between the list and the composer
// Rows measured per frame beyond the visible ones, nearest first, within a list height.
constexpr std::size_t kNearbyRows = 32;
constexpr std::string_view kFallbackWorkspace = "Zarn workspace";
constexpr std::string_view kJumpLabel = "↓ Jump to latest";

// True for UTF-8 continuation bytes (10xxxxxx); any other byte offset starts a code point.
// Example: 0xA9 & 0xC0 == 0x80, so 0xA9 is a continuation byte.
bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A zero or negative scale is treated as 1.
double channel_scale(double s) {
  return s > 0 ? s : 1;
}

// Linear search by id. Returns null when no channel is selected or when the selected id is not
// among the model's channels; callers then draw only the heading.
const document::Channel* current_channel(const document::ReadModel& model) {
  if (model.current_channel.empty()) return nullptr;
  for (const auto& c : model.channels) {
    if (c.id == model.current_channel) return &c;
  }
  return nullptr;
}

// Uses the first workspace with this id. A blank name stops the search there and falls back to
// kFallbackWorkspace, as an unknown id does.
std::string workspace_name(const document::ReadModel& model, std::string_view id) {
  for (const auto& w : model.workspaces) {
    if (w.id == id) {
      std::string name = trimmed(w.name);
      if (!name.empty()) return name;
      break;
    }
  }
  return std::string(kFallbackWorkspace);
}

// A chip with centred text; returns its rectangle.
Rect heading_chip(ViewFrame& frame, double right, double cy, std::string_view label, Color fill,
                  Color outline, Color ink) {
  const TextStyle style{13, zarn_ui::FontWeight::Semibold, ink};
  const Size sz = frame.text().measure(label, style);
  // The chip is the text width plus 12 px of padding on each side and 32 px tall, right-aligned at
  // `right` and centred on `cy`. Example: a 60 px label at right = 500 spans x 416..500.
  const Rect r{right - sz.width - 24, cy - 16, right, cy + 16};
  frame.painter.fill_rounded_rect(r, 10, fill);
  // An outline with zero alpha draws no stroke.
  if (outline.a > 0) frame.painter.stroke_rounded_rect(r, 10, outline, 1);
  frame.painter.draw_text(label, {r.x0 + 12, cy - sz.height / 2}, style);
  return r;
}

// Always paints the background, the nav toggle and the bottom rule. With a channel, it then works
// from right to left: chips, then prefix, name and subtitle. `limit` is the right edge the text
// may reach.
void draw_heading(ViewFrame& frame, const Rect& heading, const document::Channel* channel) {
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const auto& st = frame.state;
  const auto& panes = st.shell.layout.panes;
  p.fill_rect(heading, theme.surface_base);
  draw_nav_toggle(frame, heading);
  p.line({heading.x0, heading.y1 - 0.5}, {heading.x1, heading.y1 - 0.5}, theme.edge, 1);
  if (!channel) return;

  const double cy = heading.center().y;
  double limit = heading.x1 - 12;

  // The people and call chips appear only when the signed-in user (is_self) is in the model's
  // people list. Otherwise the text may run to 12 px from the heading's right edge.
  const bool listed = std::any_of(frame.model.people.begin(), frame.model.people.end(),
                                  [&](const auto& person) { return st.shell.is_self(person.id); });
  if (listed) {
    const Rect people =
        heading_chip(frame, heading.x1 - 16, cy, "👥 " + std::to_string(frame.model.people.size()),
                     theme.surface_raised, theme.edge, theme.text_strong);
    frame.add_region(people, ControlId::of(ControlKind::ToggleRightFlap));
    const bool in_call = st.call.in_call;
    // The call chip sits 8 px left of the people chip and gets a tinted fill and outline while a
    // call is active.
    const Rect call =
        heading_chip(frame, people.x0 - 8, cy, in_call ? "● In call" : "📹 Call",
                     in_call ? theme.success.with_alpha(0.24) : theme.surface_raised,
                     in_call ? theme.success.with_alpha(0.6) : theme.edge, theme.text_strong);
    frame.add_region(call, ControlId::of(ControlKind::StartCall));
    limit = call.x0 - 12;
  }

  // The text starts at the layout's heading_content_x when that lies inside the heading. Otherwise
  // it starts at a fixed inset: 18 px when the left pane is docked, 54 px when it is not.
  const double x = panes.heading_content_x > heading.x0
                       ? panes.heading_content_x
                       : heading.x0 + (panes.left_docked ? 18 : 54);
  const TextStyle prefix_style{18, zarn_ui::FontWeight::Regular, theme.text_faint};
  const std::string_view prefix = channel->voice ? "🔊" : "#";
  const Size ps = frame.text().measure(prefix, prefix_style);
  p.draw_text(prefix, {x, cy - ps.height / 2}, prefix_style);

  // The name starts a fixed 22 px after the prefix, whatever the prefix's measured width. It is
  // skipped when fewer than 8 px remain before `limit`.
  const double name_x = x + 22;
  if (limit - name_x < 8) return;
  const TextStyle name_style{17, zarn_ui::FontWeight::Bold, theme.text_strong};
  const auto name_opts = one_line(limit - name_x);
  const Size ns = frame.text().measure(channel->name, name_style, name_opts);
  p.draw_text(channel->name, {name_x, cy - ns.height / 2}, name_style, name_opts);

  const double sub_x = name_x + ns.width + 18;
  // The subtitle needs at least 48 px after the name and its 18 px gap, or it is left out.
  if (limit - sub_x < 48) return;
  const std::string sub = heading_subtitle(
      *channel, workspace_name(frame.model, channel->workspace), st.shell.inbox_mode);
  if (sub.empty()) return;
  const TextStyle sub_style{13, zarn_ui::FontWeight::Regular, theme.text_muted};
  const auto sub_opts = one_line(limit - sub_x);
  const Size ss = frame.text().measure(sub, sub_style, sub_opts);
  p.draw_text(sub, {sub_x, cy - ss.height / 2 + 1}, sub_style, sub_opts);
}

// The label is centred on the list. The side rules are drawn only when there is room: each runs
// from 24 px inside the list edge to 14 px short of the text.
void draw_day_label(ViewFrame& frame, const Rect& list, double center_y, const std::string& label) {
  const TextStyle style{11.5, zarn_ui::FontWeight::Semibold, frame.theme.text_faint};
  const Size sz = frame.text().measure(label, style);
  const double cx = (list.x0 + list.x1) / 2;
  frame.painter.draw_text(label, {cx - sz.width / 2, center_y - sz.height / 2}, style);
  const double gap = sz.width / 2 + 14;
  if (cx - gap > list.x0 + 24) {
    frame.painter.line({list.x0 + 24, center_y}, {cx - gap, center_y}, frame.theme.edge, 1);
    frame.painter.line({cx + gap, center_y}, {list.x1 - 24, center_y}, frame.theme.edge, 1);
  }
}

void draw_empty_channel(ViewFrame& frame, const Rect& list, double heading_bottom,
                        const document::Channel& channel) {
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const double cx = (list.x0 + list.x1) / 2;
  // The empty-state block starts half the list height below the heading, at most 220 px below it.
  const double top = heading_bottom + std::min(list.height() / 2, 220.0);
  const auto centred = [&](std::string_view text, double y, const TextStyle& style) {
    TextLayoutOptions o;
    // Wraps at the list width minus 48, but never narrower than 40. Starting at cx - wrap/2 with
    // centre alignment centres each line on cx.
    o.wrap_width = std::max(list.width() - 48, 40.0);
    o.align = zarn_ui::TextAlign::Center;
    p.draw_text(text, {cx - *o.wrap_width / 2, y}, style, o);
  };
  centred("#", top, {30, zarn_ui::FontWeight::Bold, theme.text_faint});
  const std::string name = "#" + channel.name;
  centred(name, top + 46, {20, zarn_ui::FontWeight::Bold, theme.text_strong});
  centred(empty_channel_sentence(channel.name, frame.state.shell.can_write()), top + 76,
          {13, zarn_ui::FontWeight::Regular, theme.text_muted});
}

void draw_jump_pill(ViewFrame& frame, double right, double composer_top) {
  // The pill's scale is capped at 1.35. Its width is the text plus 28k of padding, at least 152;
  // its height is 36k. It sits 16 px from the right and 14 px above the composer. Example: k = 1
  // with 100 px of text gives w = max(128, 152) = 152.
  const double k = std::min(channel_scale(frame.scale()), 1.35);
  const TextStyle style{12.5, zarn_ui::FontWeight::Semibold, frame.theme.text_strong};
  const Size sz = frame.text().measure(kJumpLabel, style);
  const double w = std::max(k * 28 + sz.width, 152.0);
  const double h = k * 36;
  const Rect r{right - 16 - w, composer_top - 14 - h, right - 16, composer_top - 14};
  frame.painter.shadow(r, 10, {});
  frame.painter.fill_rounded_rect(r, 10, frame.theme.surface_overlay);
  frame.painter.stroke_rounded_rect(r, 10, frame.theme.edge, 1);
  frame.painter.draw_text(kJumpLabel, {r.x0 + (w - sz.width) / 2, r.y0 + (h - sz.height) / 2},
                          style);
  frame.add_region(r, ControlId::of(ControlKind::JumpToLatest));
}

// Relative luminance of an sRGB colour.
double luminance(Color c) {
  const auto lin = [](double v) {
    // The sRGB-to-linear transfer, with channels in 0..1.
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

}  // namespace

// Ranges from 1 (equal luminance) to 21 (black against white): (1 + 0.05) / (0 + 0.05) = 21. The
// order of the arguments does not matter.
double contrast_ratio(Color a, Color b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A message continues the previous group, so it gets no header, when it has the same author and a
// time_distance of at most 300.
bool continues_group(const document::Message& last, const document::Message& next) {
  if (last.author != next.author) return false;
  return document::time_distance(last.ts, next.ts) < 301;
}

// `offset` is measured upward from the bottom of the content, so 0 shows the newest message at the
// list's bottom. content_top is where the content's top lands, relative to the list's top.
ScrollResult resolve_scroll(double offset, bool follow, const ScrollInput& in) {
  if (!std::isfinite(offset)) offset = 0;
  // When the list is not following, growth in content height is added to the offset so the rows on
  // screen stay put. Example: content grows from 1000 to 1200 with offset 50, giving 250. A
  // followed list keeps its offset and stays at the bottom.
  if (!follow && in.previous_height) offset += in.content_height - *in.previous_height;
  const double max_offset = std::max(in.content_height - in.list_height, 0.0);
  // Converts the reveal point into a bottom-based offset that centres it in the list, replacing
  // the earlier adjustment. Example: content 2000, centre 500, list 400 gives 2000 - 500 - 200 =
  // 1300.
  if (in.reveal_center) offset = in.content_height - *in.reveal_center - in.list_height / 2;
  ScrollResult r;
  r.offset = std::clamp(offset, 0.0, max_offset);
  // Within half a pixel of the bottom counts as following.
  r.follow = r.offset <= 0.5;
  // Content shorter than the list gets content_top 0, so it is drawn from the list's top. Example:
  // list 400, content 1000, offset 0 gives -600.
  r.content_top = max_offset > 0 ? in.list_height - in.content_height + r.offset : 0;
  return r;
}

// Returns the mentions sorted by start, dropping any that overlap an earlier kept one, run past
// the text, or start or end inside a UTF-8 code point. stable_sort lets the first listed of equal
// starts win. Example: in "héllo" the é spans bytes 1 and 2, so a mention starting at byte 2 is
// dropped.
std::vector<document::Mention> usable_mentions(std::string_view text,
                                               std::vector<document::Mention> mentions) {
  std::stable_sort(mentions.begin(), mentions.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<document::Mention> out;
  std::uint64_t end = 0;
  const auto boundary = [&](std::uint64_t i) {
    // An offset equal to the text size counts as a boundary, so a mention may end at the end of
    // the text.
    return i == text.size() || (i < text.size() && !is_continuation(text[i]));
  };
  for (auto& m : mentions) {
    if (m.start < end) continue;
    // Compares start against size - len after checking len, so start + len is never computed on
    // out-of-range values.
    if (m.len > text.size() || m.start > text.size() - m.len) continue;
    if (!boundary(m.start) || !boundary(m.start + m.len)) continue;
    end = m.start + m.len;
    out.push_back(std::move(m));
  }
  return out;
}

std::string reaction_chip_label(const document::ReactionGroup& group) {
  // Two spaces separate the emoji and the count, as in "👍  3".
  return group.emoji + "  " + std::to_string(group.users.size());
}

bool reacted_by_self(const ShellState& state, const document::ReactionGroup& group) {
  return std::any_of(group.users.begin(), group.users.end(),
                     [&](const std::string& u) { return state.is_self(u); });
}

// Outside inbox mode the subtitle is just the trimmed topic, which may be empty; the caller then
// draws nothing. In inbox mode it names the workspace: "From W" or "W · topic".
std::string heading_subtitle(const document::Channel& channel, std::string_view workspace_name,
                             bool inbox_mode) {
  const std::string topic = trimmed(channel.topic);
  std::string ws = trimmed(workspace_name);
  if (ws.empty()) ws = kFallbackWorkspace;
  if (!inbox_mode) return topic;
  if (topic.empty()) return "From " + ws;
  return ws + " · " + topic;
}

std::string empty_channel_sentence(std::string_view channel_name, bool can_write) {
  const std::string name = "#" + std::string(channel_name);
  if (can_write) return "This is the start of " + name + ". Write the first message to begin.";
  return "There are no messages in " + name + " yet.";
}

std::string reply_count_label(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

// Makes the colour opaque, then moves it 20% of the way toward white (on a background with
// luminance below 0.5) or toward black, until the contrast ratio reaches 4.5. It stops after ten
// steps whatever the ratio.
Color legible_on(Color color, Color background) {
  Color c = color;
  c.a = 1;
  const bool dark = luminance(background) < 0.5;
  const Color target = dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
  for (int i = 0; i < 10 && contrast_ratio(c, background) < 4.5; ++i) {
    c.r += (target.r - c.r) * 0.2;
    c.g += (target.g - c.g) * 0.2;
    c.b += (target.b - c.b) * 0.2;
  }
  return c;
}

// Rows built from one message vector, identified by generation, data pointer and size.
// rows[i].message points into that vector, and rows[i].thread points into `threads`, so the
// data-pointer checks in draw_conversation keep a memo from being used over reallocated storage.
struct ConversationCache::RowsMemo {
  std::uint64_t generation = 0;
  const document::Message* data = nullptr;
  std::size_t size = 0;
  detail::ThreadMap threads;
  std::vector<detail::RowInput> rows;
  // Row of each top-level message, built when a reply first arrives by appending.
  std::unordered_map<std::string_view, std::size_t> row_of;
  // Stays false until append_rows first meets a reply; full rebuilds do not fill row_of.
  bool row_of_built = false;
};

namespace {

// Appends the rows of messages added to the end of those `memo` was built from, as building
// them all again would; returns the rows already there whose thread summary changed.
std::vector<std::size_t> append_rows(ConversationCache::RowsMemo& memo,
                                     const std::vector<document::Message>& messages) {
  std::vector<std::size_t> changed;
  const std::size_t rows_before = memo.rows.size();
  // The last top-level row, so header grouping continues across the old and new messages.
  const document::Message* last = memo.rows.empty() ? nullptr : memo.rows.back().message;
  for (std::size_t i = memo.size; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // A reply updates its parent's thread summary and adds no row. If the parent has a row, that
    // row is pointed at the summary, and it is reported when the row existed before this call.
    if (m.parent) {
      detail::add_reply(memo.threads, m);
      if (!memo.row_of_built) {
        // Built lazily from all rows so far. Rows added later in this loop are entered when they
        // are pushed.
        memo.row_of.reserve(2 * memo.rows.size() + 1024);  // grows without rehashing soon
        for (std::size_t r = 0; r < memo.rows.size(); ++r)
          memo.row_of.emplace(memo.rows[r].message->id, r);
        memo.row_of_built = true;
      }
      if (auto r = memo.row_of.find(*m.parent); r != memo.row_of.end()) {
        memo.rows[r->second].thread = &memo.threads.find(*m.parent)->second;
        if (r->second < rows_before) changed.push_back(r->second);
      }
      continue;
    }
    detail::RowInput row;
    row.message = &m;
    row.header = !last || !continues_group(*last, m);
    if (auto it = memo.threads.find(m.id); it != memo.threads.end()) row.thread = &it->second;
    if (memo.row_of_built) memo.row_of.emplace(m.id, memo.rows.size());
    memo.rows.push_back(row);
    last = &m;
  }
  memo.size = messages.size();
  // A parent that got several replies in this batch is reported once, and in row order.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace

// Steps in order: reset counters; size the composer and the list; get rows; get keys; get heights;
// lay out; resolve scroll; measure near the view; record state for the next frame; paint. With the
// scratch cache, none of the reuse conditions hold.
void draw_conversation(ViewFrame& frame) {
  auto& st = frame.state;
  ConversationCache scratch;  // a frame without memory measures every shown row afresh
  auto& cache = frame.conversation_cache ? *frame.conversation_cache : scratch;
  const auto& panes = st.shell.layout.panes;
  const Rect& bounds = st.shell.layout.bounds;
  const double s = channel_scale(frame.scale());
  const double left = panes.conversation_left;
  const double right = panes.conversation_right;
  // The counters are reset before the early returns, so a frame that draws nothing reports zeros.
  cache.rows_drawn = 0;
  cache.rows_measured = 0;
  cache.rows_estimated = 0;
  if (right - left < 1 || bounds.empty()) return;

  const Rect heading =
      panes.heading.empty() ? Rect{left, bounds.y0, right, bounds.y0 + 60 * s} : panes.heading;
  const document::Channel* channel = current_channel(frame.model);
  if (!channel) {
    draw_heading(frame, heading, nullptr);
    return;
  }

  // The composer's height follows its draft, and the list takes what is left.
  const double wrap = composer_wrap_width(left, right);
  // A user who cannot write gets a composer one line tall, whatever its draft holds.
  const double draft_h = st.shell.can_write()
                             ? frame.fields.main_composer.content_height(frame.text(), wrap)
                             : frame.text().line_height(frame.fields.main_composer.text_style());
  const Rect composer = composer_rect(left, right, bounds.y1, frame.scale(), draft_h);
  frame.out.main_composer = composer;
  // The list bottom is clamped to the heading's bottom, so its height never goes negative.
  const Rect list{left, heading.y1, right, std::max(heading.y1, composer.y0 - kListGap)};
  cache.list = list;

  // Top-level rows with their group headers and thread summaries.
  const auto& messages = frame.model.messages;
  auto& rows_memo = cache.rows_memo;
  const std::uint64_t generation = st.shell.model_generation;
  // Generation 0 is never reused. Reuse needs the same generation and the same storage and size of
  // the message vector.
  const bool reuse_rows = rows_memo && generation != 0 && rows_memo->generation == generation &&
                          rows_memo->data == messages.data() && rows_memo->size == messages.size();
  // One model behind, with messages only added at the end (a conversation that messages keep
  // arriving in): the rows are extended rather than built again from every message.
  const auto& delta = st.shell.messages_delta;
  // Extending needs all of these: exactly one generation ahead, a delta for this generation with
  // nothing rewritten, a kept count equal to the memo's size, the same storage so the old pointers
  // still hold, and no shrinkage.
  const bool appended = !reuse_rows && rows_memo && generation != 0 &&
                        rows_memo->generation + 1 == generation && delta.generation == generation &&
                        delta.rewritten.empty() && delta.kept == rows_memo->size &&
                        rows_memo->data == messages.data() && messages.size() >= rows_memo->size;
  const std::size_t rows_before = appended ? rows_memo->rows.size() : 0;
  std::vector<std::size_t> summary_changed;  // rows before the appended ones
  if (appended) {
    summary_changed = append_rows(*rows_memo, messages);
    rows_memo->generation = generation;
  } else if (!reuse_rows) {
    // A fresh memo replaces the shared one, so every row pointer refers to this memo's message
    // vector and threads.
    rows_memo = std::make_shared<ConversationCache::RowsMemo>();
    rows_memo->generation = st.shell.model_generation;
    rows_memo->data = messages.data();
    rows_memo->size = messages.size();
    rows_memo->threads = detail::summarize_threads(messages);
    auto& built = rows_memo->rows;
    built.reserve(messages.size());
    const document::Message* last = nullptr;
    for (const auto& m : messages) {
      // Replies only feed their parent's thread summary.
      if (m.parent) continue;
      detail::RowInput row;
      row.message = &m;
      row.header = !last || !continues_group(*last, m);
      if (auto it = rows_memo->threads.find(m.id); it != rows_memo->threads.end()) {
        row.thread = &it->second;
      }
      built.push_back(row);
      last = &m;
    }
  }
  const std::vector<detail::RowInput>& rows = rows_memo->rows;

  const auto cols = detail::row_columns(left, right);
  const std::size_t n = rows.size();
  auto& layout_memo = cache.layout_memo;
  std::vector<double>& heights = layout_memo.heights;
  std::vector<double>& tops = layout_memo.tops;
  std::vector<char>& exact = layout_memo.exact;
  // Drop heights of messages that left the view so the cache stays bounded.
  if (cache.rows.size() > 2 * n + 512) {
    layout_memo.valid = false;
    std::unordered_map<std::string, ConversationCache::Row> kept;
    for (const auto& row : rows) {
      if (auto it = cache.rows.find(row.message->id); it != cache.rows.end()) kept.insert(*it);
    }
    cache.rows = std::move(kept);
    cache.order.clear();
  }
  cache.order.resize(n);

  // Shaping every row of a long channel would stall its first frame, so rows not measured yet
  // take an estimate; rows near the viewport are measured below.
  std::optional<detail::RowEstimator> guess;
  // Measures one row exactly and marks it exact. The height is saved in the per-message cache
  // unless the row is being edited, so an edited row is measured afresh each frame. Returns the
  // change from the previous height, which the anchoring below uses.
  const auto measure = [&](std::size_t i) {
    const double h = detail::measure_row(frame, cols, rows[i]);
    ++cache.rows_measured;
    if (!detail::row_is_editing(frame, rows[i])) {
      auto& slot = cache.order[i];
      slot.row.height = h;
      slot.row.estimated = false;
      cache.rows[slot.id] = slot.row;
    }
    const double delta = h - heights[i];
    heights[i] = h;
    exact[i] = 1;
    return delta;
  };
  auto& memo = cache.key_memo;
  // Keys depend on the wrap width, scale, read permission and the message being edited; a change
  // in any of these recomputes every key.
  const bool same_columns = memo.wrap == cols.wrap && memo.scale == frame.scale() &&
                            memo.can_read == st.shell.can_read() &&
                            memo.editing == st.composer.editing_message;
  const bool reuse_keys =
      generation != 0 && memo.generation == generation && same_columns && memo.keys.size() == n;
  // Appended rows: the keys of the rows before stay, but for those whose summary changed.
  const bool append_keys = appended && memo.generation + 1 == generation && same_columns &&
                           memo.keys.size() == rows_before;
  if (append_keys) {
    memo.generation = generation;
    memo.keys.resize(n, 0);
    for (std::size_t i : summary_changed) memo.keys[i] = detail::row_key(frame, cols, rows[i]);
    for (std::size_t i = rows_before; i < n; ++i)
      memo.keys[i] = detail::row_key(frame, cols, rows[i]);
  } else if (!reuse_keys) {
    memo.generation = generation;
    memo.wrap = cols.wrap;
    memo.scale = frame.scale();
    memo.can_read = st.shell.can_read();
    memo.editing = st.composer.editing_message;
    // Zero keys with keys_ready false make place_row compute each row's key.
    memo.keys.assign(n, 0);
  }
  const bool keys_ready = reuse_keys || append_keys;
  // Full layout reuse also needs the rows and keys reused and no message being edited, since an
  // edited row is measured every frame.
  const bool reuse_layout = reuse_rows && reuse_keys && layout_memo.valid &&
                            !st.composer.editing_message && heights.size() == n &&
                            tops.size() == n && exact.size() == n;
  const bool append_layout = append_keys && layout_memo.valid && !st.composer.editing_message &&
                             heights.size() == rows_before && tops.size() == rows_before &&
                             exact.size() == rows_before;
  layout_memo.valid = false;  // until this frame's layout is complete
  // A row's height: its last one while its key holds, else an estimate.
  const auto place_row = [&](std::size_t i) {
    const auto& row = rows[i];
    if (detail::row_is_editing(frame, row)) {
      measure(i);
      return;
    }
    auto& slot = cache.order[i];
    if (slot.id != row.message->id) {
      slot.id = row.message->id;
      auto it = cache.rows.find(slot.id);
      slot.row = it != cache.rows.end() ? it->second : ConversationCache::Row{};
    }
    if (!keys_ready) memo.keys[i] = detail::row_key(frame, cols, row);
    const std::uint64_t key = memo.keys[i];
    // A changed key or no stored height (a default Row) falls back to an estimate, flagged as
    // estimated. The estimator is built at most once per frame.
    if (slot.row.key != key || slot.row.height <= 0) {
      if (!guess) guess = detail::RowEstimator::for_frame(frame);
      slot.row = {key, detail::estimate_row(frame, cols, row, *guess), true};
    }
    heights[i] = slot.row.height;
    exact[i] = slot.row.estimated ? 0 : 1;
  };
  if (append_layout) {
    heights.resize(n, 0);
    tops.resize(n, 0);
    exact.resize(n, 0);
    for (std::size_t i : summary_changed) place_row(i);
    for (std::size_t i = rows_before; i < n; ++i) place_row(i);
  } else if (!reuse_layout) {
    heights.assign(n, 0);
    tops.assign(n, 0);
    exact.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) place_row(i);
  }
  // Rows start at kDayBand with 4 px between them, and the content height adds 14 px below.
  // Example: heights 50 and 30 give tops 36 and 90 and a content height of 134. No rows gives 0.
  const auto lay_out = [&] {
    double y = kDayBand;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) y += kRowGap;
      tops[i] = y;
      y += heights[i];
    }
    return n == 0 ? 0.0 : y + kBottomPad;
  };
  // A reused layout reads its content height off the last row instead of walking every row.
  double content_h = reuse_layout && n > 0 ? tops[n - 1] + heights[n - 1] + kBottomPad : lay_out();

  ScrollInput in;
  in.content_height = content_h;
  in.list_height = list.height();
  // Only the same channel passes its previous height, so switching channels does not shift the
  // offset by the other channel's height difference.
  if (cache.has_last && cache.last_channel == channel->id)
    in.previous_height = cache.last_content_height;
  std::optional<std::size_t> reveal;
  bool revealed = false;
  // Measures the revealed row if it was estimated, so the centre is exact, and lays out again.
  // `revealed` is reported true even when no row matches.
  if (st.conversation.reveal_message) {
    for (std::size_t i = 0; i < n; ++i) {
      if (rows[i].message->id == *st.conversation.reveal_message) {
        reveal = i;
        if (!exact[i]) {
          measure(i);
          content_h = lay_out();
          in.content_height = content_h;
        }
        in.reveal_center = tops[i] + heights[i] / 2;
        break;
      }
    }
    revealed = true;
  }
  ScrollResult scroll =
      resolve_scroll(st.conversation.scroll_offset, st.conversation.follow_latest, in);

  // Measure the rows the list shows, plus a few around them so short scrolls find them ready.
  // Visible rows keep their place: the first visible row is the anchor, so changes above it
  // shift the offset one way and changes at or below it the other (a followed list stays
  // pinned to the bottom instead). Shown rows may change as heights settle, hence the passes.
  const double view_h = list.height();
  // Each pass measures the estimated rows in view. The first pass also measures up to kNearbyRows
  // estimated rows within one list height above and below, taking one step up and one step down in
  // turn. Passing previous_height = old + above makes resolve_scroll add only changes at or below
  // the anchor. Example: a row above grows 20 and a visible row grows 10, so the offset moves 10.
  for (int pass = 0; pass < 4 && n > 0; ++pass) {
    const double view_top = -scroll.content_top;
    const double view_bottom = view_top + view_h;
    // The first row whose top is past view_top; stepping back one gives the row containing
    // view_top.
    std::size_t first = static_cast<std::size_t>(
        std::upper_bound(tops.begin(), tops.end(), view_top) - tops.begin());
    if (first > 0) --first;
    std::size_t end = first;
    while (end < n && tops[end] < view_bottom) ++end;
    double above = 0;  // height change above the anchor row
    bool changed = false;
    for (std::size_t i = first; i < end; ++i) {
      if (!exact[i]) {
        measure(i);
        changed = true;
      }
    }
    if (pass == 0) {
      std::size_t budget = kNearbyRows;
      std::size_t lo = first;
      std::size_t hi = end;
      const double reach_up = view_top - view_h;
      const double reach_down = view_bottom + view_h;
      while (budget > 0) {
        // `up` holds while the row above still reaches into the band one list height above. `down`
        // holds while the next row starts before the band below ends.
        const bool up = lo > 0 && tops[lo - 1] + heights[lo - 1] > reach_up;
        const bool down = hi < n && tops[hi] < reach_down;
        if (!up && !down) break;
        if (up) {
          --lo;
          if (!exact[lo]) {
            above += measure(lo);
            changed = true;
            --budget;
          }
        }
        // The budget is spent only on rows actually measured; exact rows are passed over for free.
        if (down && budget > 0) {
          if (!exact[hi]) {
            measure(hi);
            changed = true;
            --budget;
          }
          ++hi;
        }
      }
    }
    if (!changed) break;
    ScrollInput again;
    again.list_height = view_h;
    again.previous_height = content_h + above;
    content_h = lay_out();
    again.content_height = content_h;
    if (reveal) again.reveal_center = tops[*reveal] + heights[*reveal] / 2;
    // Carries the current follow state, so a followed list keeps its offset and stays at the
    // bottom.
    scroll = resolve_scroll(scroll.offset, scroll.follow, again);
  }
  frame.out.scroll = ResolvedScroll{scroll.offset, scroll.follow, revealed};
  layout_memo.valid = true;
  // Rows still holding estimates after this frame.
  cache.rows_estimated = static_cast<std::size_t>(std::count(exact.begin(), exact.end(), 0));
  cache.last_content_height = content_h;
  cache.last_channel = channel->id;
  cache.has_last = true;
  cache.content_top = scroll.content_top;

  draw_heading(frame, heading, channel);
  if (!list.empty()) {
    frame.painter.push_clip(list);
    const double origin = list.y0 + scroll.content_top;
    // The day label comes from the first row's timestamp against the wall clock; an empty channel
    // shows "Today".
    cache.day_label = rows.empty()
                          ? std::string("Today")
                          : document::day_label(frame.wall_seconds, rows.front().message->ts);
    if (rows.empty()) {
      draw_day_label(frame, list, list.y0 + kDayBand / 2, cache.day_label);
      draw_empty_channel(frame, list, heading.y1, *channel);
    } else {
      draw_day_label(frame, list, origin + kDayBand / 2, cache.day_label);
      // Rows are in content order, so the first visible one is found by bisection.
      const double first_visible = list.y0 - origin;
      std::size_t i = static_cast<std::size_t>(
          std::upper_bound(tops.begin(), tops.end(), first_visible) - tops.begin());
      if (i > 0) --i;
      for (; i < rows.size(); ++i) {
        const double top = origin + tops[i];
        if (top >= list.y1) break;
        // Rows wholly above the list are skipped, and the loop stops at the first row that starts
        // below it.
        if (top + heights[i] <= list.y0) continue;
        detail::paint_row(frame, cols, rows[i], top, heights[i], list);
        ++cache.rows_drawn;
      }
    }
    frame.painter.pop_clip();
  }

  // The pill appears only when the list is not following the latest message.
  if (!scroll.follow) draw_jump_pill(frame, right, composer.y0);
  detail::draw_main_composer(frame, composer);
}

// Draws only the heading, using the same rectangle rules as draw_conversation. Returns an empty
// rectangle when the pane is under 1 px wide or the bounds are empty.
Rect draw_conversation_heading(ViewFrame& frame) {
  const auto& panes = frame.state.shell.layout.panes;
  const Rect& bounds = frame.state.shell.layout.bounds;
  const double left = panes.conversation_left;
  const double right = panes.conversation_right;
  if (right - left < 1 || bounds.empty()) return {};
  const Rect heading = panes.heading.empty() ? Rect{left, bounds.y0, right,
                                                    bounds.y0 + 60 * channel_scale(frame.scale())}
                                             : panes.heading;
  draw_heading(frame, heading, current_channel(frame.model));
  return heading;
}

}  // namespace chat::views
