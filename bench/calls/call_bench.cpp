// Calls with the real transport (QUIC on loopback) and the GStreamer audio pipelines (without
// devices the automatic source records silence and the automatic sink discards in real time, so
// device buffers play no part).
//
// BM_FourMemberAudioCall: a 4-member call at 60 frames a second, all in this thread: the
// UI-thread cost of one member's call work per frame (the start of sync plus the media pump) and
// the longest such stall. ZARN_CALL_BENCH_SECONDS sets the call's length (default 10);
// ZARN_CALL_BENCH_AUDIO=synthetic uses synthetic audio instead of the GStreamer pipelines.
//
// BM_AppAudioLatency: two whole applications, each on a thread of its own run like the window
// loop: sync at 60 Hz and, with pump:1, a poll whenever a media waker rings in between. Latency
// runs from a packet reaching A's capture app sink to B's pump taking it from the transport,
// which pushes it into B's playback app source in the same call.
//
// BM_AppCallCpu: one application in a 4-member audio call, the other three members in a second
// process (this program with --audio-peers=3). cpu_pct is this process's processor time (every
// thread) over wall time, in percent of one core. sync_hz is how often the loop syncs; media
// moves between syncs through the wakers and polls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

#include "calls/gst/gst_audio_media.h"
#include "calls/harness/app/app_call_harness.h"
#include "calls/harness/call_harness.h"
#include "media/call_audio.h"
#include "media/gst/handle.h"
#include "media/peer_transport.h"

namespace chat::calls::harness {
namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This thread's CPU time: a frame that took long on the wall clock but not here was preempted.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

int call_seconds() {
  const char* s = std::getenv("ZARN_CALL_BENCH_SECONDS");
  const int n = s ? std::atoi(s) : 10;
  return n > 0 ? n : 10;
}

bool synthetic_audio() {
  const char* s = std::getenv("ZARN_CALL_BENCH_AUDIO");
  return s && std::string_view(s) == "synthetic";
}

void BM_FourMemberAudioCall(benchmark::State& state) {
  constexpr int kMembers = 4;
  const auto frame_period = std::chrono::microseconds(16'667);
  for (auto _ : state) {
    CallHarness h;
    for (int i = 0; i < kMembers; ++i) {
      auto m = h.add_member("u_member_" + std::to_string(i), TransportChoice::PeerOnLoopback,
                            synthetic_audio() ? nullptr : make_gstreamer_audio());
      if (!m) {
        state.SkipWithError(m.error().c_str());
        return;
      }
      (*m)->session().join_call(std::string(kVoiceChannel));
      h.sync_documents();
    }
    // Let every connection come up before measuring.
    for (int i = 0; i < 60; ++i) {
      h.frame();
      std::this_thread::sleep_for(frame_period);
    }

    std::vector<double> costs_us;
    std::vector<double> cpu_costs_us;
    // Frames in which a pipeline of member 0 started, and the costliest of the others.
    const auto* gst = dynamic_cast<GstAudioMedia*>(&h.member(0).audio());
    const auto starts = [&] {
      if (!gst) return std::uint64_t{0};
      const auto a = gst->call_audio().stats();
      return a.capture_starts + a.playback_starts + a.cues;
    };
    int frames_with_starts = 0;
    double cpu_max_without_starts = 0;
    const int frames = call_seconds() * 60;
    costs_us.reserve(static_cast<std::size_t>(frames));
    const double cpu_start = cpu_seconds();
    const auto wall_start = Clock::now();
    auto next = Clock::now();
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < kMembers; ++i) {
        CallMember& m = h.member(static_cast<std::size_t>(i));
        const std::uint64_t starts0 = i == 0 ? starts() : 0;
        const double c0 = thread_cpu_us();
        const auto t0 = Clock::now();
        m.session().begin_frame();
        const auto t1 = Clock::now();
        const double c1 = thread_cpu_us();
        m.host().refresh();  // the application's read model, not the call's work
        const double c2 = thread_cpu_us();
        const auto t2 = Clock::now();
        m.session().pump();
        const auto t3 = Clock::now();
        const double c3 = thread_cpu_us();
        if (i == 0) {
          costs_us.push_back(
              std::chrono::duration<double, std::micro>((t1 - t0) + (t3 - t2)).count());
          cpu_costs_us.push_back((c1 - c0) + (c3 - c2));
          if (starts() != starts0) {
            ++frames_with_starts;
          } else {
            cpu_max_without_starts = std::max(cpu_max_without_starts, cpu_costs_us.back());
          }
        }
      }
      h.sync_documents();
      next += frame_period;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double cpu = cpu_seconds() - cpu_start;

    std::sort(costs_us.begin(), costs_us.end());
    double sum = 0;
    for (double c : costs_us) sum += c;
    state.counters["pump_mean_us"] = sum / static_cast<double>(costs_us.size());
    state.counters["pump_p99_us"] = costs_us[costs_us.size() * 99 / 100];
    state.counters["pump_max_us"] = costs_us.back();
    std::sort(cpu_costs_us.begin(), cpu_costs_us.end());
    state.counters["pump_cpu_p99_us"] = cpu_costs_us[cpu_costs_us.size() * 99 / 100];
    state.counters["pump_cpu_max_us"] = cpu_costs_us.back();
    state.counters["frames_starting_pipelines"] = frames_with_starts;
    state.counters["pump_cpu_max_steady_us"] = cpu_max_without_starts;
    state.counters["frames"] = static_cast<double>(costs_us.size());
    // Four members share the process; one member's share is a quarter of it.
    state.counters["cpu_pct_per_member"] = 100.0 * cpu / wall / kMembers;
    const auto s = h.member(0).session().stats();
    std::uint64_t heard = 0;
    for (const auto& p : s.peers) heard += p.audio_packets_played;
    state.counters["packets_sent"] = static_cast<double>(s.sent.microphone);
    state.counters["packets_heard"] = static_cast<double>(heard);
    state.counters["discarded"] = static_cast<double>(s.discarded);
    state.counters["gstreamer_audio"] = !synthetic_audio() && make_gstreamer_audio() ? 1 : 0;
  }
}
BENCHMARK(BM_FourMemberAudioCall)->Iterations(1)->Unit(benchmark::kMillisecond);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A transport that tells when the pump takes each frame from it.
class WatchedTransport final : public media::MediaTransport {
 public:
  explicit WatchedTransport(std::unique_ptr<media::MediaTransport> inner)
      : inner_(std::move(inner)) {}
  std::function<void(const media::MediaFrame&)> on_drained;

  bool is_peer_to_peer() const override { return inner_->is_peer_to_peer(); }
  std::string ticket() const override { return inner_->ticket(); }
  bool connect(const std::string& ticket) override { return inner_->connect(ticket); }
  void publish(media::MediaKind kind) override { inner_->publish(kind); }
  void unpublish(media::MediaKind kind) override { inner_->unpublish(kind); }
  void subscribe(const std::string& source, media::MediaKind kind) override {
    inner_->subscribe(source, kind);
  }
  bool send(const media::MediaFrame& frame) override { return inner_->send(frame); }
  std::vector<media::MediaFrame> drain() override {
    auto frames = inner_->drain();
    if (on_drained) {
      for (const auto& f : frames) on_drained(f);
    }
    return frames;
  }
  void set_arrival_waker(std::function<void()> wake) override {
    inner_->set_arrival_waker(std::move(wake));
  }
  bool peer_connected(const std::string& ticket) const override {
    return inner_->peer_connected(ticket);
  }

 private:
  std::unique_ptr<media::MediaTransport> inner_;
};

std::unique_ptr<WatchedTransport> watched_transport() {
  media::PeerTransport::Options options;
  options.bind = "127.0.0.1:0";
  auto peer = media::PeerTransport::create(std::move(options));
  if (!peer) return nullptr;
  return std::make_unique<WatchedTransport>(std::move(peer).value());
}

const media::CallAudio& call_audio_of(AppMember& m) {
  return dynamic_cast<const GstAudioMedia&>(m.calls().audio()).call_audio();
}

// A member's UI thread, run like the window loop: sync every `frame_period`, and between syncs
// a poll whenever the member's media wakers ring (unless `polls` is off).
class LoopThread {
 public:
  LoopThread(AppMember& member, std::chrono::microseconds frame_period, bool polls)
      : member_(member), period_(frame_period), polls_(polls) {}
  ~LoopThread() { stop(); }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    member_.wakes().ring();
    thread_.join();
  }
  std::uint64_t syncs() const { return syncs_; }
  std::uint64_t polls() const { return polls_run_; }
  // The longest sync or poll: on the wall clock, and in this thread's processor time (which a
  // busy machine's preemption does not inflate).
  double longest_us() const { return longest_us_; }
  double longest_cpu_us() const { return longest_cpu_us_; }
  // How the longest one on the wall clock lost the processor: waits of its own (a lock, a
  // syscall that blocks: a fault of ours) and preemptions (the machine's other threads).
  long longest_waits() const { return longest_waits_; }
  long longest_preemptions() const { return longest_preemptions_; }
  // This thread's processor time in all, in microseconds.
  double cpu_us() const { return cpu_us_; }

 private:
  void run() {
    auto next = Clock::now();
    while (!stopping_.load()) {
      if (polls_) {
        const bool rang = member_.wakes().wait(next);
        if (stopping_.load()) break;
        if (Clock::now() < next) {
          if (rang) timed([&] { member_.poll(); }, polls_run_);
          continue;
        }
      } else {
        std::this_thread::sleep_until(next);
      }
      timed([&] { member_.frame(); }, syncs_);
      next += period_;
      if (next < Clock::now()) next = Clock::now();
    }
  }
  template <typename F>
  void timed(F&& f, std::atomic<std::uint64_t>& count) {
    rusage u0{}, u1{};
    getrusage(RUSAGE_THREAD, &u0);
    const double c0 = thread_cpu_us();
    const auto t0 = Clock::now();
    f();
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    getrusage(RUSAGE_THREAD, &u1);
    if (wall > longest_us_) {
      longest_us_ = wall;
      longest_waits_ = u1.ru_nvcsw - u0.ru_nvcsw;
      longest_preemptions_ = u1.ru_nivcsw - u0.ru_nivcsw;
    }
    const double c = thread_cpu_us() - c0;
    longest_cpu_us_ = std::max(longest_cpu_us_, c);
    if (c > 2000 && std::getenv("ZARN_BENCH_VERBOSE")) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Where the time went: user or kernel, and page faults taken meanwhile.
      const auto us = [](const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 +
               static_cast<double>(b.tv_usec - a.tv_usec);
      };
      std::fprintf(stderr,
                   "slow UI step: %.0f us CPU (user %.0f, system %.0f, %ld minor faults), "
                   "ended at monotonic %ld.%09ld\n",
                   c, us(u0.ru_utime, u1.ru_utime), us(u0.ru_stime, u1.ru_stime),
                   u1.ru_minflt - u0.ru_minflt, static_cast<long>(now.tv_sec), now.tv_nsec);
    }
    cpu_us_.store(cpu_us_.load() + c);
    count.fetch_add(1);
  }

  AppMember& member_;
  std::chrono::microseconds period_;
  bool polls_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  // Read by the benchmark's thread while the loop runs.
  std::atomic<std::uint64_t> syncs_{0}, polls_run_{0};
  std::atomic<double> cpu_us_{0};
  double longest_us_ = 0, longest_cpu_us_ = 0;
  long longest_waits_ = 0, longest_preemptions_ = 0;
};

// When each packet reached A's capture app sink, by its place among the sink's arrivals. A's
// n-th microphone frame carries sequence n and the n-th packet pulled, which is the n-th that
// arrived as long as the sink dropped none (a_unpulled stays 0).
struct LatencyBook {
  std::mutex mu;
  std::map<std::uint64_t, std::int64_t> arrived;
  std::vector<double> latency_us;
  const media::AudioCapture* capture = nullptr;
};

GstPadProbeReturn on_sink_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* book = static_cast<LatencyBook*>(data);
  const std::int64_t t = now_ns();
  std::lock_guard lock(book->mu);
  // The sink counts a packet as it queues it, right after this probe.
  book->arrived[book->capture->queued_total()] = t;
  return GST_PAD_PROBE_OK;
}

void BM_AppAudioLatency(benchmark::State& state) {
  const bool polls = state.range(0) != 0;
  const auto seconds = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    LatencyBook book;
    AppCallHarness h;
    auto ta = watched_transport();
    auto tb = watched_transport();
    if (!ta || !tb) {
      state.SkipWithError("no QUIC transport");
      return;
    }
    WatchedTransport* watched_b = tb.get();
    auto a = h.add_member("u_ann", std::move(ta));
    auto b = h.add_member("u_bob", std::move(tb));
    if (!a || !b) {
      state.SkipWithError("no member");
      return;
    }
    AppMember& ma = **a;
    AppMember& mb = **b;
    const views::ControlId voice =
        views::ControlId::of(views::ControlKind::VoiceChannel, std::string(kAppVoiceChannel));
    ma.activate(voice);
    mb.activate(voice);
    h.sync_documents();
    // The capture is built off the UI thread; frames adopt it once it is ready.
    h.frame();
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (call_audio_of(ma).capture_pipeline() == nullptr && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      h.frame();
    }
    const media::AudioCapture* capture = call_audio_of(ma).capture_pipeline();
    if (capture == nullptr) {
      state.SkipWithError("no capture pipeline");
      return;
    }
    book.capture = capture;
    {
      auto sink = capture->pipeline().element("sink");
      media::gst::PadPtr pad(gst_element_get_static_pad(sink->get(), "sink"));
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &on_sink_buffer, &book, nullptr);
    }
    watched_b->on_drained = [&](const media::MediaFrame& f) {
      if (f.source != "u_ann" || f.kind != media::MediaKind::Microphone) return;
      const std::int64_t t = now_ns();
      std::lock_guard lock(book.mu);
      auto it = book.arrived.find(f.sequence);
      if (it == book.arrived.end()) return;
      book.latency_us.push_back(static_cast<double>(t - it->second) / 1e3);
      book.arrived.erase(book.arrived.begin(), std::next(it));
    };
    {
      LoopThread la(ma, std::chrono::microseconds(16'667), polls);
      LoopThread lb(mb, std::chrono::microseconds(16'667), polls);
      la.start();
      lb.start();
      std::this_thread::sleep_for(seconds);
      la.stop();
      lb.stop();
      state.counters["a_polls_per_s"] =
          static_cast<double>(la.polls()) / static_cast<double>(seconds.count());
      state.counters["longest_ui_us"] = std::max(la.longest_us(), lb.longest_us());
      state.counters["longest_ui_cpu_us"] = std::max(la.longest_cpu_us(), lb.longest_cpu_us());
    }
    watched_b->on_drained = nullptr;
    {
      std::lock_guard lock(book.mu);
      state.counters["p50_ms"] = percentile(book.latency_us, 0.50) / 1e3;
      state.counters["p99_ms"] = percentile(book.latency_us, 0.99) / 1e3;
      state.counters["max_ms"] = percentile(book.latency_us, 1.0) / 1e3;
      state.counters["samples"] = static_cast<double>(book.latency_us.size());
    }
    const media::AudioStats sa = call_audio_of(ma).stats();
    state.counters["a_sent"] = static_cast<double>(sa.sent);
    state.counters["a_unpulled"] = static_cast<double>(sa.unpulled);
    state.counters["b_decoded"] = static_cast<double>(call_audio_of(mb).stats().decoded);
    const auto jobs_a = call_audio_of(ma).state_jobs();
    const auto jobs_b = call_audio_of(mb).state_jobs();
    ma.close();
    mb.close();
    h.members().clear();
    (void)jobs_a->wait_idle(std::chrono::seconds(10));
    (void)jobs_b->wait_idle(std::chrono::seconds(10));
  }
}
BENCHMARK(BM_AppAudioLatency)
    ->ArgNames({"pump", "secs"})
    ->Args({0, 6})
    ->Args({1, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The other members of the CPU benchmark's call, in a process of their own: each its
// transport, its call audio and a pump thread woken by its wakers. No documents: they only send
// their microphones to the application and play what it sends them.
class Peer {
 public:
  explicit Peer(std::string user) : user_(std::move(user)) {
    media::PeerTransport::Options o;
    o.bind = "127.0.0.1:0";
    transport_ = media::PeerTransport::create(o).value();
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    transport_->set_arrival_waker([fd = wake_] { ring(fd); });
    audio_.set_packet_waker([fd = wake_] { ring(fd); });
  }
  ~Peer() {
    stop();
    ::close(wake_);
  }
  const std::string& user() const { return user_; }
  std::string ticket() const { return transport_->ticket(); }
  void connect(const std::string& ticket) { transport_->connect(ticket); }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    ring(wake_);
    thread_.join();
  }

 private:
  static void ring(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
  void run() {
    const media::LocalAudio local{.muted = false, .deafened = false, .can_write = true};
    while (!stopping_.load()) {
      pollfd p{wake_, POLLIN, 0};
      ::poll(&p, 1, 17);
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      audio_.capture(local, [&](std::vector<std::uint8_t> packet) {
        media::MediaFrame f{user_, std::move(packet), media::microphone_timestamp(sequence_),
                            sequence_, media::MediaKind::Microphone};
        ++sequence_;
        transport_->send(f);
        return true;
      });
      for (const auto& f : transport_->drain()) (void)audio_.receive(f.source, f.payload, local);
    }
    audio_.stop();
    (void)audio_.state_jobs()->wait_idle(std::chrono::seconds(5));
  }

  std::string user_;
  std::unique_ptr<media::PeerTransport> transport_;
  media::CallAudio audio_;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::uint64_t sequence_ = 0;
};

double process_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

class PeersProcess {
 public:
  explicit PeersProcess(int count) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::string flag = "--audio-peers=" + std::to_string(count);
    char* argv[] = {self, flag.data(), nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = ::fdopen(from_child[0], "r");
  }
  ~PeersProcess() {
    if (in_ >= 0) ::close(in_);  // end of input: the peers leave
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_) std::fclose(out_);
  }
  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
  }
  std::string read_line() {
    char buf[4096];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::FILE* out_ = nullptr;
};

void BM_AppCallCpu(benchmark::State& state) {
  constexpr int kPeers = 3;
  const auto sync_hz = state.range(0);
  const auto seconds = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    AppCallHarness h;
    auto me = h.add_member("u_me_app");
    if (!me) {
      state.SkipWithError(me.error().c_str());
      return;
    }
    AppMember& m = **me;
    PeersProcess others(kPeers);
    others.send_line(m.transport().ticket());
    // The others are in the call as far as this member's document knows.
    const std::string channel(kAppVoiceChannel);
    for (int i = 0; i < kPeers; ++i) {
      const std::string user = "u_peer" + std::to_string(i);
      const std::string ticket = others.read_line();
      m.dispatch_as(user, actions::JoinCall{channel, user});
      m.dispatch_as(user, actions::SetCallTicket{channel, user, ticket});
      m.dispatch_as(user, actions::SetCallState{channel, user, true, false, false, false});
    }
    m.activate(views::ControlId::of(views::ControlKind::VoiceChannel, channel));
    {
      LoopThread loop(m, std::chrono::microseconds(1'000'000 / sync_hz), true);
      loop.start();
      // Let every connection come up and the pipelines start before measuring.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double cpu0 = process_cpu_ms();
      const auto t0 = Clock::now();
      const auto polls0 = loop.polls();
      const double ui0 = loop.cpu_us();
      std::this_thread::sleep_for(seconds);
      const double cpu = process_cpu_ms() - cpu0;
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      state.counters["polls_per_s"] = static_cast<double>(loop.polls() - polls0) * 1e3 / wall;
      loop.stop();
      state.counters["cpu_pct"] = 100.0 * cpu / wall;
      state.counters["ui_cpu_pct"] = 100.0 * (loop.cpu_us() - ui0) / 1e3 / wall;
      state.counters["longest_ui_us"] = loop.longest_us();
      state.counters["longest_ui_cpu_us"] = loop.longest_cpu_us();
      state.counters["longest_ui_waits"] = static_cast<double>(loop.longest_waits());
      state.counters["longest_ui_preempted"] = static_cast<double>(loop.longest_preemptions());
    }
    const auto s = m.calls().stats();
    std::uint64_t decoded = 0;
    for (const auto& p : s.peers) decoded += p.audio_buffers_decoded;
    state.counters["sent"] = static_cast<double>(s.sent.microphone);
    state.counters["decoded"] = static_cast<double>(decoded);
    state.counters["discarded"] = static_cast<double>(s.discarded);
    const auto jobs = call_audio_of(m).state_jobs();
    m.close();
    h.members().clear();
    (void)jobs->wait_idle(std::chrono::seconds(10));
  }
}
BENCHMARK(BM_AppCallCpu)
    ->ArgNames({"sync_hz", "secs"})
    ->Args({60, 10})
    ->Args({1, 10})
    ->Args({60, 60})  // the longest stall over a whole minute of call
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// --audio-peers=N: N members that each connect to the ticket read from standard input, after
// printing their own tickets one per line; they leave when standard input ends.
int run_audio_peers(int count) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<Peer>("u_peer" + std::to_string(i)));
    std::cout << peers.back()->ticket() << std::endl;
  }
  std::string ticket;
  if (!std::getline(std::cin, ticket)) return 1;
  for (auto& p : peers) p->connect(ticket);
  for (auto& p : peers) p->start();
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  for (auto& p : peers) p->stop();
  return 0;
}

}  // namespace chat::calls::harness

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--audio-peers=")) {
      return chat::calls::harness::run_audio_peers(std::atoi(argv[i] + 14));
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
