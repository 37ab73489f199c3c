// The conversation feature: the message list's scroll and follow-latest state, the edit-history
// popover, reactions on messages and the conversation's own controls (JumpToLatest, Reaction,
// EditHistory, MessageMenu). The view (views/conversation.h) reads its state and reports the
// scroll it resolved; this feature adopts it after the frame. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "views/conversation.h"
#include "views/frame.h"

namespace chat::app {

class ConversationFeature {
 public:
  explicit ConversationFeature(AppContext& app);

  const views::ConversationState& state() const { return state_; }
  views::ConversationState& state() { return state_; }
  views::ConversationCache& cache() { return cache_; }
  std::vector<ControlDecl> controls();

  // Scroll offset 0, follow-latest on.
  void jump_to_latest();
  // A wheel step in logical pixels; positive scrolls towards older messages and stops
  // following the newest.
  void scroll_by(double delta);
  // Adopts the scroll the frame resolved.
  void take_scroll(const std::optional<views::ResolvedScroll>& scroll);

  bool history_open() const { return state_.history.open; }
  void close_history() { state_.history = {}; }

  // Removes the local user's reaction (under whichever id counts as them), or adds it.
  void toggle_reaction(const std::string& message, const std::string& emoji,
                       zarn_ui::FrameCtx& ctx);

 private:
  bool self_reacted(const views::ControlId& id) const;

  AppContext& app_;
  views::ConversationState state_;
  views::ConversationCache cache_;
};

}  // namespace chat::app
