// Call audio between members over QUIC on loopback, with the real capture and playback
// pipelines (here GStreamer's automatic source records silence and its automatic sink discards
// in real time, so device buffers play no part).
//
// BM_AudioLatency: two members in this process, each with its own thread as UI thread. Latency
// runs from the moment a packet reaches member A's capture app sink to the moment member B has
// pushed it into its playback app source (goal: p50 under 5 ms, p99 under 20 ms). pump:0 is a
// media pump that runs once per 60 Hz frame; pump:1 sleeps until the packet waker or the
// transport's arrival waker rings (or a frame passes), as a UI loop posting wake-up events would.
//
// BM_AudioCallCpu: one member in this process sending to and receiving from 3 peers, which run
// in a second process (this program started with --audio-peers=3). cpu_pct is this process's
// processor time (every thread: pump, transport workers, GStreamer) over wall time, in percent
// of one core (goal: under 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/call_audio.h"
#include "media/peer_transport.h"

extern char** environ;

namespace chat::media {

int run_audio_peers(int count);

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::microseconds(16'667);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

enum class Pump { Frame60, Woken };

// One member: its transport, its call audio and the thread that plays its UI thread. Connect
// before start(); from then on only the pump thread touches the transport and the audio.
class Member {
 public:
  // Called on the pump thread: each packet sent (with its capture index) and each frame received
  // once its payload is in playback.
  std::function<void(std::uint64_t sequence, std::uint64_t capture_index)> on_sent;
  std::function<void(const MediaFrame&)> on_received;
  // Called on the pump thread once the capture runs, to instrument it.
  std::function<void(const AudioCapture&)> on_capture;

  Member(std::string source, Pump pump) : source_(std::move(source)), pump_(pump) {
    PeerTransport::Options o;
    o.bind = "127.0.0.1:0";
    transport_ = PeerTransport::create(o).value();
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pump_ == Pump::Woken) {
      transport_->set_arrival_waker([fd = wake_] { ring(fd); });
      audio_.set_packet_waker([fd = wake_] { ring(fd); });
    }
  }
  ~Member() {
    stop();
    ::close(wake_);
  }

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
  // After stop().
  AudioStats stats() const { return audio_.stats(); }
  std::uint64_t pump_runs() const { return runs_; }
  double pump_cpu_ms() const { return pump_cpu_ms_; }

 private:
  static void ring(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }

  void run() {
    const LocalAudio local{.muted = false, .deafened = false, .can_write = true};
    auto next_frame = Clock::now();
    bool instrumented = false;
    while (!stopping_.load()) {
      if (pump_ == Pump::Woken) {
        pollfd p{wake_, POLLIN, 0};
        ::poll(&p, 1, 17);
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      } else {
        next_frame += kFrame;
        std::this_thread::sleep_until(next_frame);
      }
      ++runs_;
      const AudioCapture* capture = audio_.capture_pipeline();
      std::uint64_t index = capture ? capture->pulled() : 0;
      audio_.capture(local, [&](std::vector<std::uint8_t> packet) {
        MediaFrame f{.source = source_,
                     .payload = std::move(packet),
                     .timestamp = microphone_timestamp(sequence_),
                     .sequence = sequence_,
                     .kind = MediaKind::Microphone};
        if (on_sent) on_sent(sequence_, index++);
        ++sequence_;
        transport_->send(f);
        return true;
      });
      if (!instrumented && audio_.capture_pipeline() && on_capture) {
        on_capture(*audio_.capture_pipeline());
        instrumented = true;
      }
      for (const MediaFrame& f : transport_->drain()) {
        audio_.receive(f.source, f.payload, local);
        if (on_received) on_received(f);
      }
    }
    audio_.stop();
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    pump_cpu_ms_ = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }

  std::string source_;
  Pump pump_;
  std::unique_ptr<PeerTransport> transport_;
  CallAudio audio_;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::uint64_t sequence_ = 0;
  std::uint64_t runs_ = 0;
  double pump_cpu_ms_ = 0;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// When each packet reached A's capture app sink, by its place in the sink's arrivals; read back
// by A's pump (the k-th packet pulled is the k-th that arrived, as long as the sink dropped
// none) and B's, through the sequence A gave the packet.
struct LatencyBook {
  std::mutex mu;
  std::map<std::uint64_t, std::int64_t> arrived_by_index;
  std::map<std::uint64_t, std::int64_t> arrived_by_sequence;
  std::vector<double> latency_us;
};

struct ProbeData {
  LatencyBook* book;
  const AudioCapture* capture;
};

GstPadProbeReturn on_sink_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* d = static_cast<ProbeData*>(data);
  // The sink counts a packet as it queues it, right after this probe.
  const std::uint64_t index = d->capture->queued_total();
  std::lock_guard lock(d->book->mu);
  d->book->arrived_by_index[index] = now_ns();
  return GST_PAD_PROBE_OK;
}

void BM_AudioLatency(benchmark::State& state) {
  const Pump pump = state.range(0) != 0 ? Pump::Woken : Pump::Frame60;
  const auto seconds = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    LatencyBook book;
    ProbeData probe{&book, nullptr};
    Member a("u_a", pump), b("u_b", pump);
    a.connect(b.ticket());
    b.connect(a.ticket());
    a.on_capture = [&](const AudioCapture& capture) {
      probe.capture = &capture;
      auto sink = capture.pipeline().element("sink");
      gst::PadPtr pad(gst_element_get_static_pad(sink->get(), "sink"));
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &on_sink_buffer, &probe, nullptr);
    };
    a.on_sent = [&](std::uint64_t sequence, std::uint64_t index) {
      std::lock_guard lock(book.mu);
      auto it = book.arrived_by_index.find(index);
      if (it == book.arrived_by_index.end()) return;
      book.arrived_by_sequence[sequence] = it->second;
      book.arrived_by_index.erase(book.arrived_by_index.begin(), std::next(it));
    };
    b.on_received = [&](const MediaFrame& f) {
      if (f.source != "u_a") return;
      const std::int64_t t = now_ns();
      std::lock_guard lock(book.mu);
      auto it = book.arrived_by_sequence.find(f.sequence);
      if (it == book.arrived_by_sequence.end()) return;
      book.latency_us.push_back(static_cast<double>(t - it->second) / 1e3);
      book.arrived_by_sequence.erase(it);
    };
    a.start();
    b.start();
    std::this_thread::sleep_for(seconds);
    a.stop();
    b.stop();
    std::lock_guard lock(book.mu);
    state.counters["p50_ms"] = percentile(book.latency_us, 0.50) / 1e3;
    state.counters["p99_ms"] = percentile(book.latency_us, 0.99) / 1e3;
    state.counters["max_ms"] = percentile(book.latency_us, 1.0) / 1e3;
    state.counters["samples"] = static_cast<double>(book.latency_us.size());
    const AudioStats sa = a.stats(), sb = b.stats();
    state.counters["a_sent"] = static_cast<double>(sa.sent);
    state.counters["b_decoded"] = static_cast<double>(sb.decoded);
    // Packets A's sink dropped or still held: non-zero means indices may have slipped.
    state.counters["a_unpulled"] = static_cast<double>(sa.unpulled);
    state.counters["pump_runs_per_s"] =
        static_cast<double>(a.pump_runs()) / static_cast<double>(seconds.count());
  }
}
BENCHMARK(BM_AudioLatency)
    ->ArgNames({"pump", "secs"})
    ->Args({0, 6})
    ->Args({1, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double process_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The peers' process: started with a pipe on each side.
class PeersProcess {
 public:
  explicit PeersProcess(int count) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string self = self_path();
    std::string flag = "--audio-peers=" + std::to_string(count);
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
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

void BM_AudioCallCpu(benchmark::State& state) {
  const int peers = static_cast<int>(state.range(0));
  const auto seconds = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    Member me("u_me", Pump::Woken);
    PeersProcess others(peers);
    others.send_line(me.ticket());
    for (int i = 0; i < peers; ++i) me.connect(others.read_line());
    std::uint64_t received = 0;
    me.on_received = [&](const MediaFrame&) { ++received; };
    me.start();
    // Let every connection come up and the pipelines start before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = process_cpu_ms();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(seconds);
    const double cpu = process_cpu_ms() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    me.stop();
    const AudioStats s = me.stats();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["sent"] = static_cast<double>(s.sent);
    state.counters["received"] = static_cast<double>(received);
    state.counters["pushed"] = static_cast<double>(s.pushed);
    state.counters["decoded"] = static_cast<double>(s.decoded);
    std::uint64_t discarded = 0;
    for (auto n : s.discarded) discarded += n;
    state.counters["discarded"] = static_cast<double>(discarded);
    state.counters["pump_runs"] = static_cast<double>(me.pump_runs());
  }
}
BENCHMARK(BM_AudioCallCpu)
    ->ArgNames({"peers", "secs"})
    ->Args({3, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// --audio-peers=N: N members that each connect to the ticket read from standard input, after
// printing their own tickets one per line; they leave when standard input ends.
int run_audio_peers(int count) {
  std::vector<std::unique_ptr<Member>> members;
  for (int i = 0; i < count; ++i) {
    members.push_back(std::make_unique<Member>("u_peer" + std::to_string(i), Pump::Woken));
    std::cout << members.back()->ticket() << std::endl;
  }
  std::string ticket;
  if (!std::getline(std::cin, ticket)) return 1;
  for (auto& m : members) m->connect(ticket);
  for (auto& m : members) m->start();
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  for (auto& m : members) m->stop();
  return 0;
}

}  // namespace chat::media
