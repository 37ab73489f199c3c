// The sharing cards, centred over the window: the invite card (the one-line invite with a copy
// button) and the join card (the pasted invite, Paste and Join, and the join's progress or
// error). Each draws nothing while closed; when open it registers a Dismiss region over the
// bounds first, then its card and buttons on top. UI thread only.
#pragma once

#include "views/frame.h"

namespace chat::views {

void draw_sync_cards(ViewFrame& frame);

}  // namespace chat::views
