// The thread feature: the right pane, which shows the open thread or the people of the
// workspace, and its controls (OpenThread, CloseThread, ToggleRightFlap). The open thread and
// thread focus are part of the shared selection, since the conversation and the composers
// follow them too. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"

namespace chat::app {

class ThreadFeature {
 public:
  explicit ThreadFeature(AppContext& app);

  const views::ThreadState& state() const { return state_; }
  views::ThreadState& state() { return state_; }
  std::vector<ControlDecl> controls();

  bool is_open() const { return app_.shell.selection.open_thread.has_value(); }
  // Opens the thread of `root` with thread focus and the right pane shown.
  void open(const std::string& root);
  // Closes the thread and clears thread focus.
  void close();

 private:
  AppContext& app_;
  views::ThreadState state_;
};

}  // namespace chat::app
