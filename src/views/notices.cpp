/*
 * Builds the window's standing notices from the save error and the set-aside path, save error
 * first. Paints them as stacked banners under the conversation heading, each sized to its wrapped
 * text.
 */
#include "views/notices.h"

#include <algorithm>

namespace chat::views {

std::vector<std::string> window_notices(const std::optional<std::string>& save_error,
                                        const std::optional<std::filesystem::path>& set_aside) {
  std::vector<std::string> out;
  if (save_error) out.push_back("Changes are not being saved: " + *save_error);
  if (set_aside) {
    out.push_back("The workspace file could not be read. It was kept as " + set_aside->string() +
                  " and a new workspace was started.");
  }
  return out;
}

void draw_notices(ViewFrame& frame, const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  const auto& panes = frame.shell().layout.panes;
  const auto& theme = frame.theme;
  const double x0 = panes.conversation_left + 16;
  // Keeps each banner at least 40 wide even when the conversation pane is narrower than its two 16
  // margins.
  const double x1 = std::max(panes.conversation_right - 16, x0 + 40);
  double y = panes.heading.y1 + 8;
  const zarn_ui::TextStyle style{12.5, zarn_ui::FontWeight::Semibold, theme.text_strong};
  zarn_ui::TextLayoutOptions wrap;
  // Text wraps 12 inside each side and is cut with an ellipsis after three lines. The banner adds
  // 8 above and below the text, and the next banner starts 6 lower.
  wrap.wrap_width = x1 - x0 - 24;
  wrap.max_lines = 3;
  wrap.ellipsize = zarn_ui::Ellipsize::End;
  for (const std::string& notice : notices) {
    const zarn_ui::Size sz = frame.text().measure(notice, style, wrap);
    const zarn_ui::Rect r{x0, y, x1, y + sz.height + 16};
    frame.painter.shadow(r, 10, {});
    frame.painter.fill_rounded_rect(r, 10, theme.surface_overlay);
    frame.painter.stroke_rounded_rect(r, 10, theme.danger, 1.6);
    frame.painter.draw_text(notice, {r.x0 + 12, r.y0 + 8}, style, wrap);
    y = r.y1 + 6;
  }
}

}  // namespace chat::views
