// A 4-member audio call at 60 frames a second, every member with its own QUIC transport on
// loopback: the UI-thread cost of one member's call work per frame (the start of sync plus the
// media pump), the longest such stall, and the process CPU shared by the four members.
// ZARN_CALL_BENCH_SECONDS sets the call's length (default 10); ZARN_CALL_BENCH_AUDIO=synthetic
// uses synthetic audio instead of the GStreamer pipelines when those are built in.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "calls/harness/call_harness.h"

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
    const int frames = call_seconds() * 60;
    costs_us.reserve(static_cast<std::size_t>(frames));
    const double cpu_start = cpu_seconds();
    const auto wall_start = Clock::now();
    auto next = Clock::now();
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < kMembers; ++i) {
        CallMember& m = h.member(static_cast<std::size_t>(i));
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

}  // namespace
}  // namespace chat::calls::harness
