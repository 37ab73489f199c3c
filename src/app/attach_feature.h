// The attach feature: the attach popover's state, mirrored from the attachment controller that
// lists the workspace folder and imports a picked file in the background, and its controls
// (Attach, AttachPick). A finished import is posted as the local user's message. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/app_context.h"
#include "app/composer_feature.h"
#include "app/controls.h"
#include "app/conversation_feature.h"
#include "attachments/attach_controller.h"

namespace chat::app {

class AttachFeature {
 public:
  AttachFeature(AppContext& app, ComposerFeature& composer, ConversationFeature& conversation);
  ~AttachFeature();

  const views::AttachPopoverState& state() const { return state_; }
  views::AttachPopoverState& state() { return state_; }
  std::vector<ControlDecl> controls();

  bool is_open() const { return state_.open; }
  void open();
  void close();
  // Starts importing a file into a channel without the popover (the action host's "attach");
  // false when refused (no write permission, or another import is pending).
  bool start_import(const std::string& channel, const std::string& path);
  // Takes what the background work finished and posts a finished import.
  void drain(zarn_ui::FrameCtx& ctx);
  // Evicts, in the background, the stored blobs no attachment in the document names.
  void evict_unreferenced(const crdt::Document& doc);

 private:
  void mirror();
  attachments::AttachController& controller();

  AppContext& app_;
  ComposerFeature& composer_;
  ConversationFeature& conversation_;
  views::AttachPopoverState state_;
  // Made on the first Attach; until then the popover shows whatever was staged in state_.
  std::unique_ptr<attachments::AttachController> controller_;
  bool listing_seen_ = false;
  // The wall clock of the frame that drains, for the posted message's time.
  std::chrono::system_clock::time_point wall_{};
};

}  // namespace chat::app
