// The live search catalogue at 100k messages: the first build (read in slices on the calling
// thread, written on the worker), one new message, and query latency percentiles for rare,
// common and two-character queries.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/big_workspace.h"
#include "search/live_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread: what a call costs, without the time other processes on the
// shared machine held the core.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Built {
  crdt::Document doc = zarn_bench::make_big_workspace();
  chat::document::ReadModel model = zarn_bench::big_model(doc);
  std::unique_ptr<chat::search::LiveCatalog> live;
  int next_message = 0;
};

Built& built() {
  static Built b = [] {
    Built out;
    out.live = std::make_unique<chat::search::LiveCatalog>(nullptr);
    while (out.live->busy()) out.live->pump(out.doc, out.model);
    out.live->flush();
    return out;
  }();
  return b;
}

// The first build: UI-thread time per pump (each bounded by the budget) and the time until the
// worker has published the catalogue.
void BM_LiveBuild(benchmark::State& state) {
  crdt::Document& doc = built().doc;  // built once; its own catalogue is not used here
  const auto model = zarn_bench::big_model(doc);
  for (auto _ : state) {
    const auto sqlite_before = sqlite3_memory_used();
    chat::search::LiveCatalog live(nullptr);
    double ui_total = 0;
    double ui_max = 0;
    int pumps = 0;
    int over_2ms = 0;
    const auto start = Clock::now();
    while (live.busy()) {
      const double t0 = thread_cpu_ms();
      live.pump(doc, model);
      const double d = thread_cpu_ms() - t0;
      ui_total += d;
      if (pumps == 0) {
        state.counters["ui_cpu_first_pump_ms"] = d;
      } else {
        ui_max = std::max(ui_max, d);
      }
      if (d > 2) ++over_2ms;
      ++pumps;
      // A frame's worth of pause, as the window loop would leave between pumps.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    live.flush();
    const double wall = ms(Clock::now() - start);
    if (!live.provider()->has_catalog()) state.SkipWithError("nothing published");
    state.counters["ui_cpu_total_ms"] = ui_total;
    state.counters["ui_cpu_max_later_pump_ms"] = ui_max;
    state.counters["pumps"] = pumps;
    state.counters["pumps_over_2ms"] = over_2ms;
    state.counters["published_after_ms"] = wall;
    // SQLite's allocations for this catalogue alone.
    state.counters["catalogue_MB"] =
        static_cast<double>(sqlite3_memory_used() - sqlite_before) / (1 << 20);
  }
}
BENCHMARK(BM_LiveBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One message posted to a channel: the pump that finds and reads it, then the worker's write.
void BM_IncrementalMessage(benchmark::State& state) {
  Built& b = built();
  const crdt::ObjId messages =
      *chat::document::get_map(b.doc, crdt::ObjId::root(), chat::document::kMessages);
  double ui = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chat::document::MessageRecord m;
    m.id = "m_new_" + std::to_string(b.next_message);
    m.author = "u_3";
    m.ts = 1800000000 + b.next_message;
    m.text = "incremental words number " + std::to_string(b.next_message);
    const auto list = *chat::document::get_list(
        b.doc, messages, "c_" + std::to_string(b.next_message % zarn_bench::kBigChannels));
    zarn_bench::append_big_message(b.doc, list, m);
    b.doc.commit();
    ++b.next_message;
    state.ResumeTiming();
    const double t0 = thread_cpu_ms();
    b.live->pump(b.doc, b.model);
    ui += thread_cpu_ms() - t0;
    b.live->flush();
  }
  state.counters["ui_cpu_ms_per_message"] =
      benchmark::Counter(ui, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IncrementalMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The worker's share of one new message: its entry written into the 100k-message catalogue.
void BM_CatalogInsertOne(benchmark::State& state) {
  const auto& provider = built().live->provider();
  int n = 0;
  double cpu = 0;
  for (auto _ : state) {
    const std::string key = "chat.message:m_bench_" + std::to_string(n);
    const double t0 = thread_cpu_ms();
    provider->update([&](zarn_ui::search::provider::SearchCatalog& c) {
      (void)c.insert(key, "User 3 inserted words number " + std::to_string(n),
                     {"inserted", "Messages", key + "#open", "User 3", std::uint8_t{83}},
                     1800000000 + n);
    });
    cpu += thread_cpu_ms() - t0;
    ++n;
  }
  state.counters["cpu_ms_per_insert"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CatalogInsertOne)->Unit(benchmark::kMicrosecond);

// Latency of each query of a set, run round-robin; percentiles over every run.
void BM_QueryLatency(benchmark::State& state, std::vector<const char*> queries) {
  const auto& provider = built().live->provider();
  std::vector<double> wall;
  std::vector<double> cpu;
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const char* q : queries) {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      auto results = provider->query(q);
      wall.push_back(ms(Clock::now() - t0));
      cpu.push_back(thread_cpu_ms() - c0);
      hits += results.size();
      benchmark::DoNotOptimize(results.data());
    }
  }
  const auto at = [](std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  state.counters["p50_ms"] = at(wall, 0.50);
  state.counters["p99_ms"] = at(wall, 0.99);
  state.counters["cpu_p50_ms"] = at(cpu, 0.50);
  state.counters["cpu_p99_ms"] = at(cpu, 0.99);
  state.counters["cpu_max_ms"] = cpu.back();
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(wall.size());
}
BENCHMARK_CAPTURE(BM_QueryLatency, rare,
                  std::vector<const char*>{"channel-42", "User 13", "channel-7 topic", "zzqx",
                                           "incremental", "u_19"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryLatency, common,
                  std::vector<const char*>{"shadow", "render", "design review", "theme", "user",
                                           "frame buffer"})
    ->Unit(benchmark::kMillisecond);
// Five words each in half the messages: every one of them narrows the candidates only a little.
BENCHMARK_CAPTURE(BM_QueryLatency, five_common_words,
                  std::vector<const char*>{"camera kernel socket design deploy"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryLatency, two_characters,
                  std::vector<const char*>{"ke", "ad", "er", "zq", "u_", "13"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
