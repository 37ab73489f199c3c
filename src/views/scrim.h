// The dimming behind a sliding pane: painted over the bounds at the pane's scrim opacity, with a
// Dismiss region over the whole bounds so a press outside the pane closes it. UI thread.
#pragma once

#include "views/frame.h"
#include "views/layout.h"

namespace chat::views {

// Draws nothing while the flap is (nearly) closed.
void draw_scrim(ViewFrame& frame, const Flap& flap);

}  // namespace chat::views
