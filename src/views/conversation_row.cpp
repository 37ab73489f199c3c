/*
 * Lays out and paints one message row of the conversation list, and computes the keys, estimates
 * and thread summaries the list uses to cache heights. walk_row is one pass over a row's parts:
 * header, body or edit card, edited link, attachment, reaction chips and thread card. measure_row
 * runs it without a painter, estimate_row runs it with a RowEstimator that replaces text shaping
 * for body and chips, and paint_row runs it with a clip so the same steps draw and register
 * regions. Because every pass advances y by the same amounts, a measured height equals the painted
 * one. row_key hashes the message fields, columns, scale and permission that walk_row's height
 * reads.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include "platform/zarn_ui/presence.h"
#include "views/attachment_card.h"
#include "views/conversation.h"
#include "views/conversation_detail.h"
#include "views/people.h"

namespace chat::views::conversation_detail {

namespace {

using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::Size;
using zarn_ui::TextLayoutOptions;
using zarn_ui::TextSpan;
using zarn_ui::TextStyle;

constexpr double kAvatarInset = 16;
constexpr double kAvatarRadius = 20;
// Past the avatar, whose circle spans 16 to 56 px from the left edge.
constexpr double kTextInset = 70;
constexpr double kHeaderPad = 10;   // above a group's first message
constexpr double kFollowPad = 2;    // above a continuation
constexpr double kHeaderLine = 22;  // author line
constexpr double kBodyMin = 19;
constexpr double kChipGap = 6;
constexpr double kAddChipWidth = 34;
constexpr double kThreadCardHeight = 38;
constexpr double kThreadCardMaxWidth = 420;
constexpr double kEditPad = 10;
constexpr double kEditButtonHeight = 24;
constexpr double kCancelWidth = 62;

constexpr double kAuthorSize = 14.5;
constexpr double kTimeSize = 11.5;
constexpr double kBodySize = 15;
constexpr double kEditedSize = 11.5;
constexpr double kChipSize = 12.5;
constexpr double kAddChipSize = 14;
constexpr double kReplySize = 13;
constexpr double kLastReplySize = 11;
constexpr double kHintSize = 11;

constexpr std::string_view kEditedText = "(edited) · view history";
// Prefix of kEditedText; its byte size is where the accent-coloured "view history" link begins.
constexpr std::string_view kEditedPlain = "(edited) · ";

// Folds v into h so the result depends on the order of calls; row_key's field order is therefore
// part of the key.
void hash_mix(std::uint64_t& h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}
std::uint64_t hash_text(std::string_view s) {
  return std::hash<std::string_view>{}(s);
}
std::uint64_t hash_double(double d) {
  return std::hash<double>{}(d);
}

// Every alternative of the attachment variant needs a `blob` member for this visit to compile.
const std::string& attachment_blob(const document::Attachment& a) {
  return std::visit([](const auto& v) -> const std::string& { return v.blob; }, a);
}

TextLayoutOptions wrapped(double width) {
  TextLayoutOptions o;
  o.wrap_width = width;
  return o;
}

// A roster entry's colour wins; otherwise a colour is derived from the user id and theme.
Color mention_color(const ViewFrame& frame, std::string_view user) {
  if (auto it = frame.state.shell.roster.find(user); it != frame.state.shell.roster.end()) {
    return it->second.color;
  }
  return zarn_ui::presence::user_color(user, frame.theme);
}

// Spans are byte ranges into m.text; usable_mentions has already dropped overlapping, out-of-range
// and mid-character mentions. Colours are lifted to a readable contrast on the base surface, and
// mentions of the local user also get a translucent highlight.
std::vector<TextSpan> body_spans(const ViewFrame& frame, const document::Message& m) {
  std::vector<TextSpan> spans;
  if (m.mentions.empty()) return spans;
  for (const auto& mention : usable_mentions(m.text, m.mentions)) {
    const Color base = mention_color(frame, mention.user);
    TextSpan span;
    span.start = static_cast<std::size_t>(mention.start);
    span.end = static_cast<std::size_t>(mention.start + mention.len);
    span.color = legible_on(base, frame.theme.surface_base);
    span.weight = zarn_ui::FontWeight::Semibold;
    if (frame.state.shell.is_self(mention.user)) span.background = base.with_alpha(0.22);
    spans.push_back(span);
  }
  return spans;
}

TextStyle body_style(const ViewFrame& frame) {
  return {kBodySize, zarn_ui::FontWeight::Regular, frame.theme.text_strong};
}

struct Chip {
  Rect rect;
  std::string label;  // empty for the add chip
  const document::ReactionGroup* group = nullptr;
};

// Reaction chips then the add chip, wrapped inside the text column; `y` is the line's top.
std::vector<Chip> place_chips(ViewFrame& frame, const RowColumns& cols, const document::Message& m,
                              double y, double& bottom) {
  auto& text = frame.text();
  std::vector<Chip> chips;
  struct Pending {
    double w;
    double h;
    std::string label;
    const document::ReactionGroup* group;
  };
  // Widths come from shaped labels plus 20 px of padding; heights are at least 26 px. The add chip
  // always comes last with a fixed width.
  std::vector<Pending> pending;
  for (const auto& g : m.reactions) {
    std::string label = reaction_chip_label(g);
    const Size sz = text.measure(label, {kChipSize});
    pending.push_back({sz.width + 20, std::max(sz.height + 2 * 4, 26.0), std::move(label), &g});
  }
  const Size add = text.measure("☺", {kAddChipSize});
  pending.push_back({kAddChipWidth, std::max(add.height + 2 * 4, 26.0), {}, nullptr});

  const double limit = cols.text_x + cols.wrap;
  double x = cols.text_x;
  double line_top = y;
  double line_h = 0;
  for (auto& c : pending) {
    if (x > cols.text_x && x + c.w > limit) {
      line_top += line_h + kChipGap;
      line_h = 0;
      x = cols.text_x;
    }
    chips.push_back({Rect::from_xywh(x, line_top, c.w, c.h), std::move(c.label), c.group});
    x += c.w + kChipGap;
    line_h = std::max(line_h, c.h);
  }
  bottom = line_top + line_h;
  return chips;
}

// Passing one to walk_row switches it from measuring to painting; `clip` bounds every region it
// registers.
struct Painting {
  const Rect* clip;
};

// Parts scrolled fully out of the clip register nothing, so hidden controls cannot be hit.
void add_clipped(ViewFrame& frame, const Rect& clip, const Rect& rect, ControlId id) {
  const Rect r = rect.intersect(clip);
  if (r.empty()) return;
  frame.add_region(r, std::move(id));
}

void paint_chip_text(ViewFrame& frame, const Rect& r, std::string_view label, double size,
                     Color color) {
  const TextStyle style{size, zarn_ui::FontWeight::Regular, color};
  const Size sz = frame.text().measure(label, style);
  frame.painter.draw_text(
      label, {r.x0 + (r.width() - sz.width) / 2, r.y0 + (r.height() - sz.height) / 2}, style);
}

// The edit card replacing the body; returns its height.
double walk_edit_card(ViewFrame& frame, const RowColumns& cols, double y, const Painting* paint) {
  auto& text = frame.text();
  const double x0 = cols.text_x;
  const double x1 = cols.text_x + cols.wrap;
  const double input_wrap = std::max(cols.wrap - 2 * 12, 20.0);
  const double input_h =
      std::max(frame.fields.edit_input.content_height(text, input_wrap), kBodyMin);
  // Example: a one-line input of 19 px gives 10 + 19 + 8 + 24 + 10 = 71. Returning before any
  // painting keeps measured and painted heights identical.
  const double height = kEditPad + input_h + 8 + kEditButtonHeight + kEditPad;
  if (!paint) return height;

  const auto& theme = frame.theme;
  auto& p = frame.painter;
  const Rect card{x0, y, x1, y + height};
  p.fill_rounded_rect(card, 10, theme.surface_sunken);
  p.stroke_rounded_rect(card, 10, theme.focus, 1.6);

  const Rect input{x0 + 12, y + kEditPad, x1 - 12, y + kEditPad + input_h};
  // The field is clipped to both the card and the visible list.
  p.push_clip(card.intersect(*paint->clip));
  frame.fields.edit_input.draw(p, input, theme);
  p.pop_clip();
  add_clipped(frame, *paint->clip, input, ControlId::of(ControlKind::FocusEdit));

  const double fy = input.y1 + 8;
  const Rect cancel{x1 - 12 - kCancelWidth, fy, x1 - 12, fy + kEditButtonHeight};
  const double save_w = text.measure("Save", {kChipSize}).width + 24;
  // Save sits 8 px left of Cancel and is sized from its label plus 24 px.
  const Rect save{cancel.x0 - 8 - save_w, fy, cancel.x0 - 8, fy + kEditButtonHeight};

  const TextStyle hint_style{kHintSize, zarn_ui::FontWeight::Regular, theme.text_muted};
  const double hint_h = text.measure("Enter to save · Esc to cancel", hint_style).height;
  // The hint is cut to one line in the space left of Save.
  TextLayoutOptions hint_opts = wrapped(std::max(save.x0 - 8 - (x0 + 12), 1.0));
  hint_opts.ellipsize = zarn_ui::Ellipsize::End;
  hint_opts.max_lines = 1;
  p.draw_text("Enter to save · Esc to cancel", {x0 + 12, fy + (kEditButtonHeight - hint_h) / 2},
              hint_style, hint_opts);

  p.fill_rounded_rect(save, 7, theme.accent);
  paint_chip_text(frame, save, "Save", kChipSize, theme.accent_text);
  add_clipped(frame, *paint->clip, save, ControlId::of(ControlKind::EditSave));
  p.fill_rounded_rect(cancel, 7, theme.surface_overlay);
  paint_chip_text(frame, cancel, "Cancel", kChipSize, theme.text_strong);
  add_clipped(frame, *paint->clip, cancel, ControlId::of(ControlKind::EditCancel));
  return height;
}

// Measures, and paints when `paint` is set, every part of a row below `top`; returns the
// row's height.
double walk_row(ViewFrame& frame, const RowColumns& cols, const RowInput& row, double top,
                const Painting* paint, const RowEstimator* guess = nullptr) {
  const auto& m = *row.message;
  const auto& theme = frame.theme;
  auto& st = frame.state;
  auto& text = frame.text();
  auto& p = frame.painter;
  // The header pad also sets the row's top; continuations sit 2 px below the previous row.
  const double pad = row.header ? kHeaderPad : kFollowPad;
  double y = top + pad;

  // The author line's 22 px are counted in every pass; only painting draws the avatar, name and
  // time.
  if (row.header) {
    if (paint) {
      draw_user_avatar(frame, {cols.left + kAvatarInset + kAvatarRadius, y + kAvatarRadius},
                       kAvatarRadius, m.author, theme.surface_base);
      const TextStyle author{kAuthorSize, zarn_ui::FontWeight::Bold,
                             user_color(st.shell, frame.model, theme, m.author)};
      const std::string label = author_label(st.shell, frame.model, m.author);
      TextLayoutOptions opts = wrapped(std::max(cols.wrap - 60, 40.0));
      opts.ellipsize = zarn_ui::Ellipsize::End;
      opts.max_lines = 1;
      const Size a = p.draw_text(label, {cols.text_x, y}, author, opts);
      const TextStyle time{kTimeSize, zarn_ui::FontWeight::Regular, theme.text_faint};
      p.draw_text(time_label(m.ts), {cols.text_x + a.width + 8, y + 3.5}, time);
    }
    y += kHeaderLine;
  }

  // While editing, the edit card replaces the body and the edited link.
  if (row_is_editing(frame, row)) {
    y += walk_edit_card(frame, cols, y, paint) + 2;
  } else {
    // Only an empty text with an attachment skips the body; an empty text alone still reserves
    // kBodyMin.
    if (!(m.text.empty() && m.attachment)) {
      const TextStyle style = body_style(frame);
      const auto spans = body_spans(frame, m);
      const TextLayoutOptions opts = wrapped(cols.wrap);
      double h = 0;
      // The estimator wins, then painting, then measuring. Painting uses the drawn size, so paint
      // and measure shape the same text with the same spans; the estimate ignores spans.
      if (guess) {
        h = guess->body_height(m.text, cols.wrap);
      } else if (paint) {
        h = spans.empty() ? p.draw_text(m.text, {cols.text_x, y}, style, opts).height
                          : text.draw_rich(p, m.text, spans, {cols.text_x, y}, style, opts).height;
      } else {
        h = spans.empty() ? text.measure(m.text, style, opts).height
                          : text.measure_rich(m.text, spans, style, opts).height;
      }
      // Each body takes at least 19 px plus 2 px of spacing.
      y += std::max(h, kBodyMin) + 2;
    }
    if (m.edited) {
      if (paint) {
        TextSpan link;
        link.start = kEditedPlain.size();
        link.end = kEditedText.size();
        link.color = theme.accent;
        const TextStyle style{kEditedSize, zarn_ui::FontWeight::Regular, theme.text_faint};
        const Size sz = text.draw_rich(p, kEditedText, std::span<const TextSpan>(&link, 1),
                                       {cols.text_x, y + 1}, style);
        // The hit area is 18 px high, matching the advance below, and its anchor positions the
        // history popover.
        const Rect r{cols.text_x, y, cols.text_x + sz.width, y + 18};
        ControlId id = ControlId::of(ControlKind::EditHistory, m.id);
        id.anchor = r;
        add_clipped(frame, *paint->clip, r, std::move(id));
      }
      y += 18;
    }
  }

  if (m.attachment) {
    // The card's size depends on read permission and scale, both of which are part of row_key. A
    // zero height means no card and no gaps.
    const bool allowed =
        attachment_access_allowed(attachment_blob(*m.attachment), st.shell.can_read());
    const Size sz = attachment_card_size(*m.attachment, cols.wrap, frame.scale(), allowed);
    if (sz.height > 0) {
      y += 4;
      if (paint) draw_attachment_card(frame, *m.attachment, {cols.text_x, y}, cols.wrap);
      y += sz.height + 4;
    }
  }

  // Keeps the exact path's 4 px above and 2 px below the chips.
  if (!m.reactions.empty() && guess) {
    y = guess->chips_bottom(m, cols.wrap, y + 4) + 2;
  } else if (!m.reactions.empty()) {
    y += 4;
    double bottom = y;
    // Chip labels are shaped even when only measuring, because the wrapping needs their real
    // widths.
    const auto chips = place_chips(frame, cols, m, y, bottom);
    if (paint) {
      for (const auto& c : chips) {
        if (c.group) {
          const bool mine = reacted_by_self(st.shell, *c.group);
          // The local user's own reactions get an accent tint and an inset ring.
          if (mine) {
            p.fill_rounded_rect(c.rect, c.rect.height() / 2, theme.accent.with_alpha(0.16));
            p.stroke_rounded_rect(c.rect.inset(0.75), c.rect.height() / 2 - 0.75, theme.accent,
                                  1.5);
          } else {
            p.fill_rounded_rect(c.rect, c.rect.height() / 2, theme.surface_overlay);
          }
          paint_chip_text(frame, c.rect, c.label, kChipSize,
                          mine ? theme.text_strong : theme.text_muted);
          add_clipped(frame, *paint->clip, c.rect,
                      ControlId::of(ControlKind::Reaction, m.id, c.group->emoji));
        } else {
          p.fill_rounded_rect(c.rect, c.rect.height() / 2, theme.surface_raised);
          p.stroke_rounded_rect(c.rect, c.rect.height() / 2, theme.edge, 1);
          paint_chip_text(frame, c.rect, "☺", kAddChipSize, theme.text_muted);
          ControlId id = ControlId::of(ControlKind::AddReaction, m.id);
          id.anchor = c.rect;
          add_clipped(frame, *paint->clip, c.rect, std::move(id));
        }
      }
    }
    y = bottom + 2;
  }

  // Fixed 38 px height, so only the reply count enters the key; replier avatars and times do not
  // change it.
  if (row.thread && row.thread->count > 0) {
    y += 6;
    if (paint) {
      const auto& t = *row.thread;
      const Rect card{cols.text_x, y, cols.text_x + std::min(cols.wrap, kThreadCardMaxWidth),
                      y + kThreadCardHeight};
      const bool open = st.shell.selection.open_thread == m.id;
      p.fill_rounded_rect(card, 10, theme.surface_raised);
      p.stroke_rounded_rect(card, 10, open ? theme.accent : theme.edge, open ? 1.6 : 1);
      const double cy = card.center().y;
      // Avatars of radius 11 sit 17 px apart inside 12.5 px rings that overlap. With three
      // repliers they centre at x0 + 23, 40 and 57, and label_x becomes x0 + 78; with none, x0 +
      // 27.
      double x = card.x0 + 12 + 11;
      for (const auto& id : t.repliers) {
        p.fill_circle({x, cy}, 12.5, theme.surface_raised);
        draw_user_avatar(frame, {x, cy}, 11, id, theme.surface_raised, false);
        x += 17;
      }
      const double label_x = x - 17 + 11 + 10;
      const TextStyle count{kReplySize, zarn_ui::FontWeight::Semibold, theme.accent};
      const std::string count_text = reply_count_label(t.count);
      const Size cs = text.measure(count_text, count);
      p.draw_text(count_text, {label_x, cy - cs.height / 2}, count);
      const TextStyle last{kLastReplySize, zarn_ui::FontWeight::Regular, theme.text_muted};
      const std::string last_text = "last reply " + time_label(t.last_ts);
      const Size ls = text.measure(last_text, last);
      // "last reply" is shown only when it fits right of the count with an 8 px gap.
      if (card.x1 - 14 - ls.width > label_x + cs.width + 8) {
        p.draw_text(last_text, {card.x1 - 14 - ls.width, cy - ls.height / 2}, last);
      }
      add_clipped(frame, *paint->clip, card, ControlId::of(ControlKind::OpenThread, m.id));
    }
    y += kThreadCardHeight;
  }

  y += 2;
  double height = y - top;
  // A header row is at least 10 + 40 + 4 = 54 px, so the avatar never spills into the next row.
  if (row.header) height = std::max(height, kHeaderPad + 2 * kAvatarRadius + 4);
  return height;
}

}  // namespace

void add_reply(ThreadMap& map, const document::Message& reply) {
  // Requires reply.parent to be set. The key views the parent id inside the reply, so the map must
  // not outlive the messages.
  auto& t = map[*reply.parent];
  ++t.count;
  // The count check makes the first reply set last_ts regardless of its value; later replies only
  // move it forward.
  if (t.count == 1 || reply.ts >= t.last_ts) t.last_ts = reply.ts;
  // Keeps the first three distinct authors in the order they are added.
  if (t.repliers.size() < 3 &&
      std::find(t.repliers.begin(), t.repliers.end(), reply.author) == t.repliers.end()) {
    t.repliers.push_back(reply.author);
  }
}

ThreadMap summarize_threads(const std::vector<document::Message>& messages) {
  ThreadMap map;
  for (const auto& m : messages)
    if (m.parent) add_reply(map, m);
  return map;
}

// Example: left 0, right 500 gives text_x 70 and wrap 500 - 70 - 18 = 412. The wrap never drops
// below 80.
RowColumns row_columns(double left, double right) {
  RowColumns c;
  c.left = left;
  c.right = right;
  c.text_x = left + kTextInset;
  c.wrap = std::max(right - c.text_x - 18, 80.0);
  return c;
}

bool row_is_editing(const ViewFrame& frame, const RowInput& row) {
  return frame.state.composer.editing_message &&
         *frame.state.composer.editing_message == row.message->id;
}

// Edit state is left out because rows being edited are not cached. Mentions count only by offsets,
// and reactions by emoji and user count, which set chip widths.
std::uint64_t row_key(const ViewFrame& frame, const RowColumns& cols, const RowInput& row) {
  const auto& m = *row.message;
  std::uint64_t h = hash_text(m.text);
  hash_mix(h, hash_double(cols.wrap));
  hash_mix(h, hash_double(frame.scale()));
  hash_mix(
      h, (row.header ? 1u : 0u) | (m.edited ? 2u : 0u) | (frame.state.shell.can_read() ? 4u : 0u));
  for (const auto& mention : m.mentions) {
    hash_mix(h, mention.start);
    hash_mix(h, mention.len);
  }
  hash_mix(h, m.reactions.size());
  for (const auto& g : m.reactions) {
    hash_mix(h, hash_text(g.emoji));
    hash_mix(h, g.users.size());
  }
  if (m.attachment) {
    // The variant index separates attachment kinds whose fields hash alike.
    hash_mix(h, m.attachment->index() + 1);
    std::visit(
        [&](const auto& a) {
          hash_mix(h, hash_text(a.blob));
          hash_mix(h, hash_text(a.name));
          // Dimensions or size are mixed in only for the alternatives that have those members.
          if constexpr (requires { a.w; }) {
            hash_mix(h, a.w);
            hash_mix(h, a.h);
          }
          if constexpr (requires { a.size; }) hash_mix(h, a.size);
        },
        *m.attachment);
  }
  hash_mix(h, row.thread ? row.thread->count : 0);
  return h;
}

double measure_row(ViewFrame& frame, const RowColumns& cols, const RowInput& row) {
  return walk_row(frame, cols, row, 0, nullptr);
}

RowEstimator RowEstimator::for_frame(ViewFrame& frame) {
  auto& text = frame.text();
  RowEstimator e;
  const TextStyle body = body_style(frame);
  e.line_height = std::max(text.line_height(body), 1.0);
  // A pangram's mean advance stands in for ordinary prose.
  constexpr std::string_view kSample = "The quick brown fox jumps over the lazy dog, 0123456789.";
  // The sample is ASCII, so its byte count is its character count.
  e.glyph_width = std::max(text.measure(kSample, body).width / kSample.size(), 1.0);
  const TextStyle chip{kChipSize};
  e.chip_glyph_width = std::max(text.measure(kSample, chip).width / kSample.size(), 1.0);
  // Mirrors place_chips' height rule of label plus 8 px, floored at 26.
  e.chip_height = std::max(text.line_height(chip) + 2 * 4, 26.0);
  return e;
}

double RowEstimator::body_height(std::string_view text, double wrap) const {
  // Example: wrap 412 and glyph 7.5 give 54 characters per line; 120 characters then take
  // ceil(2.22) = 3 lines.
  const double per_line = std::max(std::floor(wrap / glyph_width), 1.0);
  double lines = 0;
  std::size_t chars = 0;
  const auto close_paragraph = [&] {
    lines += std::max(std::ceil(static_cast<double>(chars) / per_line), 1.0);
    chars = 0;
  };
  for (const char c : text) {
    if (c == '\n') {
      close_paragraph();
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++chars;
    }
  }
  // Every paragraph takes at least one line: empty text gives one line, and "a\n\nb" gives three.
  close_paragraph();
  return std::max(lines * line_height, kBodyMin);
}

double RowEstimator::chips_bottom(const document::Message& m, double wrap, double y) const {
  // The same wrapping as place_chips, with labels sized by character count.
  double x = 0;
  double line_top = y;
  const auto place = [&](double w) {
    // Positions are relative to the column, and every line is one chip_height tall, unlike
    // place_chips' tallest-chip rule.
    if (x > 0 && x + w > wrap) {
      line_top += chip_height + kChipGap;
      x = 0;
    }
    x += w + kChipGap;
  };
  for (const auto& g : m.reactions) {
    std::size_t chars = 2 + std::to_string(g.users.size()).size();  // emoji, gap, count
    // One extra glyph of width allows for the wide emoji.
    place(static_cast<double>(chars) * chip_glyph_width + chip_glyph_width + 20);
  }
  // The add chip is always placed, so there is at least one line of chips.
  place(kAddChipWidth);
  return line_top + chip_height;
}

double estimate_row(ViewFrame& frame, const RowColumns& cols, const RowInput& row,
                    const RowEstimator& guess) {
  return walk_row(frame, cols, row, 0, nullptr, &guess);
}

void paint_row(ViewFrame& frame, const RowColumns& cols, const RowInput& row, double top,
               double height, const Rect& clip) {
  const auto& m = *row.message;
  auto& st = frame.state;
  const Rect rect{cols.left + 8, top, cols.right - 8, top + height};
  // The highlight needs the pointer inside the visible list as well as the row, so rows scrolled
  // under other UI do not light up.
  const bool hovered = clip.contains(st.shell.pointer) && rect.contains(st.shell.pointer);
  if (hovered)
    frame.painter.fill_rounded_rect(rect, 8, frame.theme.surface_raised.with_alpha(0.55));
  // The message menu is offered only on the local user's own messages and is registered before the
  // row's inner controls.
  if (st.shell.is_self(m.author)) {
    add_clipped(frame, clip, rect, ControlId::of(ControlKind::MessageMenu, m.id));
  }
  const Painting paint{&clip};
  walk_row(frame, cols, row, top, &paint);

  // Messages without reactions offer the add chip while the pointer rests on them.
  if (hovered && m.reactions.empty() && !row_is_editing(frame, row)) {
    // Top-right corner of the row, 34 by 24 px.
    const Rect r{rect.x1 - 8 - kAddChipWidth, top + 2, rect.x1 - 8, top + 2 + 24};
    frame.painter.fill_rounded_rect(r, 12, frame.theme.surface_overlay);
    frame.painter.stroke_rounded_rect(r, 12, frame.theme.edge, 1);
    paint_chip_text(frame, r, "☺", kAddChipSize, frame.theme.text_muted);
    ControlId id = ControlId::of(ControlKind::AddReaction, m.id);
    id.anchor = r;
    add_clipped(frame, clip, r, std::move(id));
  }
}

}  // namespace chat::views::conversation_detail
