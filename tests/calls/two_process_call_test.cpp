// A call between two applications in two processes: this test's ChatApp and the app peer it
// starts, each with its own document, QUIC transport on loopback and GStreamer call audio. Each
// side is told of the other's membership and ticket as document sync would tell it. Both hear
// each other; when the peer mutes, nothing more of it arrives; when its window closes, its
// document no longer lists it in the call, and it exits with every pipeline torn down.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "calls/gst/gst_audio_media.h"
#include "calls/harness/app/app_call_harness.h"

extern char** environ;

namespace chat::calls::harness {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The peer process, spoken to by lines; its standard error is ours, so its reports (the leak
// tracer's among them) show in this test's log.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& user) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string path = ZARN_APP_PEER;
    std::string name = user;
    char* argv[] = {path.data(), name.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~PeerProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
  }
  // The next line starting with `tag` (without it), while `meanwhile` keeps this side running.
  template <typename Meanwhile>
  std::optional<std::string> read(const std::string& tag, Meanwhile meanwhile) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line == tag) return std::string();
        if (line.rfind(tag + " ", 0) == 0) return line.substr(tag.size() + 1);
      }
      meanwhile();
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 2) <= 0) continue;
      char buf[65536];
      const ssize_t got = ::read(out_, buf, sizeof buf);
      if (got <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }
  // Ends its input and waits for it to exit; its exit code, or -1.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool exited_ = false;
};

// This side's window loop: a sync each 16 ms, a poll whenever a media waker rang in between.
class Loop {
 public:
  explicit Loop(AppMember& m) : m_(m) {}
  void step() {
    if (m_.wakes().wait(Clock::now())) m_.poll();
    if (Clock::now() >= next_) {
      m_.frame();
      next_ += 16ms;
    }
  }
  template <typename Done>
  bool until(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  AppMember& m_;
  Clock::time_point next_ = Clock::now();
};

nlohmann::json peer_of(const nlohmann::json& stats, const std::string& user) {
  for (const auto& p : stats["peers"]) {
    if (p["user"] == user) return p;
  }
  return nlohmann::json::object();
}

TEST(TwoProcessCall, ApplicationsInTwoProcessesTalkMuteAndLeave) {
  AppCallHarness h;
  auto added = h.add_member("u_ann");
  ASSERT_TRUE(added) << added.error();
  AppMember& ann = **added;
  const auto jobs =
      dynamic_cast<const GstAudioMedia&>(ann.calls().audio()).call_audio().state_jobs();
  Loop loop(ann);
  const auto step = [&] { loop.step(); };

  PeerProcess bob("u_bob");
  ASSERT_TRUE(bob.started());
  const auto bob_ticket = bob.read("ticket", step);
  ASSERT_TRUE(bob_ticket);
  const std::string channel(kAppVoiceChannel);
  // What document sync would bring each side: the other in the call, with its ticket.
  bob.send("member u_ann " + ann.transport().ticket());
  ASSERT_TRUE(bob.read("ok", step));
  ann.dispatch_as("u_bob", actions::JoinCall{channel, "u_bob"});
  ann.dispatch_as("u_bob", actions::SetCallTicket{channel, "u_bob", *bob_ticket});
  ann.dispatch_as("u_bob", actions::SetCallState{channel, "u_bob", true, false, false, false});
  ann.activate(views::ControlId::of(views::ControlKind::VoiceChannel, channel));
  bob.send("join");
  ASSERT_TRUE(bob.read("ok", step));

  const auto bob_stats = [&] {
    bob.send("stats");
    auto line = bob.read("stats", step);
    return line ? nlohmann::json::parse(*line) : nlohmann::json::object();
  };
  const auto ann_heard = [&] {
    for (const auto& p : ann.calls().stats().peers) {
      if (p.user == "u_bob") return p.audio_buffers_decoded;
    }
    return std::uint64_t{0};
  };
  ASSERT_TRUE(loop.until([&] { return ann_heard() >= 10; }, 20s)) << "ann heard " << ann_heard();
  std::uint64_t bob_heard = 0;
  for (int i = 0; i < 100 && bob_heard < 10; ++i) {
    bob_heard = peer_of(bob_stats(), "u_ann").value("audio_buffers_decoded", 0u);
    loop.until([] { return false; }, 100ms);
  }
  EXPECT_GE(bob_heard, 10u);

  // Bob mutes: what was in flight arrives, then nothing more.
  bob.send("mute");
  ASSERT_TRUE(bob.read("ok", step));
  loop.until([] { return false; }, 300ms);
  const auto received = [&] {
    for (const auto& p : ann.calls().stats().peers) {
      if (p.user == "u_bob") return p.received.microphone;
    }
    return std::uint64_t{0};
  };
  const auto before = received();
  loop.until([] { return false; }, 300ms);
  EXPECT_EQ(received(), before);

  // Bob's window closes: his own document no longer has him in the call, and he exits cleanly
  // (his pipelines torn down before GStreamer is deinitialised).
  bob.send("close");
  EXPECT_EQ(bob.read("closed", step), "in_call=0");
  EXPECT_EQ(bob.finish(), 0);

  ann.close();
  h.members().clear();
  EXPECT_TRUE(jobs->wait_idle(10s));
}

}  // namespace
}  // namespace chat::calls::harness
