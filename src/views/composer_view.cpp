/*
 * Draws the main composer card and keeps its sending rules in one place. A user without write
 * access sees a locked notice and nothing else. Everyone else gets the text field between an
 * attach button on the left and the emoji and send buttons on the right, with a note above the
 * card when the draft is too long or was cut. The send button's enabled look and the note use the
 * same byte limit, so they always agree with each other.
 */
#include <algorithm>

#include "actions/apply.h"

#include "views/conversation.h"
#include "views/conversation_detail.h"
#include "views/people.h"

namespace chat::views::conversation_detail {

namespace {

using zarn_ui::Rect;
using zarn_ui::Size;
using zarn_ui::TextStyle;

// Measures the glyph in the given style and offsets it by half the leftover width and height, so
// it sits in the middle of `r`.
void centred_glyph(ViewFrame& frame, const Rect& r, std::string_view glyph, double size,
                   zarn_ui::Color color) {
  const TextStyle style{size, zarn_ui::FontWeight::Regular, color};
  const Size sz = frame.text().measure(glyph, style);
  frame.painter.draw_text(
      glyph, {r.x0 + (r.width() - sz.width) / 2, r.y0 + (r.height() - sz.height) / 2}, style);
}

}  // namespace

void draw_main_composer(ViewFrame& frame, const Rect& card) {
  auto& st = frame.state;
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  if (card.empty()) return;

  // The view-only card registers no regions, so it cannot be focused and has no buttons.
  if (!st.shell.can_write()) {
    p.fill_rounded_rect(card, 14, theme.surface_raised);
    p.stroke_rounded_rect(card, 14, theme.edge, 1);
    centred_glyph(frame, card, "🔒 View-only access to this workspace", 14, theme.text_muted);
    return;
  }

  const bool focused = frame.fields.main_composer.is_focused();
  p.fill_rounded_rect(card, 14, theme.surface_raised);
  p.stroke_rounded_rect(card, 14, focused ? theme.focus : theme.edge, focused ? 1.6 : 1.0);
  // The whole card is registered for focus before the button regions, which are registered inside
  // it.
  frame.add_region(card, ControlId::of(ControlKind::FocusMain));

  // Buttons stay on the first line's band when a long draft makes the card grow.
  const double s = frame.scale() > 0 ? frame.scale() : 1;
  // The band is capped at 76 logical pixels times the scale. At scale 1, a card 200 tall puts the
  // button centres at y1 − 38, while a card 50 tall centres them on the card.
  const double band = std::min(card.height(), 76 * s);
  const double cy = card.y1 - band / 2;

  const Rect attach{card.x0 + 10, cy - 17, card.x0 + 10 + 34, cy + 17};
  p.fill_circle(attach.center(), 15, theme.surface_overlay);
  centred_glyph(frame, attach, "+", 18, theme.text_muted);
  frame.add_region(attach, ControlId::of(ControlKind::Attach));

  // Send is 44 wide, 8 in from the right edge. Emoji is 34 wide, 4 to its left. Attach is 34 wide,
  // 10 in from the left edge.
  const Rect send{card.x1 - 8 - 44, cy - 17, card.x1 - 8, cy + 17};
  const bool can_send = composer_can_send(frame.fields.main_composer.text());
  p.fill_rounded_rect(send, 10, can_send ? theme.accent : theme.surface_overlay);
  centred_glyph(frame, send, "➤", 16, can_send ? theme.accent_text : theme.text_faint);

  const Rect emoji{send.x0 - 4 - 34, cy - 17, send.x0 - 4, cy + 17};
  centred_glyph(frame, emoji, "🙂", 16, theme.text_strong);
  ControlId emoji_id = ControlId::of(ControlKind::ComposerEmoji);
  // The emoji control carries its own rectangle as its anchor.
  emoji_id.anchor = emoji;
  frame.add_region(emoji, std::move(emoji_id));
  frame.add_region(send, ControlId::of(ControlKind::Send));

  if (auto note = composer_limit_note(frame.fields.main_composer.text().size(),
                                      frame.state.composer.main_cut)) {
    draw_composer_note(frame, card, *note);
  }

  // The text field takes the space between attach and emoji, 8 from each and 10 in from the card's
  // top and bottom. It is skipped when that space is empty.
  const Rect area{attach.x1 + 8, card.y0 + 10, emoji.x0 - 8, card.y1 - 10};
  if (area.empty()) return;
  p.push_clip(area.inset(-2));  // room for the caret at the edges
  frame.fields.main_composer.draw(p, area, theme);
  p.pop_clip();
}

}  // namespace chat::views::conversation_detail

namespace chat::views {

namespace {

// 65536 -> "65,536".
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  // Inserts a comma every three digits, counting from the right. For 1234567: insert at 4, giving
  // "1234,567", then at 1, giving "1,234,567"; the loop stops once fewer than four digits remain
  // in front.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

std::optional<std::string> composer_limit_note(std::size_t text_bytes, bool cut) {
  const std::string limit = grouped(actions::kMaxMessageTextBytes);
  // A draft over the limit takes priority over the cut flag. A draft of exactly the limit is
  // allowed.
  if (text_bytes > actions::kMaxMessageTextBytes) {
    return "Too long to send: " + grouped(text_bytes) + " of at most " + limit + " bytes";
  }
  if (cut) return "Cut to fit: a message holds at most " + limit + " bytes";
  return std::nullopt;
}

bool composer_can_send(std::string_view text) {
  // Sending needs a draft within the byte limit that is not empty after trimming.
  return text.size() <= actions::kMaxMessageTextBytes && !trimmed(text).empty();
}

void draw_composer_note(ViewFrame& frame, const zarn_ui::Rect& card, std::string_view note) {
  const zarn_ui::TextStyle style{11.5, zarn_ui::FontWeight::Semibold, frame.theme.danger};
  const zarn_ui::Size sz = frame.text().measure(note, style);
  // The note sits above the card, its bottom 8 above the card's top and its height the text plus
  // 16. Its width is the text plus 20, cut off at the card's right edge, and the clip trims any
  // text beyond that.
  const zarn_ui::Rect r{card.x0 + 8, card.y0 - 8 - sz.height - 8,
                        std::min(card.x0 + 8 + sz.width + 20, card.x1), card.y0 - 8};
  frame.painter.fill_rounded_rect(r, 8, frame.theme.surface_overlay);
  frame.painter.stroke_rounded_rect(r, 8, frame.theme.danger, 1);
  frame.painter.push_clip(r);
  frame.painter.draw_text(note, {r.x0 + 10, r.y0 + 4}, style);
  frame.painter.pop_clip();
}

}  // namespace chat::views
