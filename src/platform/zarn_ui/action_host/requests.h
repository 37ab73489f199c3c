// The action host's requests and their answers, one JSON object per line, as the local socket
// carries them: list resources, look one up, invoke an action, search, dispatch an encoded
// action, deliver an operation. Decoding validates every field and refuses anything else with
// a readable error; handling runs a request against an application (UI thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/zarn_actions/action_registry.h"
#include "platform/zarn_actions/resource.h"
#include "platform/zarn_ui/action_host/action_host_target.h"

namespace zarn_ui::action_host {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxSearchLimit = 256;

// App: a request the application itself serves by name (registered by its features), with
// any JSON as arguments; handle_request does not know it.
enum class RequestKind { Resources, Resource, Invoke, Search, Apply, Operation, App };

inline constexpr std::size_t kMaxAppRequestName = 64;

struct Request {
  RequestKind kind = RequestKind::Resources;
  std::string address;               // Resource, Invoke
  std::string action;                // Invoke: the action id
  std::optional<std::string> value;  // Invoke: the "value" argument
  std::string query;                 // Search
  std::size_t limit = 20;            // Search: 1..kMaxSearchLimit
  std::string type_name;             // Apply, Operation: the encoded kind
  std::string json;                  // Apply, Operation: the encoded payload
  zarn_actions::OperationType operation_type = zarn_actions::OperationType::View;  // Operation
  std::string name;  // App: 1 to kMaxAppRequestName bytes
  Json args;         // App: null when none
  // The document the caller means; a host holding another one refuses. Empty: any.
  std::string document;
  bool operator==(const Request&) const = default;
};

// Success carries a result (JSON for listings, a text such as "ok" for the others).
struct Response {
  bool ok = false;
  Json result;
  std::string error;
};

std::string encode_request(const Request& request);
zarn::Result<Request> decode_request(std::string_view line);
std::string encode_response(const Response& response);
zarn::Result<Response> decode_response(std::string_view line);

Response failure(std::string error);

// {"address","kind","label","actions":[{"id","label","destructive","param"}],"children":[...]}
// with "param" {"label","placeholder"} or null.
Json resource_json(const zarn_actions::Resource& resource);

// A search result as {"address","action","title","kind"}: the resource address and action id
// of its action address, its title, and the resource's kind (the address up to ":").
Json search_hit_json(const search::provider::SearchResult& result);

Response handle_request(ActionHostTarget& target, const Request& request);

}  // namespace zarn_ui::action_host
