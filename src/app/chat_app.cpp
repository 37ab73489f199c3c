#include "app/chat_app.h"

#include <algorithm>
#include <utility>

#include "document/entities.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/painter.h"
#include "views/conversation.h"
#include "views/frame.h"
#include "views/image_loader.h"
#include "views/layout.h"
#include "views/people.h"
#include "views/popovers.h"
#include "views/right_pane.h"
#include "views/scrim.h"
#include "views/sidebar.h"

namespace chat::app {

namespace {
constexpr double kFocusRingWidth = 2;
constexpr double kFocusRingRadius = 9;
}  // namespace

ChatApp::ChatApp(const LocalIdentity& local)
    : images_(std::make_unique<zarn_ui::ImageStore>(views::make_image_loader())) {
  app_.shell.local = {local.id, local.name, local.initials, local.color_idx};
  app_.refresh = [this](zarn_ui::FrameCtx& ctx) { refresh(ctx); };
  app_.activate = [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) { activate(id, ctx); };
  const auto now = std::chrono::steady_clock::now();
  app_.shell.layout.left = views::Flap::make(true, now);
  app_.shell.layout.right = views::Flap::make(false, now);

  controls_.declare(shell_controls());
  controls_.declare(sidebar_.controls());
  controls_.declare(conversation_.controls());
  controls_.declare(thread_.controls());
  controls_.declare(composer_.controls());
  controls_.declare(attach_.controls());
  controls_.declare(calls_.controls());
  controls_.declare(overlay_.controls());
}

ChatApp::~ChatApp() = default;

void ChatApp::set_media(std::unique_ptr<media::MediaTransport> media) {
  media_ = std::move(media);
  calls_.set_media(media_.get());
}

// ---- Controls of the shell itself.

std::vector<ControlDecl> ChatApp::shell_controls() {
  return {
      {.kind = views::ControlKind::Dismiss,
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx&) { dismiss(); },
       // A sliding pane or a popover lies over its own Dismiss region; a press on its empty
       // background must not close it.
       .press =
           [this](const views::HitRegion& region, zarn_ui::Point p, const zarn_ui::Event&,
                  zarn_ui::EventCtx& ctx) {
             if (inside_overlaying_pane(p) || inside_popover_card(p)) return;
             activate(region.id, ctx);
           }},
  };
}

void ChatApp::dismiss() {
  auto& layout = app_.shell.layout;
  if (attach_.is_open()) {
    attach_.close();
  } else if (composer_.picker_open()) {
    composer_.close_picker();
  } else if (conversation_.history_open()) {
    conversation_.close_history();
  } else if (layout.flags.narrow && layout.left.override_state == views::Flap::Override::Shown) {
    layout.left.override_state = views::Flap::Override::Hidden;
  } else if (layout.flags.compact && layout.right.override_state == views::Flap::Override::Shown) {
    layout.right.override_state = views::Flap::Override::Hidden;
  }
}

void ChatApp::open_context_menu(const views::ControlId* region, zarn_ui::Point at) {
  std::optional<MenuTarget> target;
  if (region != nullptr) {
    if (const ControlDecl* d = controls_.find(region->kind); d && d->menu)
      target = d->menu(*region);
  }
  menus_.open(target.value_or(
                  MenuTarget{MenuTarget::Kind::Workspace, app_.shell.selection.selected_workspace}),
              at);
}

void ChatApp::activate(const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
  app_.shell.hovered.reset();
  sidebar_.cancel_gesture();
  menus_.close();
  if (const ControlDecl* d = controls_.find(id.kind); d && d->activate) d->activate(id, ctx);
  refresh(ctx);
}

// ---- Frame cycle.

void ChatApp::sync(zarn_ui::FrameCtx& ctx) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr) return;
  // Calls and screen capture have nothing pending yet: no call subsystem is wired in.
  (void)host->write("upkeep", [&](crdt::Document& doc) {
    document::run_upkeep(doc, upkeep_, app_.local_user());
  });
  composer_.flush_edits(ctx);
  attach_.drain(ctx);
  refresh(ctx);
  repair_selection(ctx);
  menus_.run_pending(ctx);
  for (const auto& id : std::exchange(pending_activations_, {})) activate(id, ctx);
}

void ChatApp::refresh(zarn_ui::FrameCtx& ctx) {
  if (const crdt::Document* doc = ctx.document()) {
    auto& shell = app_.shell;
    document::ReadModelInputs inputs{shell.selection, app_.local_user(), shell.self_ids};
    // No view reads every channel's messages; the search catalogue reads them on demand.
    inputs.all_messages = document::AllMessages::Skip;
    const document::ReadModel& rebuilt = cache_.rebuild(*doc, inputs);
    if (!cache_.last_was_reused()) {
      app_.model = rebuilt;
      ++shell.model_generation;
    }
    shell.selection.context_workspace = app_.model.context_workspace;
    shell.selection.current_channel = app_.model.current_channel;
    composer_.mirror_drafts();
  }
  composer_.recompute_focus();
}

void ChatApp::repair_selection(zarn_ui::FrameCtx& ctx) {
  auto& sel = app_.shell.selection;
  const auto& model = app_.model;
  bool changed = false;
  const bool workspace_exists =
      std::any_of(model.workspaces.begin(), model.workspaces.end(),
                  [&](const auto& w) { return w.id == sel.selected_workspace; });
  if (!workspace_exists && !model.workspaces.empty()) {
    sel.selected_workspace = model.workspaces.front().id;
    sel.context_workspace = sel.selected_workspace;
    sel.current_channel.clear();
    changed = true;
  }
  if (sel.open_thread && !views::find_message(model, *sel.open_thread)) {
    thread_.close();
    changed = true;
  }
  if (changed) refresh(ctx);
}

// ---- Presence.

void ChatApp::apply_presence(const zarn_ui::PresenceCtx& presence, const zarn_ui::Theme& theme) {
  auto& shell = app_.shell;
  if (presence.self_user_id && *presence.self_user_id != shell.local.id) {
    shell.local.id = *presence.self_user_id;
    shell.local.color_idx = zarn_ui::presence::user_color_index(shell.local.id);
    if (std::find(shell.self_ids.begin(), shell.self_ids.end(), shell.local.id) ==
        shell.self_ids.end()) {
      shell.self_ids.push_back(shell.local.id);
    }
  }
  if (presence.self_display_name && *presence.self_display_name != shell.local.name) {
    shell.local.name = *presence.self_display_name;
    shell.local.initials = document::person_initials(shell.local.name);
  }
  shell.roster.clear();
  for (const auto& entry : presence.roster) {
    std::string name = views::trimmed(entry.display_name);
    if (name.empty()) continue;
    shell.roster[entry.user_id] = {std::move(name), presence.color_for(entry.user_id, theme)};
  }
  shell.presence = presence;
}

void ChatApp::draw_with_presence(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx,
                                 const zarn_ui::PresenceCtx& presence) {
  apply_presence(presence, ctx.theme());
  draw(painter, ctx);
}

// ---- Layout and drawing.

zarn_ui::Size ChatApp::build_layout(const zarn_ui::Constraints& constraints, zarn_ui::FrameCtx&) {
  return constraints.max;
}

void ChatApp::apply_layout(const zarn_ui::Rect& bounds, zarn_ui::FrameCtx& ctx) {
  bounds_ = bounds;
  app_.shell.layout.bounds = bounds;
  overlay_.apply_layout(bounds, ctx);
}

void ChatApp::draw(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx) {
  auto& layout = app_.shell.layout;
  const auto now = ctx.now();
  layout.scale = ctx.text_scale();
  if (auto flags = views::layout_flags(layout.bounds, layout.scale)) layout.flags = *flags;
  layout.left.set_collapsed(layout.flags.narrow);
  layout.right.set_collapsed(layout.flags.compact);
  const bool left_moved = layout.left.tick(now);
  const bool right_moved = layout.right.tick(now);
  animating_ = left_moved || right_moved;
  tooltips_.tick(now);
  overlay_.tick(ctx);
  layout.panes = views::pane_geometry(layout.bounds, layout.scale, layout.flags, layout.left,
                                      layout.right, app_.shell.selection.open_thread.has_value());

  const zarn_ui::Theme& theme = ctx.theme();
  views::FrameOutput out;
  const views::ViewState state{app_.shell,      sidebar_.state(),  conversation_.state(),
                               thread_.state(), composer_.state(), attach_.state(),
                               calls_.state()};
  views::ViewFrame frame{painter,
                         theme,
                         app_.model,
                         state,
                         composer_.fields(),
                         out,
                         &conversation_.cache(),
                         images_.get(),
                         now,
                         AppContext::wall_seconds(ctx)};
  painter.fill_rect(layout.bounds, theme.surface_base);

  if (overlay_.stage_shown()) {
    // The expanded call takes the conversation's place below its heading.
    const zarn_ui::Rect heading = views::draw_conversation_heading(frame);
    if (!heading.empty()) {
      overlay_.draw_stage(frame, {heading.x0, heading.y1, heading.x1, layout.bounds.y1}, ctx);
    }
  } else {
    views::draw_conversation(frame);
  }
  if (layout.left.visible()) {
    if (layout.flags.narrow) views::draw_scrim(frame, layout.left);
    views::draw_left_pane(frame, layout.panes.left_pane_x);
  }
  if (layout.right.visible()) {
    if (layout.flags.compact) views::draw_scrim(frame, layout.right);
    views::draw_right_pane(frame);
  }
  overlay_.draw_attached_card(frame, ctx);
  views::draw_edit_history_popover(frame);
  views::draw_emoji_picker(frame);
  views::draw_attach_popover(frame);
  if (menus_.is_open()) menus_.menu().draw(painter, theme);
  tooltips_.draw(painter, theme, layout.bounds);

  // What the views reported is what input and the next frame go by.
  regions_ = std::move(out.regions);
  window_regions_ = regions_.size();
  layout.main_composer = out.main_composer;
  layout.thread_composer = out.thread_composer;
  layout.popover_cards = std::move(out.popover_cards);
  conversation_.take_scroll(out.scroll);

  if (focus_index_) {
    const auto controls = focusable();
    if (*focus_index_ < controls.size()) {
      const zarn_ui::Rect r = controls[*focus_index_].node.rect;
      painter.stroke_rounded_rect(r.inset(-kFocusRingWidth), kFocusRingRadius, theme.focus,
                                  kFocusRingWidth);
    }
  }
}

bool ChatApp::needs_animation_frame() const {
  return animating_ || tooltips_.is_waiting() || !images_->is_idle() ||
         overlay_.needs_animation_frame();
}

bool ChatApp::captures_pointer() const {
  return overlay_.captures_pointer();
}

// ---- Floating surfaces: the call card away from the window.

std::optional<zarn_ui::FloatingSurfaceRequest> ChatApp::take_floating_surface_request() {
  return overlay_.take_surface_request();
}

void ChatApp::draw_floating_surfaces(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx) {
  views::FrameOutput out;
  const views::ViewState state{app_.shell,      sidebar_.state(),  conversation_.state(),
                               thread_.state(), composer_.state(), attach_.state(),
                               calls_.state()};
  views::ViewFrame frame{painter,
                         ctx.theme(),
                         app_.model,
                         state,
                         composer_.fields(),
                         out,
                         &conversation_.cache(),
                         images_.get(),
                         ctx.now(),
                         AppContext::wall_seconds(ctx)};
  overlay_.draw_detached_card(frame, ctx);
  // Its buttons work as they do in the window; drawing the surfaces again replaces them.
  regions_.resize(std::min(regions_.size(), window_regions_));
  regions_.insert(regions_.end(), out.regions.begin(), out.regions.end());
}

std::vector<zarn_ui::FloatingSurfaceInfo> ChatApp::floating_surfaces() const {
  return overlay_.surfaces();
}

std::optional<std::string> ChatApp::active_floating_surface_id() const {
  return overlay_.surface_id();
}

void ChatApp::set_floating_host_rect(const zarn_ui::Rect& rect) {
  overlay_.set_host_rect(rect);
}

void ChatApp::handle_surface_event(const zarn_ui::SurfaceEvent& event) {
  overlay_.handle_surface_event(event, std::chrono::steady_clock::now());
}

bool ChatApp::take_surface_changed() {
  return calls_.take_surface_changed();
}

}  // namespace chat::app
