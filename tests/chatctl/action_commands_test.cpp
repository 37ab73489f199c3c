// chatctl's action-host commands run as a separate process, against the document file and
// against a running host that serves the same document on its socket: same output either way.
#include "chatctl/action_commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "actions/dispatch.h"
#include "chatctl/offline_host.h"
#include "document/messages.h"
#include "document/seed.h"
#include "platform/zarn_ui/action_host/action_socket.h"
#include "platform/zarn_ui/action_host/requests.h"
#include "platform/zarn_ui/persist/persist.h"

namespace chatctl {
namespace {

namespace fs = std::filesystem;
namespace ah = zarn_ui::action_host;
using Json = ah::Json;

// Reads the whole file as bytes; if it cannot be opened the stream fails at once and the result is
// an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own temporary directory holding the document, a runtime directory and the
// redirect files, and starts from the demo document seeded by the chatctl binary itself.
class ChatctlActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl holds the created directory's real
    // name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "chatctl-actions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    doc_path = dir / "workspace.automerge";
    runtime = dir / "run";
    fs::create_directory(runtime);
    // The runtime directory is limited to its owner before the child processes are pointed at it.
    fs::permissions(runtime, fs::perms::owner_all);
    // The child processes find the socket through this.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // A failed seed stops SetUp, so no test body runs against a missing or partial document.
    ASSERT_EQ(run("seed demo").status, 0);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_DATA_HOME");
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };
  // Runs one chatctl command through the shell; the command text is spliced in unquoted, so
  // quoting inside it (such as 'from the shell') is read by the shell. The input is written to
  // stdin.txt first, and the child's output and error are redirected to files and read back
  // afterwards.
  Run run(const std::string& command, const std::string& input = "") {
    std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
    const std::string cmd = std::string("'") + ZARN_CHATCTL_PATH + "' --doc '" + doc_path.string() +
                            "' " + command + " < '" + (dir / "stdin.txt").string() + "' > '" +
                            (dir / "stdout.txt").string() + "' 2> '" +
                            (dir / "stderr.txt").string() + "'";
    // std::system returns a wait status; an exit code is taken only when the child exited
    // normally, and death by a signal reports -1.
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "stdout.txt"),
            slurp(dir / "stderr.txt")};
  }

  fs::path dir;
  fs::path doc_path;
  fs::path runtime;
};

// A stand-in for the running application: it holds the document (and its lock) and answers
// the socket on a thread of its own, which is the only one touching the document meanwhile.
class RunningHost {
 public:
  // Opens the document, wraps it with the chat action registry, serves requests as u_me, and
  // listens on the socket path derived from the document path, tagged with that document's key.
  explicit RunningHost(const fs::path& doc_path) {
    auto opened = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
    EXPECT_TRUE(opened) << opened.error();
    doc_host_ = std::make_unique<zarn_ui::DocumentHost>(std::move(opened).value(),
                                                        chat::actions::chat_action_registry());
    host_ = std::make_unique<OfflineActionHost>(*doc_host_, "u_me");
    ah::ServerOptions options;
    options.document = ah::document_key(doc_path);
    auto server = ah::ActionSocketServer::start(*ah::action_socket_path(doc_path), options);
    EXPECT_TRUE(server) << server.error();
    server_ = std::move(server).value();
    // Handles queued requests until stop_ is set, sleeping 1 ms only after a pass that handled
    // none.
    thread_ = std::thread([this] {
      while (!stop_) {
        if (server_->drain([&](const ah::Request& r) { return ah::handle_request(*host_, r); }) ==
            0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~RunningHost() { stop(); }
  // exchange makes stop run once, so the destructor after an explicit stop does nothing. The
  // thread is joined before the server closes and the document is saved, so no request touches the
  // document during the save; the action host goes before the DocumentHost it refers to.
  void stop() {
    if (stop_.exchange(true)) return;
    thread_.join();
    server_.reset();
    EXPECT_TRUE(doc_host_->save());
    host_.reset();
    doc_host_.reset();
  }
  const crdt::Document& doc() { return doc_host_->doc(); }

 private:
  std::unique_ptr<zarn_ui::DocumentHost> doc_host_;
  std::unique_ptr<OfflineActionHost> host_;
  std::unique_ptr<ah::ActionSocketServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ChatctlActionsTest, AgainstTheFileItself) {
  const Run tree = run("resources");
  ASSERT_EQ(tree.status, 0) << tree.err;
  const Json all = Json::parse(tree.out);
  ASSERT_TRUE(all.is_array());
  std::vector<std::string> top;
  for (const auto& r : all) top.push_back(r["address"]);
  // The seeded demo document lists its three workspaces and then the people resource, in this
  // order.
  EXPECT_EQ(top, (std::vector<std::string>{"chat.workspace:ws_acme", "chat.workspace:ws_zarn",
                                           "chat.workspace:ws_jam", "chat.people"}));
  EXPECT_EQ(all[0]["children"][0]["actions"][1],
            Json::parse(R"({"id":"post","label":"Post message","destructive":false,)"
                        R"("param":{"label":"Message","placeholder":"type a message…"}})"));

  const Run missing = run("resource chat.channel:c_gone");
  // An unknown resource exits with 1 and reports on standard output, not standard error.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "no such resource\n");

  const Run posted = run("invoke chat.channel:c_random post --value 'from the shell'");
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(posted.out, "ok\n");
  const Run found = run("search 'from the shell' --limit 3");
  ASSERT_EQ(found.status, 0);
  // Search prints one JSON hit per line; only the first line is parsed.
  const Json hit = Json::parse(found.out.substr(0, found.out.find('\n')));
  EXPECT_EQ(hit["action"], "open");
  EXPECT_EQ(hit["kind"], "chat.message");
  EXPECT_EQ(hit["title"], "from the shell");

  // The file changed: the message is in it for whoever opens it next.
  {
    auto opened = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
    ASSERT_TRUE(opened);
    const auto messages = chat::document::read_messages((*opened)->doc(), "c_random");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "from the shell");
    EXPECT_EQ(messages[0].author, "u_me");
  }

  const Run deleted = run("invoke chat.channel:c_gone open");
  EXPECT_EQ(deleted.status, 1);
  EXPECT_EQ(deleted.out, "no such resource\n");
  // The operation is read from standard input: as an effect, navigation is refused with status 1,
  // while with type none it exits 0 and reports it as not handled.
  const Run effect = run("operation --type effect",
                         R"({"OpenChannel":{"workspace":"ws_acme","channel":"c_crit"}})");
  EXPECT_EQ(effect.status, 1);
  EXPECT_EQ(effect.out, "Chat navigation requires a View operation\n");
  const Run none =
      run("operation --type none", R"({"OpenChannel":{"workspace":"ws_acme","channel":"c_crit"}})");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "not handled\n");
  const Run usage = run("search");
  // A search with no query exits with 64, the sysexits usage code.
  EXPECT_EQ(usage.status, 64);
}

TEST_F(ChatctlActionsTest, AgainstTheRunningHostTheOutputIsTheSame) {
  const std::vector<std::string> reads = {"resources", "resource chat.message:m_concept",
                                          "search design --limit 5", "resource chat.nope:1"};
  // The offline outputs are taken before the host starts, since while it runs the commands go
  // through its socket.
  std::vector<Run> offline;
  for (const auto& c : reads) offline.push_back(run(c));

  RunningHost app(doc_path);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i]);
    const Run online = run(reads[i]);
    EXPECT_EQ(online.status, offline[i].status);
    EXPECT_EQ(online.out, offline[i].out);
  }

  // Writes land in the host's document; the file stays locked meanwhile.
  const Run posted = run("invoke chat.channel:c_crit post --value 'via the socket'");
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(posted.out, "ok\n");
  const auto messages = chat::document::read_messages(app.doc(), "c_crit");
  EXPECT_EQ(messages.back().text, "via the socket");

  // Two actions on two lines: the rename succeeds and prints ok first, then the unknown one is
  // named in the output and the run exits with 2.
  const Run applied = run("apply", R"({"RenameChannel":{"id":"c_crit","name":"critique"}})"
                                   "\n{\"Nonsense\":{}}\n");
  EXPECT_EQ(applied.status, 2);
  EXPECT_EQ(applied.out.substr(0, 3), "ok\n");
  EXPECT_NE(applied.out.find("Nonsense"), std::string::npos);
  const Run view =
      run("operation",
          R"({"RevealMessage":{"workspace":"ws_acme","channel":"c_crit","message":"m_gone"}})");
  EXPECT_EQ(view.status, 1);
  EXPECT_EQ(view.out, "message no longer exists\n");

  // Stopping saves the host's document, so the next offline read sees the rename made through the
  // socket.
  app.stop();
  const Run after = run("resource chat.channel:c_crit");
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Json::parse(after.out)["label"], "# critique");
}

}  // namespace
}  // namespace chatctl
