/*
 * Decides each frame where the call shows and moves the floating card between the window and a
 * desktop surface of its own. CallPictureStore keeps one video player per participant for camera
 * and for screen, made on first use and looked up by name. CallOverlay only reads the calls
 * feature's state: follow_call snaps or animates the transition as the call changes, apply_layout
 * and tick feed the transition's value into the placement's chrome, and the draw methods choose
 * between the expanded stage, the attached card and the detached card. A drag runs begin_drag,
 * pointer_moved, released; a drag that leaves the app leaves a surface request that
 * take_surface_request hands out once, and the platform's surface events then move, adopt or
 * return the card.
 */
#include "app/call_overlay.h"

#include <utility>

#include "app/startup.h"
#include "views/call_layout.h"

namespace chat::app {

namespace {
using zarn_ui::Rect;
using zarn_ui::floating_surface::DragUpdate;

// With this many people the participant grid would not fit the card; it stays closed.
constexpr std::size_t kGridLimit = 13;
}  // namespace

// ---- Pictures.

zarn_ui::VideoPlayer& CallPictureStore::ensure(Players& players, std::string_view user) {
  // Players compares with std::less<>, so the string_view finds an entry without building a key;
  // only a miss allocates the key and a new player.
  auto it = players.find(user);
  if (it == players.end()) {
    // The key was just found absent, so emplace inserts and .first is the new entry.
    it = players.emplace(std::string(user), std::make_unique<zarn_ui::VideoPlayer>()).first;
  }
  return *it->second;
}

cairo_surface_t* CallPictureStore::picture(const Players& players, std::string_view user) {
  auto it = players.find(user);
  // A participant with no player gives null, so a view can draw a placeholder for anyone not yet
  // streaming.
  return it == players.end() ? nullptr : it->second->surface();
}

zarn_ui::VideoPlayer& CallPictureStore::ensure_camera(std::string_view user) {
  return ensure(camera_, user);
}
zarn_ui::VideoPlayer& CallPictureStore::ensure_screen(std::string_view user) {
  return ensure(screen_, user);
}

void CallPictureStore::forget(std::string_view user) {
  // Each map is checked on its own; a participant missing from either, or forgotten twice, is
  // skipped without effect.
  if (auto it = camera_.find(user); it != camera_.end()) camera_.erase(it);
  if (auto it = screen_.find(user); it != screen_.end()) screen_.erase(it);
}

void CallPictureStore::clear() {
  camera_.clear();
  screen_.clear();
}

cairo_surface_t* CallPictureStore::camera(std::string_view user) const {
  return picture(camera_, user);
}
cairo_surface_t* CallPictureStore::screen(std::string_view user) const {
  return picture(screen_, user);
}

// ---- The overlay.

CallOverlay::CallOverlay(AppContext& app, CallsFeature& calls) : app_(app), calls_(calls) {}

std::vector<ControlDecl> CallOverlay::controls() {
  return {
      {.kind = views::ControlKind::CallDragHandle,
       .activate = [](const views::ControlId&, zarn_ui::FrameCtx&) {},
       .press = [this](const views::HitRegion&, zarn_ui::Point p, const zarn_ui::Event&,
                       zarn_ui::EventCtx&) { begin_drag(p); }},
  };
}

bool CallOverlay::card_visible() const {
  const auto& call = calls_.state();
  // card_visible and stage_shown never both hold: both need a call, and expanded picks one;
  // outside a call neither does.
  return call.in_call && !call.expanded;
}

bool CallOverlay::stage_shown() const {
  const auto& call = calls_.state();
  return call.in_call && call.expanded;
}

std::string CallOverlay::surface_name() const {
  // For channel "c_42" the name is "active-call:c_42"; handle_surface_event drops events whose id
  // differs, so a surface left from another call is ignored.
  return std::string(kSurfacePrefix) + calls_.state().channel;
}

Rect CallOverlay::content_area() const {
  // Until the platform reports a host rect, the window's layout bounds serve as the content area.
  return host_rect_.empty() ? app_.shell.layout.bounds : host_rect_;
}

Rect CallOverlay::card_rect() const {
  return placement_.card_rect(app_.shell.layout.bounds, content_area());
}

void CallOverlay::follow_call(zarn_ui::FrameCtx& ctx) {
  const auto& call = calls_.state();
  if (!call.in_call) {
    // followed_call_ makes the reset run once per call ended rather than on every frame outside a
    // call.
    if (followed_call_) {
      // The next call starts with a fresh card inside the window.
      followed_call_.reset();
      placement_ = {};
      shown_by_surface_ = false;
      pending_request_.reset();
      transition_.snap(false);
    }
    return;
  }
  // The grid opens only when asked for and the roster has fewer than kGridLimit people: 12 open
  // it, 13 keep it closed.
  const bool open = call.participants_shown && calls_.roster(ctx.document()).size() < kGridLimit;
  // Set every frame, so a changed motion setting applies to the next animation.
  transition_.set_duration(ctx.theme().effective_motion());
  // A different channel, or the first call, snaps to the target with no animation; within the same
  // call the change animates from now.
  if (followed_call_ != call.channel) {
    followed_call_ = call.channel;
    transition_.snap(open);
  } else {
    transition_.set_open(open, ctx.now());
  }
}

void CallOverlay::set_chrome() {
  // The chrome follows the transition's value, so the card grows as the transition opens; the
  // video size comes from the window's bounds.
  placement_.set_attached_chrome(views::card_chrome(transition_.value()));
  placement_.card_video_size = views::card_video_size(app_.shell.layout.bounds);
}

void CallOverlay::apply_layout(const Rect& bounds, zarn_ui::FrameCtx& ctx) {
  follow_call(ctx);
  // While expanded, draw_stage places the self view in its first tile, so the card's chrome and
  // self-view layout are skipped.
  if (calls_.state().expanded) return;
  set_chrome();
  self_view_.apply_layout(placement_.rect(bounds, content_area()));
}

void CallOverlay::tick(zarn_ui::FrameCtx& ctx) {
  // follow_call comes first so a target set this frame is already advanced by the tick below.
  follow_call(ctx);
  transition_.tick(ctx.now());
  placement_.tick(ctx.now());
  // Once the placement is back in the window, an earlier showing on a surface no longer applies
  // and draw_attached_card draws it again.
  if (placement_.is_attached()) shown_by_surface_ = false;
  if (!calls_.state().expanded) set_chrome();
}

bool CallOverlay::needs_animation_frame() const {
  return transition_.is_animating() || placement_.is_dragging() ||
         placement_.is_handoff_animating();
}

// The view points into this overlay's self view, pictures and labels; it is only valid while the
// overlay lives.
views::CallOverlayView CallOverlay::view_input(const crdt::Document* doc) {
  views::CallOverlayView view;
  view.roster = calls_.roster(doc);
  view.presenter = calls_.presenter(doc);
  view.status = calls_.status();
  view.document_members = calls_.document_members(doc);
  view.transition = transition_.value();
  view.self_view = &self_view_;
  view.pictures = &pictures_;
  view.labels = &labels_;
  return view;
}

void CallOverlay::draw_stage(views::ViewFrame& frame, const Rect& area, zarn_ui::FrameCtx& ctx) {
  if (!stage_shown()) return;
  const views::CallOverlayView view = view_input(ctx.document());
  // While expanded the self view lives in the first tile.
  if (auto tile = views::call_stage_self_tile(frame, view, area)) self_view_.apply_layout(*tile);
  views::draw_call_stage(frame, view, area);
}

void CallOverlay::draw_attached_card(views::ViewFrame& frame, zarn_ui::FrameCtx& ctx) {
  if (!card_visible()) return;
  // A card away on its own surface is drawn there instead.
  if (!placement_.is_attached() && shown_by_surface_) return;
  const Rect card = card_rect();
  views::draw_call_card(frame, view_input(ctx.document()), card,
                        placement_.presentation_transform(card));
}

void CallOverlay::draw_detached_card(views::ViewFrame& frame, zarn_ui::FrameCtx& ctx) {
  // Detached and not yet shown by its surface, the card is drawn both here and by
  // draw_attached_card.
  if (!card_visible() || placement_.is_attached()) return;
  const Rect card = card_rect();
  views::draw_call_card(frame, view_input(ctx.document()), card,
                        placement_.presentation_transform(card));
}

void CallOverlay::begin_drag(zarn_ui::Point pointer) {
  // From the expanded stage or outside a call, a press on the grip does nothing.
  if (!card_visible()) return;
  placement_.begin_drag(pointer, content_area());
}

bool CallOverlay::pointer_moved(zarn_ui::Point pointer) {
  if (!placement_.is_dragging()) return false;
  // Each move reported as leaving the app replaces the pending request, so the latest card
  // position reaches the platform; the surface rect is the card grown by kSurfaceMargin on every
  // side, e.g. a 300x200 card gives 316x216.
  if (placement_.update_drag(pointer, content_area()) == DragUpdate::LeaveApp && card_visible()) {
    const Rect card = card_rect();
    pending_request_ =
        zarn_ui::FloatingSurfaceRequest{surface_name(), std::string(kSurfaceTitle),
                                        std::string(kAppId), card, card.inset(-kSurfaceMargin)};
  }
  // True for every move during a drag, whether or not it left the app.
  return true;
}

bool CallOverlay::released(Clock::time_point now) {
  if (!placement_.is_dragging()) return false;
  placement_.end_drag(now);
  return true;
}

std::optional<zarn_ui::FloatingSurfaceRequest> CallOverlay::take_surface_request() {
  // exchange empties the slot, so each request is handed out once.
  return std::exchange(pending_request_, std::nullopt);
}

std::vector<zarn_ui::FloatingSurfaceInfo> CallOverlay::surfaces() const {
  // At most one surface, and only while the card is collapsed and away from the window.
  if (!card_visible() || placement_.is_attached()) return {};
  const Rect card = card_rect();
  return {{surface_name(), card, card.inset(-kSurfaceMargin)}};
}

std::optional<std::string> CallOverlay::surface_id() const {
  // Named whenever a call runs, even while the card is attached or expanded.
  if (!calls_.state().in_call) return std::nullopt;
  return surface_name();
}

void CallOverlay::handle_surface_event(const zarn_ui::SurfaceEvent& event, Clock::time_point now) {
  if (!calls_.state().in_call || event.surface_id != surface_name()) return;
  const Rect bounds = app_.shell.layout.bounds;
  switch (event.kind) {
    case zarn_ui::SurfaceEventKind::Geometry:
      // A move of the surface moves the card by the same offset and counts as detached.
      placement_.shift_by(event.offset.x, event.offset.y);
      placement_.mark_detached();
      shown_by_surface_ = event.shown_by_surface;
      break;
    case zarn_ui::SurfaceEventKind::AdoptionRequest:
      placement_.confirm_app_adoption(bounds, now);
      break;
    case zarn_ui::SurfaceEventKind::ReturnRequest:
    case zarn_ui::SurfaceEventKind::Returned:
      // A request to return and a finished return both put the card back into the content area.
      placement_.reattach_to_app(content_area(), bounds, now);
      break;
    case zarn_ui::SurfaceEventKind::Presented:
      // A presentation counts only while detached; an attached card ignores it.
      if (!placement_.is_attached()) shown_by_surface_ = true;
      break;
  }
}

void CallOverlay::stage_detached(const Rect& card, Clock::time_point now) {
  // Screenshots reach the detached, shown state with no platform surface or events.
  placement_.detach_to_desktop(card, now);
  shown_by_surface_ = true;
}

}  // namespace chat::app
