/*
 * Renders screenshots of the demonstration workspace. stage_shot builds a ChatApp with the demo
 * identity, and apply_shot_preset sets the selection and the state one named layout needs. A frame
 * is then created, synced, preloaded with pictures and laid out. Only after layout does
 * stage_floating_call stage the floating-call layouts, because they need the card's size.
 * render_shot writes the PNG, then the optional accessibility tree.
 */
#include "app/shot.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "actions/dispatch.h"
#include "app/startup.h"
#include "document/seed.h"
#include "views/attachment_card.h"

namespace chat::app {

namespace {

using views::Flap;

// The size used when the request gives none.
constexpr zarn_ui::launch::ShotSize kDefaultSize{1280, 800};
// The longest time preload_pictures waits for the image store to go idle.
constexpr auto kPreloadLimit = std::chrono::seconds(3);

// Ids used to pick the open thread, the call channel, the message being edited or given a menu,
// and the channel whose menu is shown.
constexpr std::string_view kThreadRoot = "m_concept";
constexpr std::string_view kCallChannel = "c_huddle";
constexpr std::string_view kEditedMessage = "m_me2";
constexpr std::string_view kMenuChannel = "c_frontend";

void reset(ChatApp& app) {
  // Closes any thread and stages an empty call state, which leaves no call.
  app.shell().selection.open_thread.reset();
  app.calls().stage({});
}

// Holds a flap in place; without a progress it keeps easing from where it is.
void hold(Flap& flap, bool shown, std::optional<double> progress = std::nullopt) {
  flap.override_state = shown ? Flap::Override::Shown : Flap::Override::Hidden;
  if (progress) flap.progress = *progress;
}

void close_right(ChatApp& app) {
  // A progress of 0 puts the right flap fully closed at once, with no easing.
  hold(app.shell().layout.right, false, 0.0);
}

void join_collapsed_call(ChatApp& app, bool expanded = false, bool sharing = false) {
  calls::LocalCallState call;
  call.in_call = true;
  call.channel = std::string(kCallChannel);
  call.expanded = expanded;
  call.sharing = sharing;
  app.calls().stage(call);
}

void open_attach_popover(ChatApp& app) {
  reset(app);
  close_right(app);
  auto& attach = app.attach().state();
  attach.open = true;
  attach.files = {
      {std::string(views::kDemoCallGrid), "call-overlay-v3.png", 84992, false},
      {std::string(views::kDemoSharedShot), "design-handoff.png", 132480, false},
  };
}

// The floating card's hand-over moments: attached, detached to the desktop, hovered, being
// dragged back and returned. Runs once the frame is laid out, so the card has its size.
void stage_floating_call(ChatApp& app, std::string_view layout) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  auto& overlay = app.call_overlay();
  auto& placement = overlay.placement();
  if (layout == "floating-call-attached") {
    placement.pin_handoff_for_visual_review(1000ms, now);
    return;
  }
  const zarn_ui::Rect card = overlay.card_rect();
  // Placed at (760, 300) with the laid-out card's width and height.
  const zarn_ui::Rect detached = zarn_ui::Rect::from_xywh(760, 300, card.width(), card.height());
  overlay.stage_detached(detached, now);
  // These three layouts stop at the detached card; the remaining floating-call layouts go on to
  // the drag back.
  if (layout == "floating-call" || layout == "floating-call-hover") {
    placement.pin_handoff_for_visual_review(1000ms, now);
    if (layout == "floating-call-hover") {
      app.shell().hovered = views::ControlId::of(views::ControlKind::CallLeave);
    }
    return;
  }
  // Grabbed 18 above the detached card's top edge and pulled back over the window.
  const zarn_ui::Rect area = overlay.content_area();
  // Grabbed at the card's horizontal centre. For example, a card with y0 of 300 is grabbed at y
  // 282.
  placement.begin_drag({detached.x0 + detached.width() / 2, detached.y0 - 18}, area);
  (void)placement.update_drag({720, 210}, area);
  placement.pin_handoff_for_visual_review(500ms, now);
  if (layout == "floating-call-returned") {
    // The surface's "returned" event, as the platform sends it once the card is back.
    app.handle_surface_event({*app.active_floating_surface_id(),
                              zarn_ui::SurfaceEventKind::Returned,
                              detached,
                              {},
                              false});
    placement.pin_handoff_for_visual_review(500ms, now);
  }
}

// Asks the image store for every picture the frame will paint, so the shot shows them decoded
// rather than in their loading state.
void preload_pictures(ChatApp& app) {
  for (const document::Message& m : app.model().messages) {
    // Only image attachments whose blob the read permission allows are requested, matching what
    // the frame will paint.
    if (!m.attachment) continue;
    const auto* image = std::get_if<document::ImageAttachment>(&*m.attachment);
    if (image == nullptr ||
        !views::attachment_access_allowed(image->blob, app.shell().can_read())) {
      continue;
    }
    (void)app.images().get(views::image_key(image->blob));
  }
  for (const attachments::ListingEntry& file : app.attach().state().files) {
    (void)app.images().get(file.path);
  }
  (void)app.images().block_until_idle(kPreloadLimit);
}

}  // namespace

void stage_demonstration(ChatApp& app) {
  auto& sel = app.shell().selection;
  // Both the selected and the context workspace are set to the demo workspace.
  sel.selected_workspace = std::string(kDemoWorkspace);
  sel.context_workspace = std::string(kDemoWorkspace);
  sel.current_channel = std::string(kDemoChannel);
}

void apply_shot_preset(ChatApp& app, std::string_view layout) {
  auto& shell = app.shell();
  stage_demonstration(app);
  if (layout == "narrow") {
    reset(app);
    hold(shell.layout.left, false, 0.0);
    close_right(app);
  } else if (layout == "history") {
    reset(app);
    close_right(app);
    app.conversation().state().follow_latest = false;
    app.conversation().state().scroll_offset = 220;
  } else if (layout == "people") {
    reset(app);
    hold(shell.layout.right, true, 1.0);
  } else if (layout == "thread-narrow") {
    shell.selection.open_thread = std::string(kThreadRoot);
    hold(shell.layout.right, true, 1.0);
    app.calls().stage({});
  } else if (layout == "collaboration") {
    shell.selection.open_thread = std::string(kThreadRoot);
    // Without a progress the flap eases from wherever it is.
    hold(shell.layout.right, true);
    join_collapsed_call(app);
  } else if (layout == "starter") {
    app.set_starter(true);
    reset(app);
    close_right(app);
  } else if (layout == "call" || layout == "share") {
    shell.selection.open_thread.reset();
    close_right(app);
    // The call is expanded, and screen sharing is on only for "share".
    join_collapsed_call(app, true, layout == "share");
  } else if (layout.starts_with("floating-call")) {
    shell.selection.open_thread.reset();
    close_right(app);
    join_collapsed_call(app);
  } else if (layout == "attach") {
    open_attach_popover(app);
  } else if (layout == "attach-loading") {
    open_attach_popover(app);
    auto& attach = app.attach().state();
    // The loading state has no files, zero outstanding listings and a loading status.
    attach.files.clear();
    attach.outstanding_listing = 0;
    attach.status = "Loading attachments\xE2\x80\xA6";
  } else if (layout == "attach-error") {
    open_attach_popover(app);
    app.attach().state().status = "Attachment import failed: file is unavailable";
  } else if (layout == "edit") {
    reset(app);
    close_right(app);
    app.composer().state().editing_message = std::string(kEditedMessage);
    auto& edit = app.composer().fields().edit_input;
    edit.set_text(kShotEditText);
    // The caret goes at the end of the text.
    edit.set_cursor_pos(kShotEditText.size());
    // The next read-model refresh recomputes input focus, which lands on the edit input.
    shell.thread_focus = false;
  } else if (layout == "composer") {
    reset(app);
    close_right(app);
    shell.thread_focus = false;
    app.composer().set_override(
        "Shipping the composer on the shared TextInput \xE2\x80\x94 real caret, selection, and "
        "Ctrl+C/V now.\nEnter sends, Shift+Enter for a new line.\nPlease check teh adress");
  } else if (layout == "context") {
    reset(app);
    close_right(app);
    const auto region =
        views::ControlId::of(views::ControlKind::Channel, std::string(kMenuChannel));
    // Opens the channel menu of kMenuChannel as if pressed at (240, 230).
    app.open_context_menu(&region, {240, 230});
  } else if (layout == "msgmenu") {
    reset(app);
    close_right(app);
    const auto region =
        views::ControlId::of(views::ControlKind::MessageMenu, std::string(kEditedMessage));
    app.open_context_menu(&region, {360, 300});
  } else {
    // "compact", unknown names and no name.
    reset(app);
    close_right(app);
  }
}

zarn::Result<StagedShot> stage_shot(const zarn_ui::launch::ShotRequest& request) {
  auto app = std::make_unique<ChatApp>(kDemoIdentity);
  // A request with no layout passes an empty name, which takes the final default branch.
  apply_shot_preset(*app, request.layout.value_or(std::string()));

  const auto size = request.size.value_or(kDefaultSize);
  auto frame = zarn_ui::launch::ShotFrame::create(size.width, size.height,
                                                  zarn_ui::launch::shot_theme(request));
  if (!frame) return std::move(frame).take_error();
  // Shots picture the demonstration on its own day, whatever the clock says.
  frame->set_wall_clock(
      std::chrono::system_clock::time_point(std::chrono::seconds(document::kDemoNow)));

  StagedShot shot{zarn_ui::DocumentHost::in_memory(actions::chat_action_registry()), std::move(app),
                  std::move(frame).value()};
  // The sync comes before preloading and layout so both see the staged state.
  shot.frame.sync(*shot.app, *shot.host);
  preload_pictures(*shot.app);
  // A layout failure is returned as its display text.
  if (auto laid = shot.frame.layout(*shot.app); !laid) {
    return zarn::make_error(laid.error().display());
  }
  const std::string layout = request.layout.value_or(std::string());
  if (layout.starts_with("floating-call")) stage_floating_call(*shot.app, layout);
  shot.frame.draw(*shot.app);
  shot.frame.draw_floating_surfaces(*shot.app);
  return shot;
}

zarn::Result<void> render_shot(const zarn_ui::launch::ShotRequest& request) {
  // An output path is required; an accessibility path is optional.
  if (!request.output) return zarn::make_error("missing screenshot output");
  auto shot = stage_shot(request);
  if (!shot) return std::move(shot).take_error();
  // A failed write is reported as a failure, never announced as a written shot.
  ZARN_TRY(shot->frame.write_png(*request.output));
  std::printf("chat: wrote shot to %s\n", request.output->c_str());
  std::fflush(stdout);
  // The accessibility file is written only after the PNG has been written and announced, so its
  // failure is returned after that.
  if (request.a11y) ZARN_TRY(shot->frame.write_a11y(*request.a11y));
  return zarn::ok();
}

}  // namespace chat::app
