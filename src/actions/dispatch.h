// Dispatching a chat action through the document host: encode it under "chat.action", build
// its dispatch context (name, label, target, local identity), and let the host run the
// executor, which applies, commits once and replicates. A failure is logged as "action dispatch
// failed" with the error and the action; the caller goes on. UI thread (the document's owner).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "actions/chat_action.h"
#include "platform/zarn_actions/action_registry.h"
#include "platform/zarn_actions/context.h"
#include "platform/zarn_actions/executor.h"
#include "platform/zarn_ui/host/document_host.h"

namespace chat::actions {

// Names this application in dispatch contexts; distinct from the launch id.
inline constexpr std::string_view kActionContextAppId = "dev.zarn.chat.actions";
inline constexpr std::string_view kActionContextAppName = "Chat";

// Where warnings go: one line, no newline.
using Warn = std::function<void(std::string_view line)>;

// A registry with "chat.action" registered, for a host of the workspace document.
zarn_actions::ActionRegistry chat_action_registry();

// The action's name for reports: its variant name in words, "Update" when the JSON form is not
// an object with exactly one member.
std::string action_name(const ChatAction& action);

// Label and target of the action as shown to people and the host.
zarn_actions::ActionContext dispatch_context(
    const ChatAction& action, const std::optional<zarn_actions::ActorIdentity>& identity);

// `warn` defaults to standard error.
zarn_actions::DispatchResult dispatch_chat_action(
    zarn_ui::DocumentHost& host, const ChatAction& action,
    const std::optional<zarn_actions::ActorIdentity>& identity, zarn_ui::Origin origin,
    const Warn& warn = {});

// The context of a chat action that arrives encoded (action host, palette): the same as if the
// application had dispatched it, on behalf of whoever `identity` names at the time. Other kinds
// get none.
zarn_ui::DocumentHost::ContextProvider chat_context_provider(
    std::function<std::optional<zarn_actions::ActorIdentity>()> identity);

}  // namespace chat::actions
