// AppContext: what the features of the chat application share: the shell's record (selection,
// modes, identity, presence, layout, pointer), the read model, and the one way to the document:
// chat actions dispatched as the local user through the document host, and the few direct
// writes the application makes (drafts, upkeep). ChatApp owns it and hands it to every feature;
// a feature keeps its own state and reads the rest here. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/chat_action.h"
#include "document/read_model.h"
#include "document/upkeep.h"
#include "platform/base/result.h"
#include "platform/zarn_ui/widget.h"
#include "views/view_state.h"

namespace crdt {
class Document;
}

namespace chat::app {

class AppContext {
 public:
  views::ShellState shell;
  document::ReadModel model;

  // Set by ChatApp: rebuilds the read model from the lent document, adopts the repaired
  // selection, mirrors the drafts and recomputes input focus.
  std::function<void(zarn_ui::FrameCtx&)> refresh;
  // Set by ChatApp: carries out a control as if it had been clicked (closing the context menu
  // and clearing the hover first), then refreshes.
  std::function<void(const views::ControlId&, zarn_ui::FrameCtx&)> activate;
  // Set by ChatApp: shows the invite card for the open workspace; only while sync runs.
  std::function<void(zarn_ui::FrameCtx&)> invite;
  std::function<bool()> can_invite;

  // Dispatches a chat action on behalf of the local user through the lent document host, then
  // refreshes. A failure is logged; the view goes on with the document as it is.
  void dispatch(const actions::ChatAction& action, zarn_ui::FrameCtx& ctx);
  // A direct write committed under `label` (drafts); fails only when `write` does.
  zarn::Result<void> write(zarn_ui::FrameCtx& ctx, std::string_view label,
                           const std::function<zarn::Result<void>(crdt::Document&)>& write);

  // A request of its own that a feature serves to other programs on the action socket (chatctl
  // sends it by name, with any JSON as arguments). The handler runs on the UI thread inside a
  // frame and answers JSON (a string for plain text) or an error text. A second registration
  // under one name replaces the first.
  using AppRequest = std::function<zarn::Result<nlohmann::ordered_json>(
      const nlohmann::ordered_json& args, zarn_ui::FrameCtx& ctx)>;
  void register_app_request(std::string name, AppRequest handler) {
    app_requests[std::move(name)] = std::move(handler);
  }
  std::map<std::string, AppRequest, std::less<>> app_requests;

  document::LocalUser local_user() const;
  // The wall clock in whole seconds; 1782477600 when it reads before the epoch.
  static std::int64_t wall_seconds(const zarn_ui::FrameCtx& ctx);
};

}  // namespace chat::app
