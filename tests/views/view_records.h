// Everything a frame of views reads and reports, owned by a test: each feature's record, the
// text fields, the conversation's memory and the frame's output. Test-only; UI thread.
#pragma once

#include <cstdint>

#include "views/conversation.h"
#include "views/frame.h"
#include "views/view_state.h"

namespace chat::views {

struct ViewRecords {
  ShellState shell;
  SidebarState sidebar;
  ConversationState conversation;
  ThreadState thread;
  ComposerState composer;
  AttachPopoverState attach;
  CallViewState call;
  TextFields fields;
  ConversationCache cache;
  FrameOutput out;

  ViewState view() const { return {shell, sidebar, conversation, thread, composer, attach, call}; }
  // A frame over these records; it starts with an empty output.
  ViewFrame frame(zarn_ui::Painter& painter, const zarn_ui::Theme& theme,
                  const document::ReadModel& model, zarn_ui::ImageStore* images = nullptr,
                  std::int64_t wall_seconds = 0) {
    out = {};
    return ViewFrame{painter, theme, model, view(), fields, out, &cache, images, {}, wall_seconds};
  }
  // Takes what the frame reported into the records, as the application does after a frame.
  void adopt() {
    shell.layout.main_composer = out.main_composer;
    shell.layout.thread_composer = out.thread_composer;
    shell.layout.popover_cards = out.popover_cards;
    if (out.scroll) {
      conversation.scroll_offset = out.scroll->offset;
      conversation.follow_latest = out.scroll->follow;
      if (out.scroll->revealed) conversation.reveal_message.reset();
    }
  }
};

}  // namespace chat::views
