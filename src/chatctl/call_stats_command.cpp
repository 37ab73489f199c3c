/*
 * Turns the running application's answer to the call-stats request into one printed line.
 * ask_running_app captures the document path in a closure that checks the socket, sends the named
 * request and returns the result as JSON text. run_call_stats calls that closure and checks the
 * answer's shape before printing it.
 */
#include "chatctl/call_stats_command.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace chatctl {

AppRequest ask_running_app(const std::filesystem::path& document) {
  return [document](std::string_view name) -> zarn::Result<std::string> {
    if (!app_serves(document)) {
      return zarn::make_error("no running application serves " + document.string() +
                              "; call stats come from the running application");
    }
    auto response = call_running_app(document, name);
    if (!response) return zarn::make_error(response.error());
    if (!response->ok) return zarn::make_error(response->error);
    return response->result.dump();
  };
}

int run_call_stats(const std::vector<std::string_view>& args, const AppRequest& ask, Streams io) {
  if (!args.empty()) {
    io.err << "chatctl: call-stats takes no arguments\n";
    return 64;
  }
  auto answer = ask(kCallStatsRequest);
  if (!answer) {
    io.err << "chatctl: call-stats: " << answer.error() << "\n";
    return 1;
  }
  // Parsing without exceptions: text that is not JSON gives a discarded value, which is not an
  // object, so it fails the shape check below.
  const auto json = nlohmann::ordered_json::parse(*answer, nullptr, false);
  if (!json.is_object() || !json.contains("in_call") || !json["in_call"].is_boolean() ||
      !json.contains("peers") || !json["peers"].is_array()) {
    io.err << "chatctl: call-stats: the application's answer is not call stats\n";
    return 1;
  }
  io.out << json.dump() << "\n";
  return 0;
}

}  // namespace chatctl
