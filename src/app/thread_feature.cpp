/*
 * Declares the thread pane's three controls and opens or closes threads by changing the shared
 * selection and layout in the app context, so every view reading them follows.
 */
#include "app/thread_feature.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
using zarn_ui::AccessRole;
}  // namespace

ThreadFeature::ThreadFeature(AppContext& app) : app_(app) {}

std::vector<ControlDecl> ThreadFeature::controls() {
  return {
      {.kind = K::OpenThread,
       .role = AccessRole::Button,
       .label = [](const views::ControlId&) { return std::string("Open message thread"); },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx&) {
             // Activating the control on the thread already open closes it, so the same button
             // toggles.
             if (app_.shell.selection.open_thread == id.a) {
               close();
             } else {
               open(id.a);
             }
           }},
      {.kind = K::CloseThread,
       .role = AccessRole::Button,
       .label = [](const views::ControlId&) { return std::string("Close thread"); },
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx&) { close(); }},
      {.kind = K::ToggleRightFlap,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = [](const views::ControlId&) { return std::string("Show people or thread"); },
       .activate = [this](const views::ControlId&,
                          zarn_ui::FrameCtx&) { app_.shell.layout.right.toggle(); }},
  };
}

void ThreadFeature::open(const std::string& root) {
  app_.shell.selection.open_thread = root;
  app_.shell.thread_focus = true;
  // Forces the right pane shown even if the user had hidden it, so the opened thread is visible.
  app_.shell.layout.right.override_state = views::Flap::Override::Shown;
}

void ThreadFeature::close() {
  // The right pane's shown state is left as it is; only the thread and its focus go.
  app_.shell.selection.open_thread.reset();
  app_.shell.thread_focus = false;
}

}  // namespace chat::app
