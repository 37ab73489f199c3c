/*
 * Draws the invite and join cards as centred popovers. Each card is sized from measured text
 * before anything is painted, so its frame can be drawn first. draw_sync_cards does nothing
 * without a sync record and otherwise draws each card whose open flag is set. Every card goes
 * through open_card, which registers a Dismiss region over the whole bounds, records the card
 * rectangle in the frame output and paints shadow, body and title. Content then flows down from
 * the title: a wrapped hint, a boxed text block capped at 120 pixels and a right-aligned button
 * row. The height sums in draw_invite and draw_join must match the steps that follow them, or the
 * buttons land outside the card.
 */
#include "views/sync_cards.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

#include "views/people.h"

namespace chat::views {

namespace {

using zarn_ui::Rect;
using zarn_ui::TextLayoutOptions;
using zarn_ui::TextStyle;

// The widest a card gets; open_card shrinks it for narrow bounds.
constexpr double kWidth = 440;
constexpr double kPad = 18;
constexpr double kButtonHeight = 34;

// One button of a row: primary buttons fill with the accent colour, the others with the raised
// surface.
struct Button {
  ControlKind kind;
  std::string label;
  bool primary;
};

// Buttons right-aligned on one row at `y`; returns the row's bottom.
double draw_buttons(ViewFrame& f, const Rect& card, double y, std::initializer_list<Button> list) {
  const auto& th = f.theme;
  const TextStyle s{13, zarn_ui::FontWeight::Semibold, th.text_strong};
  double x = card.x1 - kPad;
  // Walking the list backwards puts the last button against the right edge, so the buttons read
  // left to right in list order; Paste then Join leaves Join rightmost.
  for (auto it = std::rbegin(list); it != std::rend(list); ++it) {
    // Each button is its label's width plus 14 of padding on either side.
    const double w = f.text().measure(it->label, s).width + 28;
    const Rect r{x - w, y, x, y + kButtonHeight};
    const ControlId id = ControlId::of(it->kind);
    zarn_ui::Color fill = it->primary ? th.accent : th.surface_raised;
    // Hover only dims the fill to 85% alpha and keeps the hue.
    if (f.hovered(id)) fill = fill.with_alpha(0.85);
    f.painter.fill_rounded_rect(r, 8, fill);
    const TextStyle ls{13, zarn_ui::FontWeight::Semibold, it->primary ? th.accent_text : s.color};
    const auto sz = f.text().measure(it->label, ls);
    f.painter.draw_text(it->label,
                        {r.x0 + (w - sz.width) / 2, r.y0 + (kButtonHeight - sz.height) / 2}, ls);
    f.add_region(r, id);
    // The next button ends 8 to the left of this one.
    x -= w + 8;
  }
  return y + kButtonHeight;
}

// The card's frame and title; returns the card (height given) and the first content line.
Rect open_card(ViewFrame& f, double height, const std::string& title) {
  const Rect& bounds = f.state.shell.layout.bounds;
  // Registered before the card and its buttons, so a press anywhere in the bounds outside them
  // reads as Dismiss.
  f.add_region(bounds, ControlId::of(ControlKind::Dismiss));
  // The width is 440 or the bounds less 8 on each side, whichever is smaller, and never below 1;
  // bounds 300 wide give a 284-wide card.
  const double width = std::min(kWidth, std::max(bounds.width() - 16, 1.0));
  // Centred horizontally; the top sits a third of the leftover height down, at least 8 below the
  // bounds' top. Bounds 900 high and a 300-high card put the top at y0 + 200.
  const Rect card =
      Rect::from_xywh(bounds.x0 + (bounds.width() - width) / 2,
                      bounds.y0 + std::max((bounds.height() - height) / 3, 8.0), width, height);
  // Records where this frame drew a card in the frame output.
  f.out.popover_cards.push_back(card);
  auto& p = f.painter;
  p.shadow(card, 14, {});
  p.fill_rounded_rect(card, 14, f.theme.surface_overlay);
  p.stroke_rounded_rect(card, 14, f.theme.edge, 1);
  p.draw_text(title, {card.x0 + kPad, card.y0 + kPad},
              {15, zarn_ui::FontWeight::Bold, f.theme.text_strong});
  return card;
}

// A boxed block of wrapped text; returns its bottom.
double draw_box(ViewFrame& f, const Rect& card, double y, const std::string& text,
                const std::string& placeholder) {
  const auto& th = f.theme;
  TextLayoutOptions o;
  // Wraps 20 narrower than the box, leaving 10 of padding on each side.
  o.wrap_width = card.width() - 2 * kPad - 20;
  const bool empty = text.empty();
  const TextStyle s{12, zarn_ui::FontWeight::Regular, empty ? th.text_faint : th.text_strong};
  const std::string& shown = empty ? placeholder : text;
  // Text taller than 120 is cut off by the clip below; the box adds 8 above and 8 below.
  const double h = std::min(f.text().measure(shown, s, o).height, 120.0);
  const Rect box{card.x0 + kPad, y, card.x1 - kPad, y + h + 16};
  f.painter.fill_rounded_rect(box, 8, th.surface_base);
  f.painter.push_clip(box, 8);
  f.painter.draw_text(shown, {box.x0 + 10, box.y0 + 8}, s, o);
  f.painter.pop_clip();
  return box.y1;
}

// Height of `text` wrapped at `wrap` in the 12-point regular style. Callers use it both to size a
// card and to advance y while drawing, so the two agree.
double line_height(ViewFrame& f, const std::string& text, double wrap) {
  TextLayoutOptions o;
  o.wrap_width = wrap;
  return f.text().measure(text, {12, zarn_ui::FontWeight::Regular, f.theme.text_muted}, o).height;
}

void draw_invite(ViewFrame& f, const SyncViewState& s) {
  const std::string hint =
      "Anyone with this line can join the workspace and read everything in it.";
  const double wrap = kWidth - 2 * kPad;
  TextLayoutOptions o;
  o.wrap_width = wrap - 20;
  // Mirrors draw_box's own sizing: the invite's wrapped height capped at 120, plus 16 of padding.
  const double box =
      std::min(f.text()
                   .measure(s.invite, {12, zarn_ui::FontWeight::Regular, f.theme.text_strong}, o)
                   .height,
               120.0) +
      16;
  // Top padding, the 24-high title line, the hint, a gap of 10, the box, a gap of 14, the button
  // row and the bottom padding.
  const double height =
      kPad + 24 + line_height(f, hint, wrap) + 10 + box + 14 + kButtonHeight + kPad;
  const Rect card = open_card(f, height, "Invite people");
  double y = card.y0 + kPad + 24;
  TextLayoutOptions ho;
  ho.wrap_width = card.width() - 2 * kPad;
  f.painter.draw_text(hint, {card.x0 + kPad, y},
                      {12, zarn_ui::FontWeight::Regular, f.theme.text_muted}, ho);
  y += line_height(f, hint, *ho.wrap_width) + 10;
  y = draw_box(f, card, y, s.invite, "");
  // The label reads "Copied" while invite_copied is set.
  draw_buttons(f, card, y + 14,
               {{ControlKind::InviteCopy, s.invite_copied ? "Copied" : "Copy", true}});
}

void draw_join(ViewFrame& f, const SyncViewState& s) {
  const std::string hint =
      "Paste the invite someone sent you. The workspace replaces the starter one on this device.";
  const double wrap = kWidth - 2 * kPad;
  // The status line adds its height plus an 8 gap, and only when it has text.
  const double status_h = s.join_status.empty() ? 0 : line_height(f, s.join_status, wrap) + 8;
  const double height =
      kPad + 24 + line_height(f, hint, wrap) + 10 + 60 + status_h + 14 + kButtonHeight + kPad;
  const Rect card = open_card(f, height, "Join a workspace");
  double y = card.y0 + kPad + 24;
  TextLayoutOptions ho;
  ho.wrap_width = card.width() - 2 * kPad;
  f.painter.draw_text(hint, {card.x0 + kPad, y},
                      {12, zarn_ui::FontWeight::Regular, f.theme.text_muted}, ho);
  y += line_height(f, hint, *ho.wrap_width) + 10;
  y = draw_box(f, card, y, s.join_text, "No invite pasted yet");
  if (!s.join_status.empty()) {
    y += 8;
    f.painter.draw_text(
        s.join_status, {card.x0 + kPad, y},
        {12, zarn_ui::FontWeight::Regular, s.joining ? f.theme.text_muted : f.theme.danger}, ho);
    y += line_height(f, s.join_status, *ho.wrap_width);
  }
  draw_buttons(f, card, y + 14,
               {{ControlKind::JoinPaste, "Paste", false},
                {ControlKind::JoinConfirm, s.joining ? "Joining…" : "Join", true}});
}

}  // namespace

void draw_sync_cards(ViewFrame& frame) {
  const SyncViewState* s = frame.state.sync;
  if (s == nullptr) return;
  // When both flags are set, both cards are drawn in the same frame, the invite card first.
  if (s->invite_open) draw_invite(frame, *s);
  if (s->join_open) draw_join(frame, *s);
}

}  // namespace chat::views
