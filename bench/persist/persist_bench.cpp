// Appending one small change to a document file that already holds a sizeable document.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/messages_doc.h"
#include "platform/zarn_ui/persist/persist.h"

namespace {

namespace fs = std::filesystem;

void BM_AppendOneSmallChange(benchmark::State& state) {
  char tmpl[] = "/tmp/zarn-persist-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = tmpl;
  {
    auto handle = zarn_ui::persist::open_migrating({"bench"}, {}, dir / "workspace.automerge");
    if (!handle) {
      state.SkipWithError(handle.error().c_str());
      return;
    }
    auto& doc = (*handle)->doc();
    // A few thousand messages first, so appends are measured against a real file.
    auto list = doc.put_object(crdt::ObjId::root(), "messages", crdt::ObjType::List);
    for (int i = 0; i < 5000; ++i) {
      auto msg = doc.insert_object(*list, static_cast<std::size_t>(i), crdt::ObjType::Map);
      (void)doc.put(*msg, "author", std::string("u_bench"));
      auto text = doc.put_object(*msg, "text", crdt::ObjType::Text);
      (void)doc.splice_text(*text, 0, 0, "a message of a few words for the benchmark file");
    }
    (void)(*handle)->save();
    std::int64_t n = 0;
    for (auto _ : state) {
      (void)doc.put(crdt::ObjId::root(), "counter", n++);
      if (auto r = (*handle)->save(); !r) state.SkipWithError(r.error().c_str());
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AppendOneSmallChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Opening a workspace file of 100k messages in 50 channels (20 words each), as the
// application does at start: with the load facts a whole save left beside it, and without them
// (every change rebuilt and hashed). The file is written once; each iteration opens it and
// checks which way it was built, outside the timing.

void open_messages(benchmark::State& state, bool with_facts) {
  char tmpl[] = "/tmp/zarn-persist-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return state.SkipWithError("mkdtemp failed");
  const fs::path dir = tmpl;
  const fs::path path = dir / "workspace.automerge";
  {
    auto handle = zarn_ui::persist::open_migrating({"bench"}, {}, path);
    if (!handle) return state.SkipWithError(handle.error().c_str());
    if (auto r = (*handle)->replace(std::move(zarn_bench::build_messages_doc().doc)); !r)
      return state.SkipWithError(r.error().c_str());
  }
  if (!with_facts) fs::remove(fs::path(path.string() + ".facts"));
  for (auto _ : state) {
    auto handle = zarn_ui::persist::open_migrating({"bench"}, {}, path);
    if (!handle) return state.SkipWithError(handle.error().c_str());
    state.PauseTiming();
    if ((*handle)->doc().loaded_with_facts() != with_facts)
      return state.SkipWithError("the open took the other path");
    handle->reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  fs::remove_all(dir);
}
void BM_OpenMessagesFullCheck(benchmark::State& state) {
  open_messages(state, false);
}
void BM_OpenMessagesWithFacts(benchmark::State& state) {
  open_messages(state, true);
}
BENCHMARK(BM_OpenMessagesFullCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenMessagesWithFacts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
