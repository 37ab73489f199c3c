// chatctl: works on a workspace document file from the command line. Decodes chat actions,
// dispatches them through the document host as the application does, seeds and dumps the
// document. The file is opened with the platform's lock, so a running application's document is
// refused, never changed. Single-threaded.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_json.h"
#include "actions/apply.h"
#include "actions/dispatch.h"
#include "actions/typed_action.h"
#include "app/data_dir.h"
#include "chatctl/action_commands.h"
#include "chatctl/call_stats_command.h"
#include "chatctl/sync_commands.h"
#include "document/dump.h"
#include "document/entities.h"
#include "document/seed.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"

namespace {

namespace fs = std::filesystem;
using chat::actions::ChatTypedAction;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadAction = 2;
constexpr int kUsage = 64;

constexpr std::string_view kUsageText =
    "usage: chatctl [--doc PATH] <command>\n"
    "  decode           read one chat action (JSON) on stdin, print its canonical form\n"
    "  apply            read chat actions, one per line, on stdin; print ok for each once it is\n"
    "                   saved, or why it was not applied (then exit non-zero)\n"
    "  seed demo        write the demonstration content into an unseeded document\n"
    "  seed starter [USER_ID [NAME]]\n"
    "                   write the starter content for that local user (default: the id in\n"
    "                   the document folder's peer-id file, else u_me; name \"You\")\n"
    "  dump             print the whole document as JSON\n"
    "  url              print the workspace's document URL (automerge:...)\n"
    "  sync [--server URL] [--peer TICKET] [--timeout SECONDS]\n"
    "                   sync once until both sides hold each other's heads; print the heads\n"
    "  call-stats       print the running application's call diagnostics as JSON\n"
    "  invite           print the one-line invite another device joins with\n"
    "  join INVITE [--timeout SECONDS]\n"
    "                   fetch the invited workspace and put it in place of this one (the\n"
    "                   running application's, through its socket, when one runs)\n"
    "The document defaults to workspace.automerge in the data directory (ZARN_CHAT_DATA).\n";

int usage(std::string_view problem) {
  if (!problem.empty()) std::cerr << "chatctl: " << problem << "\n";
  std::cerr << kUsageText << chatctl::action_commands_usage();
  return kUsage;
}

std::optional<fs::path> default_document() {
  auto dir = chat::app::resolve_data_dir();
  if (!dir) return std::nullopt;
  return chat::app::document_path(*dir);
}

using Host = std::unique_ptr<zarn_ui::DocumentHost>;

std::optional<Host> open_document(const fs::path& path) {
  auto opened = zarn_ui::persist::open_migrating({"chatctl"}, {}, path);
  if (!opened) {
    std::cerr << "chatctl: " << opened.error() << "\n";
    return std::nullopt;
  }
  return std::make_unique<zarn_ui::DocumentHost>(std::move(opened).value(),
                                                 chat::actions::chat_action_registry());
}

bool save(zarn_ui::DocumentHost& host) {
  auto saved = host.save();
  if (!saved) std::cerr << "chatctl: cannot save " << host.path() << ": " << saved.error() << "\n";
  return saved.has_value();
}

int cmd_decode() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  auto action = chat::actions::decode_chat_action(input);
  if (!action) {
    std::cout << action.error() << "\n";
    return kBadAction;
  }
  std::cout << chat::actions::to_json_text(*action) << "\n";
  return kOk;
}

// One line of input and what became of it.
struct AppliedLine {
  std::string answer;    // printed once the batch is durable
  bool changed = false;  // the document changed, so the answer waits for the save
  bool ok = false;
};

AppliedLine apply_line(zarn_ui::DocumentHost& host, const std::string& line) {
  const zarn_actions::EncodedAction given{std::string(chat::actions::kChatActionType), line};
  auto decoded = zarn_actions::decode_with(host.registry(), given);
  if (auto* err = std::get_if<zarn_actions::ActionError>(&decoded)) {
    return {err->display_text(), false, false};
  }
  const auto* typed = dynamic_cast<const ChatTypedAction*>(std::get<0>(decoded).get());
  if (typed == nullptr) {
    return {"the \"chat.action\" decoder returned another kind of action", false, false};
  }
  const auto before = host.commit_count();
  // Dispatched as the application would: canonical bytes, its context, its warnings.
  auto result = chat::actions::dispatch_chat_action(host, typed->action(), std::nullopt,
                                                    zarn_ui::Origin::Tool);
  const bool changed = host.commit_count() != before;
  if (!result.has_value()) return {result.error().display_text(), changed, false};
  // Applying drops a message it cannot keep without a word; a tool is told why instead of "ok".
  const auto* send = std::get_if<chat::actions::SendMessage>(&typed->action());
  if (send != nullptr && !changed) {
    if (auto refusal = chat::actions::send_message_refusal(host.doc(), *send)) {
      return {"not applied: " + *refusal, false, false};
    }
  }
  return {"ok", changed, true};
}

// Lines are applied in batches of what has arrived (a pipe delivers many at once, a person
// typing one at a time); each batch is saved before any of its answers is printed, so every
// "ok" names a change already on disk, and a long input costs one save per batch, not per line.
int cmd_apply(const fs::path& path) {
  auto host = open_document(path);
  if (!host) return kFailed;
  constexpr std::size_t kMaxBatch = 1024;

  bool all_ok = true;
  std::string pending;  // bytes read but not yet a whole line
  char buf[1 << 16];
  bool eof = false;
  while (!eof) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      if (!pending.empty()) pending += '\n';  // a last line without its newline
    } else {
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<AppliedLine> batch;
    std::size_t start = 0;
    bool any_changed = false;
    const auto flush = [&]() -> bool {
      const bool saved = !any_changed || save(**host);
      for (auto& done : batch) {
        if (done.changed && !saved) {
          done.answer = "not saved";
          done.ok = false;
        }
        std::cout << done.answer << "\n";
        all_ok = all_ok && done.ok;
      }
      std::cout.flush();
      batch.clear();
      any_changed = false;
      return saved;
    };
    for (auto nl = pending.find('\n', start); nl != std::string::npos;
         nl = pending.find('\n', start)) {
      std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      batch.push_back(apply_line(**host, line));
      any_changed = any_changed || batch.back().changed;
      if (batch.size() == kMaxBatch && !flush()) return kFailed;
    }
    pending.erase(0, start);
    if (!flush()) return kFailed;
  }
  return all_ok ? kOk : kBadAction;
}

// The peer-id file the application keeps beside the document, when it holds a person id.
std::optional<std::string> peer_id_beside(const fs::path& doc_path) {
  std::FILE* f = std::fopen((doc_path.parent_path() / chat::app::kPeerIdFileName).c_str(), "r");
  if (f == nullptr) return std::nullopt;
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!got) return std::nullopt;
  std::string id(buf);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.size() < 3 || id.rfind("u_", 0) != 0) return std::nullopt;
  return id;
}

int cmd_seed(const fs::path& path, const std::vector<std::string_view>& args) {
  const std::string_view which = args[0];
  if (which == "demo" ? args.size() != 1 : which != "starter" || args.size() > 3) {
    return usage("seed takes demo, or starter with an optional user id and name");
  }
  auto host = open_document(path);
  if (!host) return kFailed;
  if (which == "demo") {
    (void)(*host)->write("seed demo", chat::document::write_demo_content);
  } else {
    chat::document::LocalUser me;
    me.id = args.size() > 1 ? std::string(args[1]) : peer_id_beside(path).value_or("u_me");
    me.name = args.size() > 2 ? std::string(args[2]) : "You";
    me.initials = chat::document::person_initials(me.name);
    (void)(*host)->write("seed starter", [&](crdt::Document& doc) {
      chat::document::write_starter_content(doc, me);
    });
  }
  return save(**host) ? kOk : kFailed;
}

int cmd_dump(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::cerr << "chatctl: no document at " << path << "\n";
    return kFailed;
  }
  // Reading never writes: no lock, no migration, no repair of a damaged file.
  auto read = zarn_ui::persist::read_document(path);
  if (!read) {
    std::cerr << "chatctl: " << read.error() << "\n";
    return kFailed;
  }
  if (!read->damage.empty()) {
    std::cerr << "chatctl: " << path.string() << " is damaged: " << read->damage << "\n";
    return kFailed;
  }
  const auto json = chat::document::dump_document(read->doc);
  std::cout << json.dump(2, ' ', false, chat::document::Json::error_handler_t::replace) << "\n";
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<fs::path> doc_path;
  if (args.size() >= 2 && args[0] == "--doc") {
    doc_path = fs::path(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage("");
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsageText << chatctl::action_commands_usage();
    return kOk;
  }
  if (command == "decode" && args.size() == 1) return cmd_decode();

  if (!doc_path) doc_path = default_document();
  if (!doc_path) {
    std::cerr << "chatctl: no data directory (set ZARN_CHAT_DATA or HOME, or pass --doc)\n";
    return kFailed;
  }
  // The action host's commands; apply too when the running application serves the document.
  if (chatctl::is_action_command(command) &&
      (command != "apply" || chatctl::app_serves(*doc_path))) {
    return chatctl::run_action_command(command, {args.begin() + 1, args.end()}, *doc_path,
                                       {std::cin, std::cout, std::cerr});
  }
  if (command == "apply" && args.size() == 1) return cmd_apply(*doc_path);
  if (command == "seed" && args.size() >= 2) {
    return cmd_seed(*doc_path, std::vector<std::string_view>(args.begin() + 1, args.end()));
  }
  if (command == "dump" && args.size() == 1) return cmd_dump(*doc_path);
  if (command == "url" && args.size() == 1) return chat::chatctl::run_url(*doc_path);
  if (command == "call-stats") {
    return chatctl::run_call_stats({args.begin() + 1, args.end()},
                                   chatctl::ask_running_app(*doc_path),
                                   {std::cin, std::cout, std::cerr});
  }
  if (command == "invite" && args.size() == 1) return chat::chatctl::run_invite(*doc_path);
  if (command == "join") {
    std::vector<std::string_view> rest(args.begin() + 1, args.end());
    return chat::chatctl::run_join(*doc_path, rest);
  }
  if (command == "sync") {
    std::vector<std::string_view> rest(args.begin() + 1, args.end());
    return chat::chatctl::run_sync(*doc_path, rest);
  }
  return usage("unknown command or wrong arguments");
}
