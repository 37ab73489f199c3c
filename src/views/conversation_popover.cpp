/*
 * Paints the edit-history popover of one message and supplies the placement rule for popovers.
 * draw_edit_history_popover finds the message named by the conversation's history state and
 * registers a Dismiss region over the whole layout. It then lists the versions newest first,
 * measures every label and text to size the card, and places the card with place_popover. Finally
 * it paints the same entries with the same gaps, so the painted entries match the measured height.
 * The card's rectangle is reported in frame.out.popover_cards.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "views/conversation.h"
#include "views/people.h"

namespace chat::views {

namespace {

using zarn_ui::Rect;
using zarn_ui::Size;
using zarn_ui::TextLayoutOptions;
using zarn_ui::TextStyle;

constexpr double kWidth = 380;
constexpr double kMargin = 8;
constexpr double kTextWrap = 352;
constexpr double kEntriesTop = 38;
constexpr double kEntryGap = 10;  // each side of the rule between entries

// Points into the message's text or one of its history entries, so a Version is only valid during
// this call.
struct Version {
  std::string label;
  const std::string* text;
};

}  // namespace

// Example: anchor.y1 = 100, height 200, bounds.y1 = 280, margin 8; 106 + 200 > 272, so the card
// flips above to anchor.y0 - 206. The std::max upper limits keep each clamp's range valid when the
// card is larger than the bounds minus margins, which pins it to the top-left margin.
Rect place_popover(const Rect& anchor, const Rect& bounds, double width, double height,
                   double margin) {
  double x = anchor.x0;
  double y = anchor.y1 + 6;
  if (y + height > bounds.y1 - margin) y = anchor.y0 - 6 - height;
  x = std::clamp(x, bounds.x0 + margin, std::max(bounds.x0 + margin, bounds.x1 - margin - width));
  y = std::clamp(y, bounds.y0 + margin, std::max(bounds.y0 + margin, bounds.y1 - margin - height));
  return Rect::from_xywh(x, y, width, height);
}

void draw_edit_history_popover(ViewFrame& frame) {
  auto& st = frame.state;
  if (!st.conversation.history.open) return;
  const document::Message* message = nullptr;
  for (const auto& m : frame.model.messages) {
    if (m.id == st.conversation.history.message) {
      message = &m;
      break;
    }
  }
  // A history id with no matching message draws nothing, not even the Dismiss region.
  if (!message) return;
  const Rect& bounds = st.shell.layout.bounds;
  frame.add_region(bounds, ControlId::of(ControlKind::Dismiss));

  // The current text dates from the last edit; each earlier version from the edit that
  // replaced it.
  std::vector<Version> versions;
  // A message that was never edited dates its current text from its own timestamp.
  const std::int64_t now_ts = message->history.empty() ? message->ts : message->history.back().ts;
  versions.push_back({"Now · " + time_label(now_ts), &message->text});
  // Reverse order lists the newest earlier version right under the current one.
  for (auto it = message->history.rbegin(); it != message->history.rend(); ++it) {
    versions.push_back({"Edited · " + time_label(it->ts), &it->text});
  }

  const auto& theme = frame.theme;
  auto& text = frame.text();
  // At most 380 wide, never below 1 on narrow bounds; the wrap leaves 14 px of padding on each
  // side.
  const double width = std::min(kWidth, std::max(bounds.width() - 2 * kMargin, 1.0));
  const double wrap = std::min(kTextWrap, std::max(width - 28, 1.0));
  const TextStyle label_style{11, zarn_ui::FontWeight::Semibold, theme.text_faint};
  const TextStyle body_style{13, zarn_ui::FontWeight::Regular, theme.text_strong};
  TextLayoutOptions body_opts;
  body_opts.wrap_width = wrap;

  std::vector<std::pair<double, double>> sizes;  // label and text heights
  double height = kEntriesTop;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const double lh = text.measure(versions[i].label, label_style).height;
    const double th = text.measure(*versions[i].text, body_style, body_opts).height;
    sizes.emplace_back(lh, th);
    // Must match the paint loop: gap, 1 px rule and gap between entries, 4 px between label and
    // text.
    if (i > 0) height += 2 * kEntryGap + 1;
    height += lh + 4 + th;
  }
  height += 14;
  // The height is capped to the bounds; entries past it are cut by the loop test and the clip
  // below.
  height = std::min(height, std::max(bounds.height() - 2 * kMargin, 1.0));

  const Rect card = place_popover(st.conversation.history.anchor, bounds, width, height, kMargin);
  frame.out.popover_cards.push_back(card);
  const double x = card.x0;
  const double y = card.y0;

  auto& p = frame.painter;
  p.shadow(card, 14, {});
  p.fill_rounded_rect(card, 14, theme.surface_overlay);
  p.stroke_rounded_rect(card, 14, theme.edge, 1);
  p.push_clip(card, 14);
  p.draw_text("Edit history", {x + 14, y + 12}, {13, zarn_ui::FontWeight::Bold, theme.text_strong});
  double cy = y + kEntriesTop;
  // Stops once an entry would start below the card, which happens when the height was capped.
  for (std::size_t i = 0; i < versions.size() && cy < card.y1; ++i) {
    if (i > 0) {
      cy += kEntryGap;
      p.line({x + 14, cy + 0.5}, {card.x1 - 14, cy + 0.5}, theme.edge, 1);
      cy += 1 + kEntryGap;
    }
    p.draw_text(versions[i].label, {x + 14, cy}, label_style);
    cy += sizes[i].first + 4;
    p.draw_text(*versions[i].text, {x + 14, cy}, body_style, body_opts);
    cy += sizes[i].second;
  }
  p.pop_clip();
}

}  // namespace chat::views
