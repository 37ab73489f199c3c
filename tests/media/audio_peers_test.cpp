// Two members of a call in two processes: this test process and the audio peer it starts. Each
// captures with the real capture pipeline, sends Opus packets over QUIC on loopback and plays
// what arrives through the real playback pipeline.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "media/call_audio.h"
#include "media/gst_support.h"
#include "media/peer_transport.h"

extern char** environ;

namespace chat::media {
namespace {

using testing::eventually;

// The peer process, spoken to by lines on its standard input and output; its standard error is
// this process's, so its reports (the leak tracer's among them) show in the test log.
class PeerProcess {
 public:
  PeerProcess() {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    char path[] = ZARN_AUDIO_PEER;
    char* argv[] = {path, nullptr};
    if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0) pid_ = -1;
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

  // The next line starting with `tag` (without the tag), within a few seconds.
  std::optional<std::string> read(const std::string& tag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind(tag + " ", 0) == 0) return line.substr(tag.size() + 1);
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t got = ::read(out_, buf, sizeof buf);
      if (got <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

  std::map<std::string, std::uint64_t> stats() {
    send("stats");
    std::map<std::string, std::uint64_t> out;
    std::istringstream fields(read("stats").value_or(""));
    for (std::string field; fields >> field;) {
      const auto eq = field.find('=');
      if (eq != std::string::npos) out[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
    }
    return out;
  }

  // Asks the peer to leave and waits for it; its exit status.
  int quit() {
    send("quit");
    int status = -1;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// This process's member: the media pump of one frame, as the call code runs it.
struct Member {
  explicit Member(std::unique_ptr<PeerTransport> t) : transport(std::move(t)) {}

  std::unique_ptr<PeerTransport> transport;
  CallAudio audio;
  LocalAudio local{.muted = false, .deafened = false, .can_write = true};
  std::uint64_t sequence = 0;
  std::uint64_t received = 0;
  std::uint64_t last_sequence_seen = 0;
  bool sequences_in_order = true;

  void pump() {
    audio.capture(local, [&](std::vector<std::uint8_t> packet) {
      MediaFrame f{.source = "u_test",
                   .payload = std::move(packet),
                   .timestamp = microphone_timestamp(sequence),
                   .sequence = sequence,
                   .kind = MediaKind::Microphone};
      ++sequence;
      transport->send(f);
      return true;
    });
    for (const MediaFrame& f : transport->drain()) {
      EXPECT_EQ(f.source, "u_peer");
      if (received > 0 && f.sequence <= last_sequence_seen) sequences_in_order = false;
      last_sequence_seen = f.sequence;
      ++received;
      audio.receive(f.source, f.payload, local);
    }
  }
};

TEST(AudioPeers, TwoMembersHearEachOtherAndMutingStopsTheFlowWithinAFrame) {
  ASSERT_TRUE(gst::initialize());
  PeerTransport::Options options;
  options.bind = "127.0.0.1:0";
  auto transport = PeerTransport::create(options);
  ASSERT_TRUE(transport) << transport.error();
  auto holder = std::make_unique<Member>(std::move(transport).value());
  Member& me = *holder;

  PeerProcess peer;
  ASSERT_TRUE(peer.started());
  const auto ticket = peer.read("ticket");
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(me.transport->connect(*ticket));
  peer.send("connect " + me.transport->ticket());

  // About a second of call: each side's packets are decoded at the other's audio sink.
  auto frame = [&] {
    me.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  };
  ASSERT_TRUE(eventually([&] {
    frame();
    return me.audio.stats().decoded >= 40 && peer.stats()["decoded"] >= 40;
  }));
  EXPECT_TRUE(me.sequences_in_order);
  EXPECT_GE(me.received, 40u);
  EXPECT_EQ(me.audio.stats().discards(AudioDiscard::Malformed), 0u);

  // Muted in this frame: nothing more leaves, and everything that left before arrives.
  me.local.muted = true;
  me.pump();
  const std::uint64_t sent = me.audio.stats().sent;
  EXPECT_EQ(me.audio.capture_pipeline(), nullptr);
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(me.audio.stats().sent, sent);
  EXPECT_EQ(me.sequence, sent);
  ASSERT_TRUE(eventually([&] { return peer.stats()["received"] == sent; }));
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(peer.stats()["received"], sent);
  // The other direction still flows.
  const std::uint64_t heard = me.received;
  ASSERT_TRUE(eventually([&] {
    frame();
    return me.received > heard + 10;
  }));

  EXPECT_EQ(peer.quit(), 0);
  const auto jobs = me.audio.state_jobs();
  holder.reset();
  EXPECT_TRUE(testing::settled(jobs));
}

}  // namespace
}  // namespace chat::media
