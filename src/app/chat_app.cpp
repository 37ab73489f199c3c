#include "app/chat_app.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "actions/action_json.h"
#include "document/entities.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/painter.h"
#include "search/live_catalog.h"
#include "views/conversation.h"
#include "views/frame.h"
#include "views/image_loader.h"
#include "views/layout.h"
#include "views/notices.h"
#include "views/people.h"
#include "views/popovers.h"
#include "views/right_pane.h"
#include "views/scrim.h"
#include "views/sidebar.h"
#include "views/sync_cards.h"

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
  app_.invite = [this](zarn_ui::FrameCtx& ctx) { sync_.open_invite(ctx); };
  app_.can_invite = [this] { return sync_.service() != nullptr; };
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
  controls_.declare(sync_.controls());
  controls_.declare(palette_.controls());
  app_.register_app_request(
      "call-stats",
      [this](const nlohmann::ordered_json&,
             zarn_ui::FrameCtx&) -> zarn::Result<nlohmann::ordered_json> {
        auto json = nlohmann::ordered_json::parse(calls_.stats_json(), nullptr, false);
        if (json.is_discarded()) return zarn::make_error("call stats are not valid JSON");
        return json;
      });
  // chatctl join while the window runs: the window joins, as from its join card.
  app_.register_app_request("join", [this](const nlohmann::ordered_json& args,
                                           zarn_ui::FrameCtx& ctx) {
    return sync_.request_join(args, ctx);
  });
  app_.register_app_request(
      "join-status",
      [this](const nlohmann::ordered_json&,
             zarn_ui::FrameCtx& ctx) -> zarn::Result<nlohmann::ordered_json> {
        nlohmann::ordered_json s = sync_.join_state();
        if (const crdt::Document* doc = ctx.document()) s["changes"] = doc->change_count();
        return s;
      });
  controls_.declare(overlay_.controls());
}

ChatApp::~ChatApp() {
  // The transport goes before the calls feature that uses it.
  calls_.set_media(nullptr);
}

void ChatApp::set_media(std::unique_ptr<media::MediaTransport> media) {
  // The calls feature lets go of the old transport before it is dropped.
  calls_.set_media(media.get());
  media_ = std::move(media);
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
  if (sync_.dismiss()) {
    return;
  } else if (attach_.is_open()) {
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

namespace {

// The UI thread's own CPU time: what a step cost whatever else the machine was running.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

void ChatApp::sync(zarn_ui::FrameCtx& ctx) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr) return;
  const auto frame_start = std::chrono::steady_clock::now();
  // The pending call changes first: a continuation moving away or taken over, the screen-capture
  // answer, the sharing publication.
  calls_.begin_frame(ctx);
  (void)host->write("upkeep", [&](crdt::Document& doc) {
    document::run_upkeep(doc, upkeep_, app_.local_user());
  });
  // Once per window: blobs no message names any more leave the content store.
  if (upkeep_.interactive && !evicted_) {
    evicted_ = true;
    if (const crdt::Document* doc = ctx.document()) attach_.evict_unreferenced(*doc);
  }
  composer_.flush_edits(ctx);
  attach_.drain(ctx);
  sync_.sync(ctx, upkeep_.interactive);
  refresh(ctx);
  repair_selection(ctx);
  if (auto reveal = sync_.take_reveal()) {
    sidebar_.select_channel(reveal->channel, ctx);
    if (!reveal->thread_root.empty()) thread_.open(reveal->thread_root);
    conversation_.state().reveal_message =
        reveal->thread_root.empty() ? reveal->message : reveal->thread_root;
  }
  menus_.run_pending(ctx);
  for (const auto& id : std::exchange(pending_activations_, {})) activate(id, ctx);
  // Search indexes what arrived with the time this frame has left, so that applying a large
  // arrival, following it in the read model and indexing it stay within one frame together.
  // The aim is 1 ms, half the 2 ms a frame may take: on a busy machine the same work can take
  // up to twice as long.
  {
    using std::chrono::microseconds;
    constexpr microseconds kFrameWork{1000}, kLeast{150}, kMost{700};
    const auto spent =
        std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - frame_start);
    action_host_.catalog().set_budget(std::clamp(kFrameWork - spent, kLeast, kMost));
  }
  action_host_.sync(ctx, *this);
  palette_.run_pending(ctx);
  // Media last, over the read model as this frame has left it.
  calls_.pump(ctx);
}

void ChatApp::refresh(zarn_ui::FrameCtx& ctx) {
  if (const crdt::Document* doc = ctx.document()) {
    auto& shell = app_.shell;
    document::ReadModelInputs inputs{shell.selection, app_.local_user(), shell.self_ids};
    // No view reads every channel's messages; the search catalogue reads them on demand.
    inputs.all_messages = document::AllMessages::Skip;
    if (sync_.hold_refresh(ctx.now()) && inputs == held_inputs_) {
      composer_.recompute_focus();
      return;
    }
    held_inputs_ = inputs;
    const auto started = thread_cpu_time();
    const document::ReadModel& rebuilt = cache_.rebuild(*doc, inputs);
    const bool fresh = !cache_.last_was_reused();
    // Only what changed is copied: a large channel's messages stay where they are.
    document::MessagesPatch patch{false, app_.model.messages.size(), {}};
    if (fresh) patch = cache_.update_copy(app_.model, model_copy_generation_);
    // Reading only what changed is cheap whatever it cost; reading everything is what to spare.
    const auto kind = cache_.last_kind();
    const bool whole =
        kind == document::RebuildKind::Full || kind == document::RebuildKind::Partial;
    sync_.refreshed(ctx.now(), whole ? thread_cpu_time() - started : std::chrono::nanoseconds{});
    // Call members whose devices went quiet are left out of what the views see.
    const bool filtered = sync_.filter_calls(rebuilt, app_.model, fresh, ctx.now());
    if (fresh || filtered) {
      ++shell.model_generation;
      shell.messages_delta = {shell.model_generation, patch.whole ? 0 : patch.kept,
                              std::move(patch.rewritten)};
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
  // The call's diagnostics tooltip follows the numbers while it shows.
  if (const zarn_ui::Tooltip* tip = tooltips_.visible();
      tip && call_status_ && tip->anchor == *call_status_) {
    tooltips_.on_pointer(zarn_ui::Tooltip{calls_.diagnostics(), *call_status_}, now);
  }
  tooltips_.tick(now);
  overlay_.tick(ctx);
  layout.panes = views::pane_geometry(layout.bounds, layout.scale, layout.flags, layout.left,
                                      layout.right, app_.shell.selection.open_thread.has_value());

  // Read after the loop's save for this frame, so a failure shows on the frame that follows it.
  if (const zarn_ui::DocumentHost* host = ctx.document_host()) {
    notices_ = views::window_notices(host->last_save_error(), host->set_aside_path());
  }

  const zarn_ui::Theme& theme = ctx.theme();
  views::FrameOutput out;
  const views::ViewState state{app_.shell,      sidebar_.state(),  conversation_.state(),
                               thread_.state(), composer_.state(), attach_.state(),
                               calls_.state(),  &sync_.state()};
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
  // The host clears the frame to the base surface before drawing (the window loop and the shot
  // frame both do), so the conversation paints straight onto it.

  if (overlay_.stage_shown()) {
    // The expanded call takes the conversation's place below its heading.
    const zarn_ui::Rect heading = views::draw_conversation_heading(frame);
    if (!heading.empty()) {
      overlay_.draw_stage(frame, {heading.x0, heading.y1, heading.x1, layout.bounds.y1}, ctx);
    }
  } else {
    views::draw_conversation(frame);
  }
  views::draw_notices(frame, notices_);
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
  views::draw_sync_cards(frame);
  if (menus_.is_open()) menus_.menu().draw(painter, theme);
  tooltips_.draw(painter, theme, layout.bounds);
  palette_.draw(painter, layout.bounds, theme);

  // What the views reported is what input and the next frame go by.
  regions_ = std::move(out.regions);
  window_regions_ = regions_.size();
  layout.main_composer = out.main_composer;
  layout.thread_composer = out.thread_composer;
  layout.popover_cards = std::move(out.popover_cards);
  conversation_.take_scroll(out.scroll);
  call_status_ = out.call_status;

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
  // The search catalogue is read a slice per frame until it is current.
  return animating_ || tooltips_.is_waiting() || !images_->is_idle() || action_host_.busy() ||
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
                               calls_.state(),  &sync_.state()};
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

std::optional<std::string> ChatApp::answer_app_request(std::string_view name) const {
  if (name == "call-stats") return calls_.stats_json();
  return std::nullopt;
}

bool ChatApp::poll(zarn_ui::FrameCtx& ctx) {
  if (ctx.document_host() == nullptr) return false;
  return calls_.poll(ctx);
}

void ChatApp::will_close(zarn_ui::FrameCtx& ctx) {
  // Leaving here, before the document is saved, keeps a closed window out of the call.
  calls_.close(ctx);
  if (zarn_ui::DocumentHost* host = ctx.document_host()) {
    (void)host->write("offline", [&](crdt::Document& doc) {
      document::mark_offline(doc, upkeep_, app_.local_user());
    });
  }
}

// ---- The action host's operations.

std::vector<std::string> ChatApp::operation_types() const {
  return {std::string(actions::kChatOperationType)};
}

bool ChatApp::has_popup() const {
  return menus_.is_open();
}

std::optional<zarn_ui::Rect> ChatApp::popup_rect() const {
  if (!menus_.is_open()) return std::nullopt;
  return menus_.menu().popup_rect();
}

std::vector<zarn_actions::Resource> ChatApp::resources(zarn_ui::FrameCtx& ctx) {
  return action_host_.resources(ctx);
}

std::optional<zarn_actions::Resource> ChatApp::resource(std::string_view address,
                                                        zarn_ui::FrameCtx& ctx) {
  return action_host_.resource(address, ctx);
}

std::shared_ptr<zarn_ui::search::provider::CatalogProvider> ChatApp::search_provider(
    zarn_ui::FrameCtx& ctx) {
  return action_host_.search_provider(ctx);
}

zarn_actions::OperationOutcome ChatApp::perform_operation(
    zarn_actions::OperationType type, const zarn_actions::EncodedAction& operation,
    zarn_ui::FrameCtx& ctx) {
  return action_host_.perform_operation(type, operation, ctx);
}

}  // namespace chat::app
