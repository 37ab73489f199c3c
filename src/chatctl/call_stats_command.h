// chatctl call-stats: the running application's call diagnostics as one JSON object: whether
// it is in a call, the channel, the call status, and per peer the connection, frames sent and
// received per kind, frames discarded, audio decoded and pictures decoded. Only a running
// application knows them, so the command asks it through its socket. Single-threaded.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chatctl/action_commands.h"
#include "platform/base/result.h"

namespace chatctl {

// The name of the request the running application answers with its call stats (JSON text).
inline constexpr std::string_view kCallStatsRequest = "call-stats";

// Asks the running application for the answer to a named request.
using AppRequest = std::function<zarn::Result<std::string>(std::string_view name)>;

// The application serving `document`, asked over its socket.
AppRequest ask_running_app(const std::filesystem::path& document);

// Prints the call stats on one line; 0 when printed, 1 when the application could not be asked
// or answered something else, 64 for a usage error.
int run_call_stats(const std::vector<std::string_view>& args, const AppRequest& ask, Streams io);

}  // namespace chatctl
