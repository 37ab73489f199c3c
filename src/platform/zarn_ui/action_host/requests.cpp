/*
 * Converts action-host requests and answers between their structs and single-line JSON text, and
 * runs decoded requests against a target. The kKinds and kTypes tables map enums to wire names in
 * both directions. encode_request writes only the members the request's kind uses, and
 * decode_request reads them back through Fields, which keeps the first error and skips every later
 * read. handle_request turns a Request into a Response, reusing invoke_action for Invoke and
 * building listings with resource_json and search_hit_json.
 */
#include "platform/zarn_ui/action_host/requests.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/zarn_actions/action_address.h"
#include "platform/zarn_ui/action_host/invoke.h"

namespace zarn_ui::action_host {
namespace {

using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;

struct KindName {
  RequestKind kind;
  std::string_view name;
};
// Wire names for request kinds. decode_request searches this table by name and kind_name searches
// it by kind, so a kind added to the enum needs an entry here or it is encoded as "resources".
constexpr std::array<KindName, 7> kKinds = {{
    {RequestKind::Resources, "resources"},
    {RequestKind::Resource, "resource"},
    {RequestKind::Invoke, "invoke"},
    {RequestKind::Search, "search"},
    {RequestKind::Apply, "apply"},
    {RequestKind::Operation, "operation"},
    {RequestKind::App, "app"},
}};

struct TypeName {
  OperationType type;
  std::string_view name;
};
constexpr std::array<TypeName, 3> kTypes = {{
    {OperationType::View, "view"},
    {OperationType::Effect, "effect"},
    {OperationType::None, "none"},
}};

std::string_view kind_name(RequestKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  // kKinds lists all seven enumerators, so this fallback only keeps the function total.
  return "resources";
}

std::string_view type_name(OperationType type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "none";
}

// Indent -1 gives compact output with no newlines, which the one-object-per-line framing depends
// on; ensure_ascii false leaves UTF-8 as it is.
std::string dump(const Json& j) {
  // Strings were checked on the way in; anything else is replaced rather than thrown on.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

zarn::Result<Json> parse_object(std::string_view line, std::string_view what) {
  // Non-throwing parse: with exceptions off, bad input yields a discarded value instead of an
  // exception, and the next line checks for it.
  Json j = Json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) return zarn::make_error(std::string(what) + " is not valid JSON");
  if (!j.is_object()) return zarn::make_error(std::string(what) + " is not a JSON object");
  return j;
}

// Reads one member; its absence is fine unless `required`.
class Fields {
 public:
  explicit Fields(const Json& j) : j_(j) {}

  // Records at most one error. Once error_ is set, every later call returns at once, so a caller
  // can read all fields and check for an error once at the end. A null member counts as absent.
  void text(std::string_view key, std::string& out, bool required) {
    if (error_) return;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) {
      if (required) error_ = "request field \"" + std::string(key) + "\" is missing";
      return;
    }
    if (!it->is_string()) {
      error_ = "request field \"" + std::string(key) + "\" must be a string";
      return;
    }
    out = it->get<std::string>();
  }
  // A present, non-null member is read through text with required set, so a non-string is still an
  // error; an absent or null member leaves out untouched.
  void optional_text(std::string_view key, std::optional<std::string>& out) {
    if (error_) return;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return;
    std::string v;
    text(key, v, true);
    if (!error_) out = std::move(v);
  }
  // The first failure. It is public so callers can check it between reads.
  std::optional<std::string> error_;

 private:
  // Holds a reference to the parsed object, so a Fields must not outlive it.
  const Json& j_;
};

Response success(Json result) {
  Response r;
  r.ok = true;
  r.result = std::move(result);
  return r;
}

Response from(const zarn::Result<void>& result) {
  // Success carries the text "ok" as its result.
  return result ? success("ok") : failure(result.error());
}

}  // namespace

Response failure(std::string error) {
  Response r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

std::string encode_request(const Request& request) {
  Json j;
  j["cmd"] = kind_name(request.kind);
  // An empty document is left out, and decoding reads it back as empty, which means any document.
  if (!request.document.empty()) j["doc"] = request.document;
  switch (request.kind) {
    case RequestKind::Resources:
      break;
    case RequestKind::Resource:
      j["address"] = request.address;
      break;
    case RequestKind::Invoke:
      j["address"] = request.address;
      j["action"] = request.action;
      if (request.value) j["value"] = *request.value;
      break;
    case RequestKind::Search:
      j["query"] = request.query;
      // limit is always written, even at its default of 20.
      j["limit"] = request.limit;
      break;
    case RequestKind::Apply:
      j["kind"] = request.type_name;
      j["json"] = request.json;
      break;
    case RequestKind::Operation:
      j["kind"] = request.type_name;
      j["json"] = request.json;
      j["type"] = type_name(request.operation_type);
      break;
    case RequestKind::App:
      j["name"] = request.name;
      // Null args are omitted; decoding then leaves args at its default null, so an encode-decode
      // round trip compares equal.
      if (!request.args.is_null()) j["args"] = request.args;
      break;
  }
  return dump(j);
}

zarn::Result<Request> decode_request(std::string_view line) {
  auto parsed = parse_object(line, "the request");
  if (!parsed) return std::move(parsed).take_error();
  const Json& j = *parsed;
  Request r;
  Fields f(j);
  std::string cmd;
  // cmd and doc are read before the kind is known, and an error in either ends decoding before the
  // kind lookup.
  f.text("cmd", cmd, true);
  f.text("doc", r.document, false);
  if (f.error_) return zarn::make_error(*f.error_);
  const auto kind =
      std::find_if(kKinds.begin(), kKinds.end(), [&](const KindName& k) { return k.name == cmd; });
  // Names must match exactly, so "Invoke" counts as unknown.
  if (kind == kKinds.end()) return zarn::make_error("unknown request \"" + cmd + "\"");
  r.kind = kind->kind;
  switch (r.kind) {
    case RequestKind::Resources:
      break;
    case RequestKind::Resource:
      f.text("address", r.address, true);
      break;
    case RequestKind::Invoke:
      f.text("address", r.address, true);
      f.text("action", r.action, true);
      f.optional_text("value", r.value);
      break;
    case RequestKind::Search: {
      f.text("query", r.query, true);
      // limit is checked by hand: it must be a JSON integer from 1 to kMaxSearchLimit. For
      // example, 0, 300 or 2.5 is refused, while an absent or null limit keeps the default of 20.
      auto limit = j.find("limit");
      if (limit != j.end() && !limit->is_null()) {
        if (!limit->is_number_integer() || limit->get<std::int64_t>() < 1 ||
            limit->get<std::int64_t>() > static_cast<std::int64_t>(kMaxSearchLimit)) {
          return zarn::make_error("request field \"limit\" must be an integer from 1 to " +
                                  std::to_string(kMaxSearchLimit));
        }
        r.limit = static_cast<std::size_t>(limit->get<std::int64_t>());
      }
      break;
    }
    case RequestKind::Apply:
    case RequestKind::Operation: {
      f.text("kind", r.type_name, true);
      f.text("json", r.json, true);
      // Apply stops here. Only Operation reads a type, which defaults to "view" when absent or
      // null.
      if (r.kind == RequestKind::Apply) break;
      std::string type = "view";
      f.text("type", type, false);
      // An earlier error from kind or json, or a non-string type, skips the name lookup; the check
      // after the switch then reports that first error.
      if (f.error_) break;
      const auto t = std::find_if(kTypes.begin(), kTypes.end(),
                                  [&](const TypeName& n) { return n.name == type; });
      if (t == kTypes.end()) {
        return zarn::make_error("request field \"type\" must be view, effect or none");
      }
      r.operation_type = t->type;
      break;
    }
    case RequestKind::App: {
      f.text("name", r.name, true);
      if (f.error_) break;
      // The length is counted in bytes, not characters: a 64-byte name passes, while 65 bytes or
      // an empty name fails.
      if (r.name.empty() || r.name.size() > kMaxAppRequestName) {
        return zarn::make_error("request field \"name\" must be 1 to " +
                                std::to_string(kMaxAppRequestName) + " bytes");
      }
      // args accepts any JSON, unchecked; a present null stays null.
      if (auto args = j.find("args"); args != j.end()) r.args = *args;
      break;
    }
  }
  // Reports the first missing or mistyped field from whichever case ran.
  if (f.error_) return zarn::make_error(*f.error_);
  return r;
}

std::string encode_response(const Response& response) {
  Json j;
  j["ok"] = response.ok;
  // Only one of result or error is written, chosen by the ok flag.
  if (response.ok) {
    j["result"] = response.result;
  } else {
    j["error"] = response.error;
  }
  return dump(j);
}

zarn::Result<Response> decode_response(std::string_view line) {
  auto parsed = parse_object(line, "the answer");
  if (!parsed) return std::move(parsed).take_error();
  Json& j = *parsed;
  auto ok = j.find("ok");
  // ok must be a JSON boolean; without it the line is not treated as an answer.
  if (ok == j.end() || !ok->is_boolean()) return zarn::make_error("the answer has no \"ok\"");
  Response r;
  r.ok = ok->get<bool>();
  if (r.ok) {
    auto result = j.find("result");
    // A success may lack result, which then stays null.
    if (result != j.end()) r.result = std::move(*result);
  } else {
    auto error = j.find("error");
    // A failure needs a string error, so a client always has text to show.
    if (error == j.end() || !error->is_string()) {
      return zarn::make_error("the answer has no error text");
    }
    r.error = error->get<std::string>();
  }
  return r;
}

// Recurses into children, so the output has the same nesting depth as the resource tree.
Json resource_json(const zarn_actions::Resource& resource) {
  Json j;
  j["address"] = resource.address;
  j["kind"] = resource.kind;
  j["label"] = resource.label;
  Json actions = Json::array();
  for (const auto& a : resource.actions) {
    Json action;
    action["id"] = a.id;
    action["label"] = a.label;
    action["destructive"] = a.is_destructive;
    if (a.parameter) {
      action["param"] =
          Json{{"label", a.parameter->label}, {"placeholder", a.parameter->placeholder}};
    } else {
      // param is written as null rather than left out, so every action object has the same keys.
      action["param"] = nullptr;
    }
    actions.push_back(std::move(action));
  }
  j["actions"] = std::move(actions);
  Json children = Json::array();
  for (const auto& c : resource.children) children.push_back(resource_json(c));
  j["children"] = std::move(children);
  return j;
}

Json search_hit_json(const search::provider::SearchResult& result) {
  // When the action text does not decode as an action address, the whole text is used as the
  // resource address and the action id is empty.
  const auto address = zarn_actions::ActionAddress::decode(result.action);
  const std::string resource = address ? address->resource : result.action;
  const auto colon = resource.find(':');
  Json j;
  j["address"] = resource;
  j["action"] = address ? address->action : std::string();
  j["title"] = result.title;
  // kind is the address up to its first colon, so "note:42" gives "note"; an address without a
  // colon is used whole.
  j["kind"] = colon == std::string::npos ? resource : resource.substr(0, colon);
  return j;
}

Response handle_request(ActionHostTarget& target, const Request& request) {
  switch (request.kind) {
    case RequestKind::Resources: {
      Json all = Json::array();
      for (const auto& r : target.resources()) all.push_back(resource_json(r));
      return success(std::move(all));
    }
    case RequestKind::Resource: {
      const auto r = target.resource(request.address);
      if (!r) return failure(std::string(kNoSuchResource));
      return success(resource_json(*r));
    }
    case RequestKind::Invoke: {
      zarn_actions::ActionArgs args;
      // The optional value becomes the single argument under ActionArgs::kValue; without it, the
      // action gets no arguments.
      if (request.value) args.set(std::string(zarn_actions::ActionArgs::kValue), *request.value);
      return from(invoke_action(target, request.address, request.action, args));
    }
    case RequestKind::Search: {
      Json hits = Json::array();
      // Without a search provider, the answer is an empty list, not an error.
      if (auto provider = target.search_provider()) {
        for (const auto& hit :
             provider->query(request.query, std::min(request.limit, kMaxSearchLimit))) {
          hits.push_back(search_hit_json(hit));
        }
      }
      return success(std::move(hits));
    }
    case RequestKind::Apply:
      // Apply skips invoke_spec's operation-type lookup and always dispatches the payload.
      return from(target.dispatch({request.type_name, request.json}));
    case RequestKind::Operation: {
      const OperationOutcome outcome =
          target.perform_operation(request.operation_type, {request.type_name, request.json});
      switch (outcome.kind) {
        case OperationOutcome::Kind::Handled:
          return success("ok");
        case OperationOutcome::Kind::NotHandled:
          // NotHandled is a success whose result is the text "not handled", so callers must read
          // the result, not just ok.
          return success(std::string(kNotHandled));
        case OperationOutcome::Kind::Failed:
          break;
      }
      return failure(outcome.error);
    }
    case RequestKind::App:
      // This function serves no App name, so every App request reaching it is refused as unknown.
      return failure("unknown request \"" + request.name + "\"");
  }
  // Reached only for a value outside the enum, since the switch covers every kind.
  return failure("unknown request");
}

}  // namespace zarn_ui::action_host
