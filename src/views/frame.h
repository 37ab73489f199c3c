// ViewFrame: what every view function paints with for one frame: the painter and theme, the read
// model, the application's records (read-only), the text fields that draw themselves, and the
// FrameOutput the views report into: the regions they register, in paint order, and the places
// the application needs once the frame is drawn. UI thread only; lives for one draw.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "document/read_model.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/theme.h"
#include "views/control_id.h"
#include "views/view_state.h"

namespace zarn_ui {
class ImageStore;
}

namespace chat::views {

struct ConversationCache;  // the conversation view's measured heights (views/conversation.h)

// The conversation's scroll as this frame resolved it (clamped, kept in place as row heights
// settle, pinned to the newest message while following).
struct ResolvedScroll {
  double offset = 0;
  bool follow = true;
  bool revealed = false;  // the message to reveal was brought into view (or is gone)
};

struct FrameOutput {
  std::vector<HitRegion> regions{};
  zarn_ui::Rect main_composer{};    // empty when no main composer is drawn
  zarn_ui::Rect thread_composer{};  // empty when no thread composer takes input
  // Popover cards drawn this frame: a press on a card's background is not a dismissal.
  std::vector<zarn_ui::Rect> popover_cards{};
  std::optional<ResolvedScroll> scroll{};  // none when no conversation was drawn
  // Where the call status line was drawn: its tooltip gives the call's diagnostics.
  std::optional<zarn_ui::Rect> call_status{};
};

struct ViewFrame {
  zarn_ui::Painter& painter;
  const zarn_ui::Theme& theme;
  const document::ReadModel& model;
  ViewState state;
  TextFields& fields;
  FrameOutput& out;
  ConversationCache* conversation_cache = nullptr;  // none: the conversation keeps no memory
  zarn_ui::ImageStore* images = nullptr;            // none in tests that draw no pictures
  std::chrono::steady_clock::time_point now{};
  std::int64_t wall_seconds = 0;  // the wall clock, for day labels

  const ShellState& shell() const { return state.shell; }
  double scale() const { return state.shell.layout.scale; }
  zarn_ui::TextRenderer& text() const { return painter.text(); }
  // Appends a region; later regions lie on top.
  void add_region(const zarn_ui::Rect& rect, ControlId id) const {
    out.regions.push_back({rect, std::move(id)});
  }
  bool hovered(const ControlId& id) const { return shell().hovered && *shell().hovered == id; }
};

}  // namespace chat::views
