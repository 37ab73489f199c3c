// ChatApp: the application object and root widget, a shell over its features. It runs the
// frame cycle (sync: document upkeep, background results, read model; draw: every view, then
// adopting what the views reported), routes input to the feature that declared the control
// under the pointer or in focus, and keeps keyboard focus and the accessibility tree. The
// features (sidebar, conversation, thread, composer, attach, context menus, calls) own their
// state and behaviour; the document host lent each frame is the only way to the document.
// UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action_host_feature.h"
#include "app/app_context.h"
#include "app/attach_feature.h"
#include "app/call_overlay.h"
#include "app/calls_feature.h"
#include "app/composer_feature.h"
#include "app/controls.h"
#include "app/conversation_feature.h"
#include "app/local_identity.h"
#include "app/menu_feature.h"
#include "app/palette_feature.h"
#include "app/sidebar_feature.h"
#include "app/sync_feature.h"
#include "app/thread_feature.h"
#include "document/read_model.h"
#include "document/upkeep.h"
#include "media/media_transport.h"
#include "platform/zarn_ui/image_store.h"
#include "platform/zarn_ui/tooltip_host.h"
#include "platform/zarn_ui/widget.h"
#include "views/control_id.h"

namespace chat::app {

class ChatApp : public zarn_ui::Widget {
 public:
  explicit ChatApp(const LocalIdentity& local);
  ~ChatApp() override;

  // Only the window's factory sets it: the starter content instead of the demonstration
  // content, and the local user kept in the document.
  void set_interactive(bool interactive) { upkeep_.interactive = interactive; }
  // The starter content without the interactive upkeep (the "starter" screenshot).
  void set_starter(bool starter) { upkeep_.starter = starter; }
  void set_media(std::unique_ptr<media::MediaTransport> media);
  // Only the window's factory sets it: serve the action host on the document's local socket.
  void set_serve_actions(bool serve) { action_host_.set_serve_socket(serve); }
  media::MediaTransport* media() const { return media_.get(); }

  views::ShellState& shell() { return app_.shell; }
  const views::ShellState& shell() const { return app_.shell; }
  const document::ReadModel& model() const { return app_.model; }
  const std::vector<views::HitRegion>& regions() const { return regions_; }
  const Controls& controls() const { return controls_; }
  // The tooltip showing now, if any; where the last frame drew the call status line, if it did.
  const zarn_ui::Tooltip* visible_tooltip() const { return tooltips_.visible(); }
  const std::optional<zarn_ui::Rect>& call_status_rect() const { return call_status_; }
  // What the window keeps saying while it holds (saving fails, a file was set aside), as of the
  // last frame drawn.
  const std::vector<std::string>& notices() const { return notices_; }
  std::optional<std::size_t> focus_index() const { return focus_index_; }
  zarn_ui::ImageStore& images() { return *images_; }

  SidebarFeature& sidebar() { return sidebar_; }
  ConversationFeature& conversation() { return conversation_; }
  ThreadFeature& thread() { return thread_; }
  ComposerFeature& composer() { return composer_; }
  const ComposerFeature& composer() const { return composer_; }
  AttachFeature& attach() { return attach_; }
  CallsFeature& calls() { return calls_; }
  CallOverlay& call_overlay() { return overlay_; }
  const CallOverlay& call_overlay() const { return overlay_; }
  MenuFeature& menus() { return menus_; }
  SyncFeature& sync_feature() { return sync_; }
  ActionHostFeature& action_host() { return action_host_; }
  PaletteFeature& palette() { return palette_; }
  // Requests of a feature's own on the action socket (see AppContext::register_app_request).
  void register_app_request(std::string name, AppContext::AppRequest handler) {
    app_.register_app_request(std::move(name), std::move(handler));
  }

  // Opens the context menu the region names (none: the workspace menu) at a logical point.
  void open_context_menu(const views::ControlId* region, zarn_ui::Point at);
  const zarn_ui::ContextMenu& context_menu() const { return menus_.menu(); }

  // Carries out a control as if it had been clicked, then refreshes.
  void activate(const views::ControlId& id, zarn_ui::FrameCtx& ctx);
  // Rebuilds the read model from the lent document and recomputes input focus.
  void refresh(zarn_ui::FrameCtx& ctx);

  // Widget operations.
  void sync(zarn_ui::FrameCtx& ctx) override;
  zarn_ui::Size build_layout(const zarn_ui::Constraints& constraints,
                             zarn_ui::FrameCtx& ctx) override;
  void apply_layout(const zarn_ui::Rect& bounds, zarn_ui::FrameCtx& ctx) override;
  void draw(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx) override;
  void draw_with_presence(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx,
                          const zarn_ui::PresenceCtx& presence) override;
  void handle_event(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) override;
  zarn_ui::AccessNode accessibility() const override;
  std::optional<zarn_ui::Rect> synthetic_accessibility_rect(std::size_t index) const override;
  bool focus_synthetic_accessibility(std::size_t index) override;
  // Text actions apply at once; an activation, which needs the lent document, runs at the next
  // sync. False for ids that are not among the focusable controls.
  bool perform_semantic_action(std::string_view id, const zarn_ui::SemanticAction& action) override;
  bool needs_animation_frame() const override;
  bool take_surface_changed() override;
  bool poll(zarn_ui::FrameCtx& ctx) override;
  // A named request from a tool on the action socket; nothing for names it does not know.
  // "call-stats": the call diagnostics as JSON.
  std::optional<std::string> answer_app_request(std::string_view name) const;
  void will_close(zarn_ui::FrameCtx& ctx) override;
  // The action host's operations (action_host_feature.h).
  std::vector<std::string> operation_types() const override;
  bool has_popup() const override;
  std::optional<zarn_ui::Rect> popup_rect() const override;
  std::vector<zarn_actions::Resource> resources(zarn_ui::FrameCtx& ctx) override;
  std::optional<zarn_actions::Resource> resource(std::string_view address,
                                                 zarn_ui::FrameCtx& ctx) override;
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> search_provider(
      zarn_ui::FrameCtx& ctx) override;
  zarn_actions::OperationOutcome perform_operation(zarn_actions::OperationType type,
                                                   const zarn_actions::EncodedAction& operation,
                                                   zarn_ui::FrameCtx& ctx) override;
  bool captures_pointer() const override;
  // Floating-surface host operations: the call card when it is away from the window.
  std::optional<zarn_ui::FloatingSurfaceRequest> take_floating_surface_request() override;
  void draw_floating_surfaces(zarn_ui::Painter& painter, zarn_ui::FrameCtx& ctx) override;
  std::vector<zarn_ui::FloatingSurfaceInfo> floating_surfaces() const override;
  std::optional<std::string> active_floating_surface_id() const override;
  void set_floating_host_rect(const zarn_ui::Rect& rect) override;
  void handle_surface_event(const zarn_ui::SurfaceEvent& event) override;

 private:
  enum class Direction { Forward, Backward };

  // ---- chat_app.cpp: frame cycle, presence, shell controls.
  void apply_presence(const zarn_ui::PresenceCtx& presence, const zarn_ui::Theme& theme);
  void repair_selection(zarn_ui::FrameCtx& ctx);
  std::vector<ControlDecl> shell_controls();
  // Closes the topmost of: attach popover, emoji picker, edit history, held flaps.
  void dismiss();

  // ---- chat_app_input.cpp: event routing.
  void handle_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                  zarn_ui::EventCtx& ctx);
  void handle_text(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx);
  void handle_pointer_move(const zarn_ui::PointerMoveEvent& move, const zarn_ui::Event& event,
                           zarn_ui::EventCtx& ctx);
  void handle_wheel(const zarn_ui::WheelEvent& wheel, zarn_ui::EventCtx& ctx);
  void handle_button(const zarn_ui::ButtonEvent& button, const zarn_ui::Event& event,
                     zarn_ui::EventCtx& ctx);
  void move_focus(Direction direction);
  void focused(const views::ControlId& id);
  // Closes the topmost open surface for Escape; false when nothing was open.
  bool escape_topmost(zarn_ui::FrameCtx& ctx);
  const views::HitRegion* region_at(zarn_ui::Point p) const;
  // Whether a point lies on a side pane that slides over the conversation.
  bool inside_overlaying_pane(zarn_ui::Point p) const;
  bool inside_popover_card(zarn_ui::Point p) const;
  std::optional<zarn_ui::Tooltip> tooltip_at(zarn_ui::Point p) const;
  bool transient_open() const;

  // ---- chat_app_access.cpp.
  std::vector<FocusableControl> focusable() const;

  AppContext app_;
  ConversationFeature conversation_{app_};
  ThreadFeature thread_{app_};
  ComposerFeature composer_{app_, conversation_};
  CallsFeature calls_{app_};
  CallOverlay overlay_{app_, calls_};
  MenuFeature menus_{app_, composer_};
  AttachFeature attach_{app_, composer_, conversation_};
  SidebarFeature sidebar_{app_, conversation_, thread_, composer_, calls_, menus_};
  SyncFeature sync_{app_};
  ActionHostFeature action_host_{app_, conversation_, thread_, attach_, calls_};
  PaletteFeature palette_{app_, *this};
  Controls controls_;

  document::ReadModelCache cache_;
  std::uint64_t model_copy_generation_ = 0;  // app_.model's, for cache_.update_copy
  document::ReadModelInputs held_inputs_;    // of the last rebuild, while sync may hold the next
  document::UpkeepState upkeep_;
  std::vector<views::HitRegion> regions_;
  std::size_t window_regions_ = 0;  // the window's own regions; floating surfaces' follow
  std::unique_ptr<zarn_ui::ImageStore> images_;
  std::unique_ptr<media::MediaTransport> media_;
  zarn_ui::TooltipHost tooltips_;
  std::optional<std::size_t> focus_index_;  // into the focusable controls
  // Semantic actions arrive without a host context; they run at the next sync.
  std::vector<views::ControlId> pending_activations_;
  bool animating_ = false;
  // The call status line of the last frame, whose tooltip shows the call's diagnostics.
  std::optional<zarn_ui::Rect> call_status_;
  bool evicted_ = false;  // the content store was evicted at start-up
  std::vector<std::string> notices_;
  // The message list of the accessibility tree and the model generation it was built from.
  mutable std::optional<zarn_ui::AccessNode> access_messages_;
  mutable std::uint64_t access_generation_ = 0;
};

}  // namespace chat::app
