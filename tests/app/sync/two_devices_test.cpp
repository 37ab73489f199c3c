// Two devices, each a process running the real ChatApp over its own data directory. They share
// a workspace by invite and keep it in sync: directly over QUIC on loopback, and through the
// real sync server, which the test starts. Faults: a device killed mid-sync and restarted on
// its data, the server dying while both sides write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crdt/document.h"
#include "platform/zarn_ui/sync/document_url.h"
#include "platform/zarn_ui/sync/node_support.h"  // the sync server, started by the test

extern char** environ;

namespace chat::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One device: the harness process with pipes to its stdin and stdout.
class Device {
 public:
  Device(fs::path data, std::map<std::string, std::string> env) : data_(std::move(data)) {
    env_ = std::move(env);
    start();
  }
  ~Device() { kill(); }

  void start() {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string v(*e);
      const std::string name = v.substr(0, v.find('='));
      if (!env_.contains(name) && name != "ZARN_CHAT_SYNC_SERVER") vars.push_back(v);
    }
    vars.push_back("ZARN_CHAT_DATA=" + data_.string());
    for (const auto& [k, v] : env_) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = ZARN_SYNC_HARNESS;
    char* argv[] = {bin.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    buffer_.clear();
    auto ready = line(20s);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
    user_ = ready->substr(6);
  }

  // SIGKILL, as a crash would.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    to_ = from_ = -1;
  }

  // Sends one command and returns its answer without the leading word.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 20s) {
    const std::string text = command + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    auto answer = line(limit);
    if (!answer) return "(no answer to " + command + ")";
    const auto space = answer->find(' ');
    return space == std::string::npos ? "" : answer->substr(space + 1);
  }

  const std::string& user() const { return user_; }

 private:
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  fs::path data_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::string user_;
};

// Asks until the answer satisfies `ok`; returns the last answer.
template <typename Ok>
std::string until(Device& d, const std::string& command, Ok ok, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string answer;
  do {
    answer = d.ask(command);
    if (ok(answer)) return answer;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return answer;
}

// chatctl, a process of its own, on `document`; its exit code and what it printed.
struct Ran {
  int code = -1;
  std::string out;
};
Ran run_chatctl(const fs::path& document, const fs::path& runtime, std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) vars.emplace_back(*e);
  vars.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string bin = ZARN_CHATCTL, doc_flag = "--doc", doc = document.string();
  std::vector<char*> argv{bin.data(), doc_flag.data(), doc.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  Ran r;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.code = WEXITSTATUS(status);
  return r;
}

// A UDP port nobody uses right now, for a device that must come back on the same address.
int free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool joined(const std::string& status) {
  return status.find("|idle") != std::string::npos &&
         status.find("Could not join") == std::string::npos;
}

class TwoDevices : public ::testing::Test {
 protected:
  TwoDevices() {
    root_ = fs::temp_directory_path() / ("zarn-two-devices-" + std::to_string(getpid()) + "-" +
                                         std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(root_);
  }
  ~TwoDevices() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::map<std::string, std::string> env(std::string server = {}) const {
    std::map<std::string, std::string> e{
        {"ZARN_CHAT_SYNC_BIND", "127.0.0.1:0"},
        // The peer-to-peer media transport, so call tickets are real endpoint addresses.
        {"WAYLAND_DISPLAY", "zarn-test"},
        {"ZARN_CHAT_MEDIA_BIND", "127.0.0.1:0"},
        {"ZARN_TEST_LIVENESS_MS", "3000"},
        {"ZARN_TEST_HEARTBEAT_MS", "500"},
    };
    if (!server.empty()) e["ZARN_CHAT_SYNC_SERVER"] = server;
    return e;
  }
  fs::path root_;
};

TEST_F(TwoDevices, ShareAWorkspaceOverQuicAndKeepItInSync) {
  // a keeps its address and key across restarts, so the ticket b joined with stays good.
  auto ea = env();
  ea["ZARN_CHAT_SYNC_BIND"] = "127.0.0.1:" + std::to_string(free_udp_port());
  Device a(root_ / "a", ea);
  const std::string invite = a.ask("invite");
  ASSERT_TRUE(invite.starts_with("automerge:")) << invite;
  ASSERT_NE(invite.find("peer="), std::string::npos) << invite;
  // What only a's workspace holds: b must see it after joining, and lose its own starter.
  ASSERT_TRUE(a.ask("send only in a's workspace").starts_with("m_"));

  Device b(root_ / "b", env());
  ASSERT_TRUE(b.ask("send b's starter message").starts_with("m_"));
  b.ask("join " + invite);
  const std::string status = until(b, "status", joined, 30s);
  ASSERT_TRUE(joined(status)) << status;
  EXPECT_EQ(b.ask("has only in a's workspace"), "1");
  EXPECT_EQ(b.ask("has b's starter message"), "0") << "the starter workspace is replaced";
  EXPECT_EQ(b.ask("channel"), a.ask("channel"));

  // Messages cross both ways while both run.
  a.ask("send hello from a");
  EXPECT_EQ(until(
                b, "has hello from a", [](auto s) { return s == "1"; }, 10s),
            "1");
  b.ask("send hello from b");
  EXPECT_EQ(until(
                a, "has hello from b", [](auto s) { return s == "1"; }, 10s),
            "1");
  EXPECT_EQ(until(
                a, "status", [](auto s) { return s.starts_with("Synced"); }, 10s)
                .substr(0, 6),
            "Synced");

  // b dies mid-sync, a writes on, b comes back on its data: nothing is lost either way.
  a.ask("bulk 300");
  std::this_thread::sleep_for(30ms);
  b.kill();
  a.ask("send after the crash");
  b.start();
  EXPECT_EQ(until(
                b, "has after the crash", [](auto s) { return s == "1"; }, 30s),
            "1");
  EXPECT_EQ(b.ask("has bulk 299"), "1");
  EXPECT_EQ(b.ask("has hello from b"), "1");
  EXPECT_EQ(until(
                b, "count", [&](auto s) { return s == a.ask("count"); }, 20s),
            a.ask("count"));
}

// The same join from a script while b runs: chatctl asks b through its action socket, b joins
// as from its join card, and chatctl returns once b holds the workspace, or says why not.
TEST_F(TwoDevices, ChatctlJoinsThroughTheRunningApplication) {
  Device a(root_ / "a", env());
  const std::string invite = a.ask("invite");
  ASSERT_TRUE(invite.starts_with("automerge:")) << invite;
  ASSERT_TRUE(a.ask("send only in a's workspace").starts_with("m_"));

  const fs::path run = root_ / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  auto eb = env();
  eb["ZARN_TEST_SERVE_ACTIONS"] = "1";
  eb["XDG_RUNTIME_DIR"] = run.string();
  Device b(root_ / "b", eb);
  ASSERT_TRUE(b.ask("send b's starter message").starts_with("m_"));
  const fs::path doc_b = root_ / "b" / "workspace.automerge";
  auto chatctl = [&](std::vector<std::string> args) {
    return run_chatctl(doc_b, run, std::move(args));
  };

  Ran r = chatctl({"join", invite, "--timeout", "30"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("joined " + invite.substr(0, invite.find('?')) + " (")) << r.out;
  EXPECT_EQ(b.ask("has only in a's workspace"), "1");
  EXPECT_EQ(b.ask("has b's starter message"), "0") << "the starter workspace is replaced";
  EXPECT_EQ(chatctl({"url"}).out, a.ask("url") + "\n") << "b's data directory names it";
  // Once more: b is in that workspace already.
  r = chatctl({"join", invite});
  EXPECT_EQ(r.code, 0) << r.out;

  // A workspace nobody offers: an error with its reason (or a timeout), and b keeps its own.
  const std::string nowhere =
      zarn_ui::sync::DocumentId::random().url() + invite.substr(invite.find('?'));
  r = chatctl({"join", nowhere, "--timeout", "3"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.out.starts_with("chatctl: ")) << r.out;
  EXPECT_EQ(b.ask("has only in a's workspace"), "1");
}

TEST_F(TwoDevices, CallMembersFindEachOtherAndQuietOnesDisappear) {
  Device a(root_ / "a", env());
  Device b(root_ / "b", env());
  b.ask("join " + a.ask("invite"));
  ASSERT_TRUE(joined(until(b, "status", joined, 30s)));

  const std::string channel = a.ask("call");
  ASSERT_FALSE(channel.empty());
  const auto joined_at = Clock::now();
  ASSERT_EQ(b.ask("call"), channel);
  const auto holds_ticket_of = [](const std::string& user) {
    return [user](const std::string& tickets) {
      const auto at = tickets.find(user + "=");
      return at != std::string::npos && tickets.size() > at + user.size() + 1 &&
             tickets[at + user.size() + 1] == '{';
    };
  };
  EXPECT_TRUE(
      holds_ticket_of(b.user())(until(a, "tickets " + channel, holds_ticket_of(b.user()), 2s)));
  EXPECT_TRUE(
      holds_ticket_of(a.user())(until(b, "tickets " + channel, holds_ticket_of(a.user()), 2s)));
  EXPECT_LT(Clock::now() - joined_at, 2500ms);
  EXPECT_NE(a.ask("members " + channel).find(b.user()), std::string::npos);

  // b's device goes quiet without leaving: a stops showing it in the call, while the document
  // still holds its membership.
  b.kill();
  const auto gone = until(
      a, "members " + channel, [&](auto s) { return s.find(b.user()) == std::string::npos; }, 10s);
  EXPECT_EQ(gone.find(b.user()), std::string::npos) << gone;
  EXPECT_NE(a.ask("members " + channel).find(a.user()), std::string::npos);
  EXPECT_NE(a.ask("tickets " + channel).find(b.user()), std::string::npos);
}

// The server is an Automerge peer: it applies the changes it relays, so only changes in
// Automerge's own chunk format pass through it.
bool engine_writes_automerge_changes() {
  crdt::Document d;
  EXPECT_TRUE(d.put(crdt::ObjId::root(), "k", std::int64_t{1}));
  d.commit();
  const auto bytes = d.save_incremental();
  return bytes.size() > 4 && bytes[0] == 0x85 && bytes[1] == 0x6f && bytes[2] == 0x4a &&
         bytes[3] == 0x83;
}

TEST_F(TwoDevices, ShareThroughTheServerAndConvergeAfterItWasDown) {
  if (!engine_writes_automerge_changes())
    GTEST_SKIP() << "the document engine does not write Automerge change chunks yet";
  zarn_ui::sync::testing::SyncServer server;
  ASSERT_TRUE(server.running());
  // No direct path between the two: everything goes through the server.
  auto e = env(server.url());
  e["ZARN_CHAT_SYNC_BIND"] = "127.0.0.1:0";
  Device a(root_ / "a", e);
  a.ask("bulk 1000");
  ASSERT_TRUE(until(
                  a, "status", [](auto s) { return s.starts_with("Synced"); }, 60s)
                  .starts_with("Synced"));
  std::string invite = a.ask("invite");
  // Only the server: drop the peer ticket so b cannot take the direct path.
  invite = invite.substr(0, invite.find("&peer="));
  ASSERT_NE(invite.find("server="), std::string::npos) << invite;

  auto eb = e;
  eb.erase("ZARN_CHAT_SYNC_SERVER");  // b learns the server from the invite
  Device b(root_ / "b", eb);
  b.ask("join " + invite);
  ASSERT_TRUE(joined(until(b, "status", joined, 60s)));
  EXPECT_EQ(b.ask("has bulk 999"), "1");

  a.ask("send through the server");
  EXPECT_EQ(until(
                b, "has through the server", [](auto s) { return s == "1"; }, 10s),
            "1");

  // Both write while the server is down; they converge once it is back.
  server.kill();
  a.ask("send a while offline");
  b.ask("send b while offline");
  EXPECT_TRUE(until(
                  a, "status", [](auto s) { return s.starts_with("Offline"); }, 10s)
                  .starts_with("Offline"));
  ASSERT_TRUE(server.restart());
  EXPECT_EQ(until(
                a, "has b while offline", [](auto s) { return s == "1"; }, 60s),
            "1");
  EXPECT_EQ(until(
                b, "has a while offline", [](auto s) { return s == "1"; }, 60s),
            "1");

  // A client written with the reference Repo, started after the restart, sees what both wrote
  // during the outage, and its own change reaches both devices.
  auto out = zarn_ui::sync::testing::run_node("repo_client.mjs",
                                              {server.url(), a.ask("url"), "theirs", "yes"});
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("a while offline"), std::string::npos) << out->substr(0, 2000);
  EXPECT_NE(out->find("b while offline"), std::string::npos) << out->substr(0, 2000);
  EXPECT_EQ(until(
                a, "root theirs", [](auto s) { return s == "yes"; }, 20s),
            "yes");
  EXPECT_EQ(until(
                b, "root theirs", [](auto s) { return s == "yes"; }, 20s),
            "yes");
}

// The whole road of a call between two people: membership and tickets cross through the
// server (no direct sync path), the call connects over QUIC, and each side decodes the
// other's audio (GStreamer's automatic source plays a test tone where there is no device).
TEST_F(TwoDevices, CallMembersSyncedThroughTheServerHearEachOther) {
  if (!engine_writes_automerge_changes())
    GTEST_SKIP() << "the document engine does not write Automerge change chunks yet";
  zarn_ui::sync::testing::SyncServer server;
  ASSERT_TRUE(server.running());
  Device a(root_ / "a", env(server.url()));
  std::string invite = a.ask("invite");
  invite = invite.substr(0, invite.find("&peer="));
  Device b(root_ / "b", env(server.url()));
  b.ask("join " + invite);
  ASSERT_TRUE(joined(until(b, "status", joined, 60s)));

  const std::string channel = a.ask("call");
  ASSERT_FALSE(channel.empty());
  ASSERT_EQ(b.ask("call"), channel);
  // Decoded buffers of the other member, per the call diagnostics.
  const auto hears = [](const std::string& user) {
    return [user](const std::string& stats) {
      const auto j = nlohmann::json::parse(stats, nullptr, false);
      if (!j.is_object() || !j.value("in_call", false)) return false;
      for (const auto& p : j.value("peers", nlohmann::json::array()))
        if (p.value("user", "") == user && p.value("connected", false) &&
            p.value("audio_buffers_decoded", 0) > 10)
          return true;
      return false;
    };
  };
  const std::string a_stats = until(a, "stats", hears(b.user()), 20s);
  EXPECT_TRUE(hears(b.user())(a_stats)) << a_stats;
  const std::string b_stats = until(b, "stats", hears(a.user()), 20s);
  EXPECT_TRUE(hears(a.user())(b_stats)) << b_stats;
  // Nothing went wrong on the way, in particular not while the capture was still starting.
  for (const std::string* stats : {&a_stats, &b_stats})
    EXPECT_TRUE(nlohmann::json::parse(*stats, nullptr, false).value("last_error", nlohmann::json())
                    .is_null())
        << *stats;
}

}  // namespace
}  // namespace chat::app
