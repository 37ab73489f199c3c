// The call as its two surfaces draw it: the expanded stage (title, summary, participant tiles in
// a grid or under a presented screen, the control bar) and the floating card (grip, title, live
// count, self view, status, header line, buttons, participant grid). What they read beyond the
// frame's records comes in a CallOverlayView the application builds each frame; pictures come
// through CallPictures, so a participant without one shows an avatar instead. Drawing registers
// the call controls' regions and writes nothing but the label-width cache.
// UI thread only.
#pragma once

#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_state.h"
#include "platform/zarn_ui/floating_placement.h"
#include "platform/zarn_ui/geometry.h"
#include "views/frame.h"

namespace zarn_ui {
class VideoPlayer;
}

namespace chat::views {

// The latest decoded pictures per participant; nullptr where none has arrived.
class CallPictures {
 public:
  virtual ~CallPictures() = default;
  virtual cairo_surface_t* camera(std::string_view user) const = 0;
  virtual cairo_surface_t* screen(std::string_view user) const = 0;
};

// The control bar's seven label widths (the chat-call-* keys in catalogue order, each plus the
// button padding), measured again only when the catalogue revision, the text scale or the
// button padding changes.
struct CallLabelCache {
  static constexpr std::size_t kLabels = 7;
  bool valid = false;
  std::uint64_t revision = 0;
  double scale = 0;
  double padding = 0;
  std::array<double, kLabels> widths{};
  std::uint64_t measured = 0;  // how many times the labels were measured

  // The widths for this frame, measuring when one of the three keys differs.
  const std::array<double, kLabels>& ensure(zarn_ui::TextRenderer& text,
                                            const zarn_ui::Theme& theme, double scale);
};

// The catalogue keys of the control bar's labels, in the order CallLabelCache keeps them.
inline constexpr std::array<std::string_view, CallLabelCache::kLabels> kCallLabelKeys = {
    "chat-call-mute",       "chat-call-unmute",   "chat-call-deafen", "chat-call-undeafen",
    "chat-call-audio-only", "chat-call-collapse", "chat-call-leave",
};

struct CallOverlayView {
  // The local user first, then the other members.
  std::vector<calls::RosterEntry> roster;
  std::optional<std::string> presenter;  // who shares a screen, the local user included
  std::optional<std::string> status;     // the call status line, when set
  std::size_t document_members = 0;      // members the document lists for the call
  double transition = 0;                 // the call transition's value
  const zarn_ui::VideoPlayer* self_view = nullptr;
  const CallPictures* pictures = nullptr;
  CallLabelCache* labels = nullptr;  // none: measured every frame
};

// The expanded call over `area` (the conversation below its heading).
void draw_call_stage(ViewFrame& frame, const CallOverlayView& view, const zarn_ui::Rect& area);

// Where the self tile lands on the stage (the self view is laid out there while expanded).
std::optional<zarn_ui::Rect> call_stage_self_tile(ViewFrame& frame, const CallOverlayView& view,
                                                  const zarn_ui::Rect& area);

// The floating card at `card`, drawn through `transform`.
void draw_call_card(ViewFrame& frame, const CallOverlayView& view, const zarn_ui::Rect& card,
                    const zarn_ui::floating_surface::PresentationTransform& transform);

}  // namespace chat::views
