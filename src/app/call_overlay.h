// The call overlay: where the call is shown and how it moves. It keeps the floating card's
// placement (attached, dragged, detached to a desktop surface of its own, handing back), the
// call transition that grows the card and fades in its participants, the self view's player
// and the latest picture per participant, and answers the platform's floating-surface
// operations for the card. The calls feature owns the call itself; this reads it.
// UI thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/calls_feature.h"
#include "app/controls.h"
#include "platform/zarn_ui/floating_placement.h"
#include "platform/zarn_ui/transition.h"
#include "platform/zarn_ui/video_player.h"
#include "platform/zarn_ui/widget.h"
#include "views/call_view.h"

namespace chat::app {

// The latest picture of each participant's camera and screen, each held (and decoded) by a
// video player of its own.
class CallPictureStore final : public views::CallPictures {
 public:
  zarn_ui::VideoPlayer& ensure_camera(std::string_view user);
  zarn_ui::VideoPlayer& ensure_screen(std::string_view user);
  // Drops a participant's pictures (they left, or their stream ended).
  void forget(std::string_view user);
  void clear();

  cairo_surface_t* camera(std::string_view user) const override;
  cairo_surface_t* screen(std::string_view user) const override;

 private:
  using Players = std::map<std::string, std::unique_ptr<zarn_ui::VideoPlayer>, std::less<>>;
  static zarn_ui::VideoPlayer& ensure(Players& players, std::string_view user);
  static cairo_surface_t* picture(const Players& players, std::string_view user);
  Players camera_;
  Players screen_;
};

class CallOverlay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::string_view kSurfacePrefix = "active-call:";
  static constexpr std::string_view kSurfaceTitle = "Active call";
  static constexpr double kSurfaceMargin = 8;  // room around a detached card for its shadow

  CallOverlay(AppContext& app, CallsFeature& calls);

  // The drag grip's control.
  std::vector<ControlDecl> controls();

  // ---- Frame cycle.
  void apply_layout(const zarn_ui::Rect& bounds, zarn_ui::FrameCtx& ctx);
  // Advances the transition and the placement to this frame.
  void tick(zarn_ui::FrameCtx& ctx);
  // The expanded call replaces the conversation below its heading.
  bool stage_shown() const;
  void draw_stage(views::ViewFrame& frame, const zarn_ui::Rect& area, zarn_ui::FrameCtx& ctx);
  // The card inside the window, unless it is away on a surface of its own.
  void draw_attached_card(views::ViewFrame& frame, zarn_ui::FrameCtx& ctx);
  bool needs_animation_frame() const;
  bool captures_pointer() const { return placement_.is_dragging(); }

  // ---- Input. Points are logical, in the window's coordinates.
  void begin_drag(zarn_ui::Point pointer);
  // True while a drag runs (the card moved).
  bool pointer_moved(zarn_ui::Point pointer);
  // True when a drag ended.
  bool released(Clock::time_point now);

  // ---- Floating-surface host operations.
  std::optional<zarn_ui::FloatingSurfaceRequest> take_surface_request();
  void draw_detached_card(views::ViewFrame& frame, zarn_ui::FrameCtx& ctx);
  std::vector<zarn_ui::FloatingSurfaceInfo> surfaces() const;
  std::optional<std::string> surface_id() const;
  void set_host_rect(const zarn_ui::Rect& rect) { host_rect_ = rect; }
  void handle_surface_event(const zarn_ui::SurfaceEvent& event, Clock::time_point now);

  // ---- Screenshot staging.
  // The card moved onto a desktop surface at `card` (chrome included), shown there.
  void stage_detached(const zarn_ui::Rect& card, Clock::time_point now);
  zarn_ui::floating_surface::FloatingPlacement& placement() { return placement_; }
  const zarn_ui::floating_surface::FloatingPlacement& placement() const { return placement_; }

  // The card's rectangle (chrome included) and where the platform's content area is.
  zarn_ui::Rect card_rect() const;
  zarn_ui::Rect content_area() const;
  bool shown_by_surface() const { return shown_by_surface_; }
  double transition_value() const { return transition_.value(); }

  zarn_ui::VideoPlayer& self_view() { return self_view_; }
  CallPictureStore& pictures() { return pictures_; }
  const views::CallLabelCache& label_cache() const { return labels_; }

 private:
  bool card_visible() const;  // in a call and collapsed
  std::string surface_name() const;
  // Follows the call: a new call snaps the transition, leaving one resets the card.
  void follow_call(zarn_ui::FrameCtx& ctx);
  void set_chrome();
  views::CallOverlayView view_input(const crdt::Document* doc);

  AppContext& app_;
  CallsFeature& calls_;
  zarn_ui::floating_surface::FloatingPlacement placement_;
  zarn_ui::Transition transition_;
  std::optional<std::string> followed_call_;  // the call the transition was last set for
  zarn_ui::Rect host_rect_{};
  bool shown_by_surface_ = false;
  std::optional<zarn_ui::FloatingSurfaceRequest> pending_request_;
  zarn_ui::VideoPlayer self_view_;
  CallPictureStore pictures_;
  views::CallLabelCache labels_;
};

}  // namespace chat::app
