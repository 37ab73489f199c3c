/*
 * Dims the layout bounds behind a sliding flap at its scrim opacity and adds a Dismiss region
 * covering those bounds.
 */
#include "views/scrim.h"

#include <algorithm>

namespace chat::views {

void draw_scrim(ViewFrame& frame, const Flap& flap) {
  if (std::clamp(flap.progress, 0.0, 1.0) <= 0.001) return;
  const zarn_ui::Rect& bounds = frame.shell().layout.bounds;
  frame.painter.fill_rect(bounds, frame.theme.scrim.with_alpha(scrim_opacity(flap)));
  frame.add_region(bounds, ControlId::of(ControlKind::Dismiss));
}

}  // namespace chat::views
