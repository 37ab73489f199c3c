/*
 * Builds the platform launch configuration: the app id, the screenshot layouts, and the callbacks
 * for opening the document, preparing the document host, making the ChatApp widget, rendering
 * screenshots and registering chat actions. The local identity is resolved lazily, at most once,
 * and shared by the host-ready and app-factory callbacks.
 */
#include "app/startup.h"

#include <memory>
#include <optional>

#include "actions/dispatch.h"
#include "actions/typed_action.h"
#include "app/chat_app.h"
#include "app/data_dir.h"
#include "app/local_identity.h"
#include "app/shot.h"
#include "media/transport_factory.h"

namespace chat::app {

// A resolved data directory opens, or migrates into, the document file there; otherwise the
// document is opened without a path.
zarn::Result<std::unique_ptr<zarn_ui::persist::DocumentHandle>> open_document(
    const zarn_ui::persist::OpenContext& ctx, const zarn_ui::persist::OpenOptions& options) {
  if (auto dir = resolve_data_dir()) {
    return zarn_ui::persist::open_migrating(ctx, options, document_path(*dir));
  }
  return zarn_ui::persist::open(ctx, options);
}

zarn_ui::launch::LaunchConfig make_launch_config() {
  zarn_ui::launch::LaunchConfig config;
  config.app_id = std::string(kAppId);
  config.shot_layouts.assign(kShotLayouts.begin(), kShotLayouts.end());
  // Resolved once, by whichever of the window's callbacks needs it first.
  auto identity = std::make_shared<std::optional<LocalIdentity>>();
  // The shared_ptr makes every by-value copy of this lambda, captured by both callbacks below,
  // fill and read the same cache, so the identity resolves once whichever callback runs first.
  auto local = [identity]() -> const LocalIdentity& {
    if (!*identity) *identity = resolve_local_identity();
    return **identity;
  };
  config.host_ready = [local](zarn_ui::DocumentHost& host) {
    // Chat actions that arrive encoded (action host, palette) carry the context this
    // application gives its own.
    host.set_context_provider(actions::chat_context_provider([local] {
      const LocalIdentity& me = local();
      return std::optional(zarn_actions::ActorIdentity{me.id, me.name});
    }));
  };
  config.app_factory = [local]() -> std::unique_ptr<zarn_ui::Widget> {
    // The widget is interactive and serves actions, unlike headless screenshot builds, which go
    // through render_shot.
    auto app = std::make_unique<ChatApp>(local());
    app->set_interactive(true);
    app->set_serve_actions(true);
    app->set_media(media::make_media_transport());
    // Media that is ready moves between frames instead of waiting up to a frame for the next.
    app->calls().set_media_waker([] { zarn_ui::launch::App::wake_to_poll(); });
    app->calls().use_desktop_video();
    // Sync wakes the window loop when work arrives and asks for focus so notifications appear only
    // while the window is elsewhere.
    SyncFeatureOptions sync;
    sync.waker = zarn_ui::launch::App::wake;
    sync.window_focused = zarn_ui::launch::App::window_focused;
    sync.notifications = true;
    app->sync_feature().set_options(std::move(sync));
    return app;
  };
  config.shot = render_shot;
  config.register_actions = [](zarn_ui::launch::App& app) {
    actions::register_chat_action(app.action_registry_mut());
  };
  config.default_window_size = [] { return zarn_ui::Size{1280, 800}; };
  config.confirm_close = [] { return true; };
  config.open_document = open_document;
  config.start_fullscreen = false;
  config.always_on_top = false;
  config.resizable = true;
  config.high_dpi = true;
  return config;
}

}  // namespace chat::app
