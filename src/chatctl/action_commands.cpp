/*
 * Parses chatctl's action commands and sends each as an action-host request, either over the
 * running application's socket or to the document opened in this process, which is saved
 * afterwards. run_action_command checks the arguments first and returns 64 on a usage error before
 * any session is opened. Session::open then picks the route, call stamps each request with the
 * document key, and finish saves an offline document. The exit code is 0 on success, 1 after a
 * failed request, a transport error or a failed save, and 2 when any line given to apply was
 * refused.
 */
#include "chatctl/action_commands.h"

#include <charconv>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "actions/action_json.h"
#include "actions/dispatch.h"
#include "app/content_store.h"
#include "chatctl/offline_host.h"
#include "platform/strata/fs_blob_store.h"
#include "platform/zarn_ui/action_host/action_socket.h"
#include "platform/zarn_ui/action_host/requests.h"
#include "platform/zarn_ui/persist/persist.h"

namespace chatctl {
namespace {

namespace fs = std::filesystem;
namespace ah = zarn_ui::action_host;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadAction = 2;
constexpr int kUsage = 64;

constexpr std::string_view kUsageText =
    "  resources        print the resource tree as JSON\n"
    "  resource ADDRESS print one resource as JSON\n"
    "  invoke ADDRESS ACTION_ID [--value TEXT]\n"
    "                   run one action of a resource; print ok or the error\n"
    "  search QUERY [--limit N]\n"
    "                   print the hits, one JSON object per line (N up to 256, default 20)\n"
    "  operation [--type view|effect|none]\n"
    "                   deliver one chat operation (JSON) read on stdin; print ok, not handled\n"
    "                   or the error\n"
    "These and apply go to the running application when it serves the document.\n";

// Where requests go: the application's socket, or the document file opened here.
class Session {
 public:
  static std::optional<Session> open(const fs::path& document, bool writes, std::ostream& err) {
    Session s;
    s.key_ = ah::document_key(document);
    // The socket route is tried first; when it cannot connect, the command falls through to the
    // offline route without reporting anything.
    if (auto socket = ah::action_socket_path(document)) {
      if (auto client = ah::ActionSocketClient::connect(*socket)) {
        s.client_.emplace(std::move(client.value()));
        return s;
      }
    }
    std::error_code ec;
    // Only read-only commands require the file to exist; writing commands go on to open_migrating
    // even when it is missing. An error while checking also counts as missing.
    if (!writes && !fs::exists(document, ec)) {
      err << "chatctl: no document at " << document << "\n";
      return std::nullopt;
    }
    auto opened = zarn_ui::persist::open_migrating({"chatctl"}, {}, document);
    if (!opened) {
      err << "chatctl: " << opened.error() << "\n";
      return std::nullopt;
    }
    s.doc_host_ = std::make_unique<zarn_ui::DocumentHost>(std::move(opened).value(),
                                                          chat::actions::chat_action_registry());
    std::shared_ptr<strata::blobstore::BlobStore> store;
    // With no default root the offline host gets a null store.
    if (const auto root = strata::blobstore::FsBlobStore::default_root(); !root.empty()) {
      auto fs_store = chat::app::make_content_store(root);
      // What chatctl imports is this workspace's, as the window's imports are, so the window's
      // eviction may remove it once no workspace names it.
      fs_store->hold_for(document);
      store = std::move(fs_store);
    }
    s.host_ = std::make_unique<OfflineActionHost>(*s.doc_host_, local_user_beside(document),
                                                  std::move(store));
    return s;
  }

  // The answer, or none after a transport failure (already reported).
  std::optional<ah::Response> call(ah::Request request, std::ostream& err) {
    // Overwrites any document the caller set, on every request.
    request.document = key_;
    // The offline host answers directly, so this route never reports a transport failure.
    if (host_) return ah::handle_request(*host_, request);
    auto answer = client_->call(request);
    if (!answer) {
      err << "chatctl: " << answer.error() << "\n";
      return std::nullopt;
    }
    return std::move(answer.value());
  }

  // Saves what an offline session changed; the application saves its own.
  bool finish(std::ostream& err) {
    // Socket sessions have nothing to save here.
    if (!doc_host_) return true;
    auto saved = doc_host_->save();
    if (!saved)
      err << "chatctl: cannot save " << doc_host_->path() << ": " << saved.error() << "\n";
    return saved.has_value();
  }

 private:
  std::string key_;
  std::optional<ah::ActionSocketClient> client_;
  std::unique_ptr<zarn_ui::DocumentHost> doc_host_;
  std::unique_ptr<OfflineActionHost> host_;
};

int usage(std::ostream& err, std::string_view problem) {
  err << "chatctl: " << problem << "\n";
  return kUsage;
}

// Prints a text answer ("ok", "not handled") or the error; exit 1 on an error.
int print_text(const ah::Response& r, std::ostream& out) {
  if (!r.ok) {
    out << r.error << "\n";
    return kFailed;
  }
  // String results print bare, without quotes; other results print as compact JSON.
  out << (r.result.is_string() ? r.result.get<std::string>() : r.result.dump()) << "\n";
  return kOk;
}

std::string dump(const ah::Json& j, int indent) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
  return j.dump(indent, ' ', false, ah::Json::error_handler_t::replace);
}

}  // namespace

bool is_action_command(std::string_view command) {
  return command == "resources" || command == "resource" || command == "invoke" ||
         command == "search" || command == "operation" || command == "apply";
}

bool app_serves(const fs::path& document) {
  const auto socket = ah::action_socket_path(document);
  // True only when a connection succeeds; the client is then discarded.
  return socket && ah::ActionSocketClient::connect(*socket).has_value();
}

zarn::Result<ah::Response> call_running_app(const fs::path& document, std::string_view name,
                                            const ah::Json& args) {
  const auto socket = ah::action_socket_path(document);
  if (!socket) return zarn::make_error("no runtime directory (XDG_RUNTIME_DIR is not set)");
  auto client = ah::ActionSocketClient::connect(*socket);
  if (!client) return zarn::make_error("the application is not running for " + document.string());
  ah::Request request;
  request.kind = ah::RequestKind::App;
  request.name = std::string(name);
  request.args = args;
  request.document = ah::document_key(document);
  return client->call(request);
}

std::string_view action_commands_usage() {
  return kUsageText;
}

int run_action_command(std::string_view command, const std::vector<std::string_view>& args,
                       const fs::path& document, Streams io) {
  ah::Request request;
  bool writes = false;
  if (command == "resources") {
    if (!args.empty()) return usage(io.err, "resources takes no arguments");
    request.kind = ah::RequestKind::Resources;
  } else if (command == "resource") {
    if (args.size() != 1) return usage(io.err, "resource takes one ADDRESS");
    request.kind = ah::RequestKind::Resource;
    request.address = std::string(args[0]);
  } else if (command == "invoke") {
    // Takes exactly two arguments, or four with --value third; three arguments such as "A B
    // --value" are rejected.
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--value")) {
      return usage(io.err, "invoke takes ADDRESS ACTION_ID [--value TEXT]");
    }
    request.kind = ah::RequestKind::Invoke;
    request.address = std::string(args[0]);
    request.action = std::string(args[1]);
    if (args.size() == 4) request.value = std::string(args[3]);
    writes = true;
  } else if (command == "search") {
    if (args.size() != 1 && !(args.size() == 3 && args[1] == "--limit")) {
      return usage(io.err, "search takes QUERY [--limit N]");
    }
    request.kind = ah::RequestKind::Search;
    request.query = std::string(args[0]);
    if (args.size() == 3) {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), n);
      // The number must use up the whole argument and lie between 1 and kMaxSearchLimit: "20x"
      // fails the end check and "0" fails the lower bound.
      if (ec != std::errc() || end != args[2].data() + args[2].size() || n < 1 ||
          n > ah::kMaxSearchLimit) {
        return usage(io.err, "--limit takes a number from 1 to 256");
      }
      request.limit = n;
    }
  } else if (command == "operation") {
    request.kind = ah::RequestKind::Operation;
    // View unless --type says otherwise.
    request.operation_type = zarn_actions::OperationType::View;
    if (args.size() == 2 && args[0] == "--type") {
      if (args[1] == "view") {
        request.operation_type = zarn_actions::OperationType::View;
      } else if (args[1] == "effect") {
        request.operation_type = zarn_actions::OperationType::Effect;
      } else if (args[1] == "none") {
        request.operation_type = zarn_actions::OperationType::None;
      } else {
        return usage(io.err, "--type takes view, effect or none");
      }
    } else if (!args.empty()) {
      return usage(io.err, "operation takes [--type view|effect|none]");
    }
    std::string line;
    // Reads only the first line of stdin; the operation is empty when stdin is empty.
    std::getline(io.in, line);
    request.type_name = std::string(chat::actions::kChatOperationType);
    request.json = std::move(line);
    writes = true;
  } else if (command == "apply") {
    if (!args.empty()) return usage(io.err, "apply takes no arguments");
    // Its actions are read from stdin later, after the session opens.
    writes = true;
  } else {
    return usage(io.err, "unknown command " + std::string(command));
  }

  // Opened only after every argument has been checked, so a usage error never touches the socket
  // or the document.
  auto session = Session::open(document, writes, io.err);
  if (!session) return kFailed;

  int code = kOk;
  if (command == "apply") {
    std::string line;
    while (std::getline(io.in, line)) {
      // Lines made only of spaces, tabs or carriage returns are skipped.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ah::Request one;
      one.kind = ah::RequestKind::Apply;
      one.type_name = std::string(chat::actions::kChatActionType);
      one.json = line;
      auto answer = session->call(one, io.err);
      // A transport failure stops at once and skips finish, so an offline session's earlier
      // changes are not saved.
      if (!answer) return kFailed;
      // A refused line does not stop the loop; later lines still run and the exit code becomes 2.
      if (print_text(*answer, io.out) != kOk) code = kBadAction;
    }
  } else {
    auto answer = session->call(request, io.err);
    if (!answer) return kFailed;
    switch (request.kind) {
      case ah::RequestKind::Resources:
      case ah::RequestKind::Resource:
        if (!answer->ok) {
          io.out << answer->error << "\n";
          code = kFailed;
        } else {
          io.out << dump(answer->result, 2) << "\n";
        }
        break;
      case ah::RequestKind::Search:
        if (!answer->ok) {
          io.out << answer->error << "\n";
          code = kFailed;
        } else {
          // The result is walked as a list, with each hit on its own line as compact JSON.
          for (const auto& hit : answer->result) io.out << dump(hit, -1) << "\n";
        }
        break;
      default:
        // Invoke and operation answers print as text.
        code = print_text(*answer, io.out);
        break;
    }
  }
  // A failed save turns any result into 1.
  if (!session->finish(io.err)) return kFailed;
  return code;
}

}  // namespace chatctl
