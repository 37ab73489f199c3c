// chatctl's action-host commands: resources, resource, invoke, search, operation and apply.
// Each goes to the running application through its local socket when one serves the document,
// and otherwise to the document file itself (taking its lock), through the same request
// handler, so the output is the same either way. Single-threaded.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_ui/action_host/requests.h"

namespace chatctl {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// The command names handled here.
bool is_action_command(std::string_view command);

// Runs `command` with the words after it; returns the exit code (0 ok, 1 an error answer or
// failure, 2 a chat action that did not apply, 64 a usage error).
int run_action_command(std::string_view command, const std::vector<std::string_view>& args,
                       const std::filesystem::path& document, Streams io);

// Whether a running application serves the document on its socket.
bool app_serves(const std::filesystem::path& document);

// Sends a request a feature of the running application registered by name (see the
// application's register_app_request) with `args` as its arguments, and returns the answer.
// Fails when no application serves the document, or the connection fails.
zarn::Result<zarn_ui::action_host::Response> call_running_app(
    const std::filesystem::path& document, std::string_view name,
    const zarn_ui::action_host::Json& args = nullptr);

// The usage lines of these commands, for chatctl's help.
std::string_view action_commands_usage();

}  // namespace chatctl
