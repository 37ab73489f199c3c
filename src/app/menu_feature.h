// The context-menu feature: which menu a right press opens (the control under the pointer
// names its menu, anything else opens the workspace menu), the items of each menu, and carrying
// out a chosen item as chat actions or view changes, only while the write permission holds.
// The channel-row swipe reuses the channel menu's Delete. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_context.h"
#include "app/composer_feature.h"
#include "app/controls.h"
#include "platform/zarn_ui/context_menu.h"

namespace chat::app {

class MenuFeature {
 public:
  MenuFeature(AppContext& app, ComposerFeature& composer);

  const zarn_ui::ContextMenu& menu() const { return menu_; }
  bool is_open() const { return menu_.is_open(); }
  void close() { menu_.close(); }

  // Opens the menu of `target` at a logical point, replacing any open menu.
  void open(MenuTarget target, zarn_ui::Point at);
  // An open menu sees events first; true when the event goes no further.
  bool route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx);
  // Items chosen through accessibility wait here for the next sync, which lends the document.
  bool perform_semantic_action(std::string_view id, const zarn_ui::SemanticAction& action);
  void run_pending(zarn_ui::FrameCtx& ctx);
  // A long leftward swipe on a channel row: the channel menu's Delete.
  void swipe_delete(const std::string& channel, zarn_ui::FrameCtx& ctx);

 private:
  // Carries out an item when the write permission holds; closes the menu otherwise.
  void choose(const MenuTarget& target, std::uint32_t code, zarn_ui::FrameCtx& ctx);
  void carry_out(const MenuTarget& target, std::uint32_t code, zarn_ui::FrameCtx& ctx);

  AppContext& app_;
  ComposerFeature& composer_;
  zarn_ui::ContextMenu menu_;
  MenuTarget target_;
  std::optional<std::pair<MenuTarget, std::uint32_t>> pending_;
};

}  // namespace chat::app
