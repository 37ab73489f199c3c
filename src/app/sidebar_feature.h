// The sidebar feature: the workspace rail (inbox, current workspace), the channel list with its
// categories, the navigation toggle, choosing a channel (which marks it read) and the swipe on a
// channel row that deletes it. Controls: Inbox, CurrentContext, Channel, VoiceChannel,
// CategoryToggle, AddChannel, AddCategory, ToggleLeftFlap. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/calls_feature.h"
#include "app/composer_feature.h"
#include "app/controls.h"
#include "app/conversation_feature.h"
#include "app/menu_feature.h"
#include "app/thread_feature.h"

namespace chat::app {

class SidebarFeature {
 public:
  SidebarFeature(AppContext& app, ConversationFeature& conversation, ThreadFeature& thread,
                 ComposerFeature& composer, CallsFeature& calls, MenuFeature& menus);

  const views::SidebarState& state() const { return state_; }
  views::SidebarState& state() { return state_; }
  std::vector<ControlDecl> controls();

  // Makes a text channel current in its workspace, closes the thread, follows the newest
  // message, and marks the channel read when it has unread messages.
  void select_channel(std::string channel, zarn_ui::FrameCtx& ctx);
  // The channel gesture follows the pointer; true while one runs.
  bool pointer_moved(zarn_ui::Point p);
  // Ends a channel gesture: a long leftward swipe deletes the channel, a tap selects it.
  // False when no gesture ran.
  bool released(zarn_ui::Point p, zarn_ui::FrameCtx& ctx);
  void cancel_gesture() { state_.gesture.active = false; }

 private:
  std::string channel_label(const views::ControlId& id) const;

  AppContext& app_;
  ConversationFeature& conversation_;
  ThreadFeature& thread_;
  ComposerFeature& composer_;
  CallsFeature& calls_;
  MenuFeature& menus_;
  views::SidebarState state_;
};

}  // namespace chat::app
