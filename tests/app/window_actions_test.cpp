// chatctl's action-host commands against a running window in a second process (SDL's offscreen
// driver), and against the closed file: the same commands, the same output, and what the app
// is asked to show is shown in its next frame. Malformed requests are answered with an error
// and the application keeps serving.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/dispatch.h"
#include "chatctl/action_commands.h"
#include "document/messages.h"
#include "document/seed.h"
#include "platform/zarn_ui/action_host/action_socket.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"
#include "window_child_process.h"

namespace chat::app {
namespace {

namespace fs = std::filesystem;
namespace ah = zarn_ui::action_host;
using namespace std::chrono_literals;

struct Ran {
  int code = 0;
  std::string out;
  std::string err;
};

class WindowActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_offscreen_driver()) GTEST_SKIP() << "SDL has no offscreen driver";
    char tmpl[] = "/tmp/zarn-actions-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    document_ = root_ / "data" / "workspace.automerge";
    // The demonstration content, so there is something to find and open.
    auto handle = zarn_ui::persist::open_migrating({"test"}, {}, document_);
    ASSERT_TRUE(handle.has_value()) << (handle ? "" : handle.error());
    zarn_ui::DocumentHost host(std::move(handle).value(), actions::chat_action_registry());
    (void)host.write("seed", [](crdt::Document& doc) { document::write_demo_content(doc); });
    ASSERT_TRUE(host.save().has_value());
  }
  void TearDown() override {
    if (old_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  Ran chatctl(std::string_view command, std::vector<std::string_view> args,
              std::string input = {}) {
    std::istringstream in(std::move(input));
    std::ostringstream out;
    std::ostringstream err;
    Ran r;
    r.code = chatctl::run_action_command(command, args, document_, {in, out, err});
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // One raw line to the socket; the answer line, or what the connection said.
  std::string raw(const std::string& bytes) {
    const auto path = ah::action_socket_path(document_);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path->c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "no connection";
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (answer.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find('\n'));
  }

  fs::path root_;
  fs::path document_;
  std::optional<std::string> old_runtime_;
};

TEST_F(WindowActionsTest, ChatctlDrivesTheRunningWindowAndTheClosedFileAlike) {
  std::string resources_live;
  std::string search_live;
  {
    WindowChild child(root_, {"serve"});
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_TRUE(chatctl::app_serves(document_));

    // Navigation shows in the next frame.
    Ran r = chatctl("invoke", {"chat.channel:c_random", "open"});
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(child.wait_for("shown ws=ws_acme channel=c_random person=-", 10s));
    r = chatctl("invoke", {"chat.person:u_theo", "open"});
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_TRUE(child.wait_for("shown ws=ws_acme channel=c_random person=u_theo", 10s));

    // A chat action with its value: committed with its context, and shown.
    r = chatctl("invoke", {"chat.channel:c_random", "post", "--value", "posted by an agent"});
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_TRUE(child.wait_for("commit {", 10s));
    EXPECT_TRUE(child.wait_for("shown ws=ws_acme channel=c_random person=u_theo messages=", 10s));

    // Encoded chat actions, one per line, each answered in turn.
    r = chatctl("apply", {},
                R"({"SendMessage":{"channel":"c_random","id":"m_applied","author":"u_me",)"
                R"("ts":1782480000,"text":"applied while running"}})"
                "\n"
                R"({"Nope":{}})"
                "\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.starts_with("ok\n")) << r.out;
    EXPECT_NE(r.out.find("unknown variant \"Nope\""), std::string::npos) << r.out;

    // Errors are the operation's own texts, exit 1.
    r = chatctl("invoke", {"chat.channel:c_gone", "open"});
    EXPECT_EQ(r.out, "no such resource\n");
    EXPECT_EQ(r.code, 1);
    r = chatctl("operation", {}, R"({"OpenWorkspace":{"workspace":"ws_gone"}})");
    EXPECT_EQ(r.out, "workspace no longer exists\n");
    EXPECT_EQ(r.code, 1);
    r = chatctl("operation", {"--type", "none"}, R"({"OpenPerson":{"user":"u_lena"}})");
    EXPECT_EQ(r.out, "not handled\n");

    // Malformed and oversized requests get an error; the application keeps serving.
    const auto bad = nlohmann::json::parse(raw("this is not json\n"));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"], "the request is not valid JSON");
    const auto unknown = nlohmann::json::parse(raw(R"({"cmd":"app","name":"nope"})"
                                                   "\n"));
    EXPECT_EQ(unknown["error"], "unknown request \"nope\"");
    const auto big = nlohmann::json::parse(raw(std::string(300 * 1024, 'x')));
    EXPECT_EQ(big["ok"], false);

    // A feature's own request, by name.
    auto frames = chatctl::call_running_app(document_, "frames");
    ASSERT_TRUE(frames.has_value()) << frames.error();
    EXPECT_TRUE(frames->ok);
    EXPECT_GT(frames->result.get<long>(), 0);

    r = chatctl("search", {"posted by an agent", "--limit", "3"});
    EXPECT_EQ(r.code, 0);
    search_live = r.out;
    r = chatctl("resources", {});
    EXPECT_EQ(r.code, 0);
    resources_live = r.out;
    child.kill();
  }
  ASSERT_FALSE(chatctl::app_serves(document_));

  // The same commands on the closed file: the same answers, and the file changes.
  Ran r = chatctl("resources", {});
  EXPECT_EQ(r.out, resources_live);
  r = chatctl("search", {"posted by an agent", "--limit", "3"});
  EXPECT_EQ(r.out, search_live);
  EXPECT_NE(search_live.find("\"kind\":\"chat.message\""), std::string::npos) << search_live;
  r = chatctl("invoke", {"chat.channel:c_general", "post", "--value", "written offline"});
  EXPECT_EQ(r.out, "ok\n");
  auto handle = zarn_ui::persist::open_migrating({"test"}, {}, document_);
  ASSERT_TRUE(handle.has_value());
  zarn_ui::DocumentHost host(std::move(handle).value(), actions::chat_action_registry());
  const auto general = document::read_messages(host.doc(), "c_general");
  ASSERT_FALSE(general.empty());
  EXPECT_EQ(general.back().text, "written offline");
  const auto random = document::read_messages(host.doc(), "c_random");
  ASSERT_GE(random.size(), 2u);
  EXPECT_EQ(random[random.size() - 2].text, "posted by an agent");
  EXPECT_EQ(random.back().text, "applied while running");
}

}  // namespace
}  // namespace chat::app
