// chatctl invite and join: sharing a workspace from the command line.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "actions/dispatch.h"
#include "app/sync_setup.h"
#include "chatctl/action_commands.h"
#include "chatctl/sync_commands.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/sync/fetch_document.h"

namespace chat::chatctl {

namespace {

// Prints the reason after the chatctl prefix on stderr and returns exit code 1, so each failure
// path below is a single return.
int fail(const std::string& why) {
  std::cerr << "chatctl: " << why << "\n";
  return 1;
}

// The running application joins, as from its join card; this waits for it to finish.
int join_through_app(const std::filesystem::path& document, const app::Invite& invite,
                     std::string_view text, double timeout_s) {
  // The invite text goes as given, so the application parses the same string this command parsed;
  // an error answer here means the join never started.
  auto started = ::chatctl::call_running_app(document, "join", {{"invite", std::string(text)}});
  if (!started) return fail(started.error());
  if (!started->ok) return fail(started->error);
  // The fractional timeout becomes whole milliseconds, so 2.5 seconds gives 2500 ms; the first
  // join-status poll comes before the deadline is checked, so even a tiny timeout asks once.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  for (;;) {
    auto state = ::chatctl::call_running_app(document, "join-status");
    if (!state) return fail(state.error());
    if (!state->ok) return fail(state->error);
    const auto& s = state->result;
    if (!s.is_object()) return fail("the application's answer is not a join state");
    // Joining has ended, or the field is absent; success is judged by the application now holding
    // the invite's document URL, and the error field only supplies the message.
    if (!s.value("joining", false)) {
      if (s.value("document", std::string()) != invite.document.url()) {
        const std::string why = s.value("error", std::string());
        return fail(why.empty() ? "the application did not join" : why);
      }
      std::cout << "joined " << invite.document.url() << " (" << s.value("changes", 0)
                << " changes)\n";
      return 0;
    }
    // Timing out only stops this command's waiting; the application keeps its join going.
    if (std::chrono::steady_clock::now() > deadline)
      return fail("timed out waiting for the application to join; it goes on trying");
    // Polls the application every 100 ms until it stops joining or the deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int run_invite(const std::filesystem::path& document) {
  auto id = app::ensure_document_url(document);
  if (!id) return fail(id.error());
  const app::SyncSources sources = app::read_sync_sources(document);
  app::Invite invite;
  invite.document = *id;
  invite.server = sources.server;
  // A non-empty sync server variable overrides the server stored beside the document; the peers
  // always come from the stored sources.
  if (const char* env = std::getenv(app::kSyncServerVar); env != nullptr && *env != '\0')
    invite.server = env;
  invite.peers = sources.peers;
  std::cout << app::encode_invite(invite) << "\n";
  return 0;
}

int run_join(const std::filesystem::path& document, std::span<const std::string_view> args) {
  // Accepts exactly INVITE, or INVITE --timeout SECONDS; two words, more words, or another option
  // in the middle is a usage error.
  if (args.empty() || (args.size() != 1 && args.size() != 3) ||
      (args.size() == 3 && args[1] != "--timeout")) {
    std::cerr << "usage: chatctl join INVITE [--timeout SECONDS]\n";
    return 64;
  }
  double timeout_s = 60;
  if (args.size() == 3) {
    const std::string value(args[2]);
    char* end = nullptr;
    timeout_s = std::strtod(value.c_str(), &end);
    // The whole value must parse and be positive: "abc", "5s", "0" and "-1" are refused, and "nan"
    // too, since comparing NaN with 0 is false.
    if (end == value.c_str() || *end != '\0' || !(timeout_s > 0)) {
      std::cerr << "usage: chatctl join INVITE [--timeout SECONDS]\n";
      return 64;
    }
  }
  auto invite = app::parse_invite(args[0]);
  if (!invite) return fail(invite.error());
  // Here the environment's server is used only when the invite names neither a server nor peers,
  // unlike run_invite where a set variable always wins.
  if (invite->server.empty() && invite->peers.empty()) {
    if (const char* env = std::getenv(app::kSyncServerVar); env != nullptr && *env != '\0')
      invite->server = env;
  }
  // A running application holds the document: it joins, and its window shows the team's
  // workspace when done.
  if (::chatctl::app_serves(document))
    return join_through_app(document, *invite, args[0], timeout_s);
  // Opening takes the document's lock, and may migrate the file, so from here this command holds
  // it alone.
  auto handle = zarn_ui::persist::open_migrating({"chatctl"}, {}, document);
  if (!handle) {
    // Locked, yet nothing answers on the socket: an application without a runtime folder.
    return fail(handle.error() +
                " (while the application runs, join from its window: Join a workspace)");
  }
  zarn_ui::DocumentHost host(std::move(*handle), actions::chat_action_registry());
  zarn_ui::sync::FetchOptions f;
  f.document = invite->document;
  f.server_url = invite->server;
  f.peers = invite->peers;
  // The sync bind variable sets the fetch's QUIC endpoint only when it parses as an endpoint;
  // otherwise the option keeps its default.
  if (auto q = app::sync_endpoint_from(std::getenv(app::kSyncBindVar))) f.quic = *q;
  f.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  auto fetched = zarn_ui::sync::fetch_document(f);
  if (!fetched) return fail(fetched.error());
  // Counted before the move, since the fetched document is handed to the host on the next line.
  const std::size_t changes = fetched->change_count();
  // The URL and sync sources beside the file are written only once the document has been replaced,
  // so a failed replace leaves them as they were.
  if (auto r = host.replace_document(std::move(*fetched)); !r) return fail(r.error());
  if (auto r = app::write_document_url(document, invite->document); !r) return fail(r.error());
  if (auto r = app::write_sync_sources(document, {invite->server, invite->peers}); !r)
    return fail(r.error());
  std::cout << "joined " << invite->document.url() << " (" << changes << " changes)\n";
  return 0;
}

}  // namespace chat::chatctl
