// Invoking one action of a resource: its payload is encoded with the arguments given, then
// delivered as an operation (when the application takes that kind, with the type the action's
// declaration or the payload demands) or dispatched as an action. Every failure is an error text
// for the person or program that invoked it. UI thread.
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/zarn_actions/resource.h"
#include "platform/zarn_ui/action_host/action_host_target.h"

namespace zarn_ui::action_host {

inline constexpr std::string_view kNoSuchResource = "no such resource";
inline constexpr std::string_view kNoSuchAction = "no such action";
inline constexpr std::string_view kNotHandled = "not handled";

zarn::Result<void> invoke_spec(ActionHostTarget& target, const zarn_actions::ActionSpec& spec,
                               const zarn_actions::ActionArgs& args);

zarn::Result<void> invoke_action(ActionHostTarget& target, std::string_view address,
                                 std::string_view action_id, const zarn_actions::ActionArgs& args);

}  // namespace zarn_ui::action_host
