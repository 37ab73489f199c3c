// Speed and size of the CRDT document: the automerge-perf editing trace (260k single-character
// edits) and a chat-sized document of 100k messages in 50 channel lists.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crdt/detail/formats.h"
#include "platform/crdt/document.h"
#include "bench/support/messages_doc.h"

namespace {

// One trace line: insert text at pos, or delete the single character at pos.
struct Edit {
  bool insert;
  std::size_t pos;
  std::string text;  // insert only
};

// The edits in file order, plus the text a full replay must end with.
struct Trace {
  std::vector<Edit> edits;
  std::string final_text;
};

// Returns the whole file as bytes, or nullopt if it cannot be opened.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::optional<Trace>& trace() {
  // The lambda runs once, on the first call, because t is a function-local static; every later
  // call returns the same result. It yields nullopt if either bench-data file is missing.
  static const std::optional<Trace> t = []() -> std::optional<Trace> {
    const std::string dir = std::string(ZARN_SHARED_DIR) + "/bench-data/";
    auto ops = read_file(dir + "editing-trace.txt");
    auto fin = read_file(dir + "editing-trace.final.txt");
    if (!ops || !fin) return std::nullopt;
    Trace tr;
    tr.final_text = *fin;
    std::istringstream lines(*ops);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines shorter than four characters are skipped.
      if (line.size() < 4) continue;
      std::size_t sp = line.find(' ', 2);
      // A first character of 'i' marks an insert and any other character a delete. The position
      // runs from index 2 to the next space; on a delete line with no space, sp is npos and substr
      // takes the rest of the line.
      Edit e{line[0] == 'i', std::stoul(line.substr(2, sp - 2)), {}};
      if (e.insert) {
        std::string raw = line.substr(sp + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
          // A backslash followed by n becomes a newline, and a backslash before any other
          // character yields that character. A backslash at the very end of the line is kept as it
          // is.
          if (raw[i] == '\\' && i + 1 < raw.size()) {
            e.text.push_back(raw[i + 1] == 'n' ? '\n' : raw[i + 1]);
            ++i;
          } else {
            e.text.push_back(raw[i]);
          }
        }
      }
      tr.edits.push_back(std::move(e));
    }
    return tr;
  }();
  return t;
}

// ru_maxrss is the peak for the whole process so far, not for one benchmark; the counters divide
// it by 1024 to report MB.
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Once commits every edit as one change at the end; EveryOp commits after each edit.
enum class Commit { Once, EveryOp };

// Replays the trace; returns the document or an error text.
std::optional<crdt::Document> replay(const Trace& tr, Commit commit, std::string* error) {
  // The trace is applied to a Text object stored under "text" at the root. Each edit is a splice:
  // delete count 0 plus the text for an insert, or delete count 1 with no text.
  crdt::Document doc;
  auto text = doc.put_object(crdt::ObjId::root(), "text", crdt::ObjType::Text);
  for (const Edit& e : tr.edits) {
    auto r =
        e.insert ? doc.splice_text(*text, e.pos, 0, e.text) : doc.splice_text(*text, e.pos, 1, "");
    // The first failed splice stops the replay; error is written only on failure, so it must be
    // non-null.
    if (!r) {
      *error = r.error();
      return std::nullopt;
    }
    if (commit == Commit::EveryOp) doc.commit({}, 0);
  }
  doc.commit({}, 0);
  // Comparing with the stored final text catches a replay that ran through but produced the wrong
  // document.
  if (doc.text(*text) != tr.final_text) {
    *error = "final text differs from editing-trace.final.txt";
    return std::nullopt;
  }
  return doc;
}

// Each iteration replays the whole trace. The counters are set once after the loop, and skipping
// with an error ends the benchmark.
void trace_apply(benchmark::State& state, Commit commit) {
  if (!trace()) return state.SkipWithError("bench-data trace not found");
  for (auto _ : state) {
    std::string error;
    auto doc = replay(*trace(), commit, &error);
    if (!doc) return state.SkipWithError(error.c_str());
    state.PauseTiming();
    doc.reset();  // freeing is not part of applying
    state.ResumeTiming();
  }
  state.counters["ops"] = static_cast<double>(trace()->edits.size());
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

void BM_TraceOneChange(benchmark::State& state) {
  trace_apply(state, Commit::Once);
}
void BM_TraceCommitEveryOp(benchmark::State& state) {
  trace_apply(state, Commit::EveryOp);
}

// How a row loads: Document::load alone rebuilds and hashes every change and checks the heads
// (any file); with the facts save_with_facts handed back, the state is built straight from the
// ops. Each loaded document is checked against the original outside the timing.
enum class Load { FullCheck, WithFacts, None };

void timed_load(benchmark::State& state, crdt::Document& original, Load how) {
  // Saving happens once, outside the timing; only Document::load is timed.
  auto [saved, facts] = original.save_with_facts();
  if (how == Load::WithFacts && !facts) return state.SkipWithError("save gave no facts");
  // Through the encoded form, as facts read back from disk would be.
  std::optional<crdt::LoadFacts> stored;
  if (facts) {
    // Encoding and then decoding the facts makes a round-trip failure skip the benchmark before
    // any timing.
    auto decoded = crdt::LoadFacts::decode(facts->encode());
    if (!decoded) return state.SkipWithError(decoded.error().c_str());
    stored = std::move(*decoded);
  }
  const crdt::LoadFacts* use = how == Load::WithFacts ? &*stored : nullptr;
  for (auto _ : state) {
    auto loaded = crdt::Document::load(saved, std::nullopt, use);
    if (!loaded) return state.SkipWithError(loaded.error().c_str());
    // Passing heads() to DoNotOptimize keeps the load's result from being optimised away.
    benchmark::DoNotOptimize(loaded->heads());
    state.PauseTiming();
    // A facts load that ran the full check instead is an error, so the two paths are never mixed
    // up.
    if (loaded->loaded_with_facts() != (how == Load::WithFacts))
      return state.SkipWithError("load took the other path");
    if (loaded->heads() != original.heads()) return state.SkipWithError("heads differ after load");
    { auto drop = std::move(*loaded); }
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(saved.size());
  state.counters["changes"] = static_cast<double>(original.change_count());
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

// The replay is always untimed. Load modes hand off to timed_load and return; otherwise only
// save() is timed.
void trace_save_load(benchmark::State& state, Commit commit, Load how) {
  if (!trace()) return state.SkipWithError("bench-data trace not found");
  std::string error;
  auto doc = replay(*trace(), commit, &error);
  if (!doc) return state.SkipWithError(error.c_str());
  if (how != Load::None) return timed_load(state, *doc, how);
  crdt::Bytes saved;
  // The assignment inside DoNotOptimize keeps each save's result, and the last one supplies the
  // bytes counter.
  for (auto _ : state) benchmark::DoNotOptimize(saved = doc->save());
  state.counters["bytes"] = static_cast<double>(saved.size());
  state.counters["changes"] = static_cast<double>(doc->change_count());
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

void BM_TraceSave(benchmark::State& s) {
  trace_save_load(s, Commit::Once, Load::None);
}
void BM_TraceLoadFullCheck(benchmark::State& s) {
  trace_save_load(s, Commit::Once, Load::FullCheck);
}
void BM_TraceLoadWithFacts(benchmark::State& s) {
  trace_save_load(s, Commit::Once, Load::WithFacts);
}
void BM_TraceSaveCommitEveryOp(benchmark::State& s) {
  trace_save_load(s, Commit::EveryOp, Load::None);
}
void BM_TraceLoadFullCheckCommitEveryOp(benchmark::State& s) {
  trace_save_load(s, Commit::EveryOp, Load::FullCheck);
}
void BM_TraceLoadWithFactsCommitEveryOp(benchmark::State& s) {
  trace_save_load(s, Commit::EveryOp, Load::WithFacts);
}

// ---- 100k messages in 50 channels, 20 words each


void BM_MessagesBuild(benchmark::State& state) {
  std::size_t raw = 0;
  for (auto _ : state) {
    // The document is held in an optional so it can be destroyed while timing is paused.
    auto chat = std::make_optional(zarn_bench::build_messages_doc());
    raw = chat->raw_text_bytes;
    state.PauseTiming();
    chat.reset();
    state.ResumeTiming();
  }
  state.counters["raw_text_bytes"] = static_cast<double>(raw);
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

void messages_save_load(benchmark::State& state, Load how) {
  auto chat = zarn_bench::build_messages_doc();
  // For load modes, timed_load runs the timed loop first. Afterwards a plain save() supplies bytes
  // and size_vs_raw (saved bytes per raw text byte) in every mode.
  if (how != Load::None) timed_load(state, chat.doc, how);
  crdt::Bytes saved = chat.doc.save();
  if (how == Load::None)
    for (auto _ : state) benchmark::DoNotOptimize(saved = chat.doc.save());
  state.counters["bytes"] = static_cast<double>(saved.size());
  state.counters["raw_text_bytes"] = static_cast<double>(chat.raw_text_bytes);
  state.counters["size_vs_raw"] =
      static_cast<double>(saved.size()) / static_cast<double>(chat.raw_text_bytes);
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}

// After a load with facts, the first sync rebuilds every change from the ops (hashes included);
// then a fresh replica applies the whole history as changes.
void BM_MessagesHistoryAfterLoadWithFacts(benchmark::State& state) {
  auto chat = zarn_bench::build_messages_doc();
  const auto [saved, facts] = chat.doc.save_with_facts();
  if (!facts) return state.SkipWithError("save gave no facts");
  crdt::Bytes all;
  // Only changes_since({}) is timed. Each iteration loads a fresh document with facts, so the call
  // always meets a newly loaded document.
  for (auto _ : state) {
    state.PauseTiming();
    auto loaded = crdt::Document::load(saved, std::nullopt, &*facts);
    if (!loaded) return state.SkipWithError(loaded.error().c_str());
    state.ResumeTiming();
    all = loaded->changes_since({});
    state.PauseTiming();
    { auto drop = std::move(*loaded); }
    state.ResumeTiming();
  }
  state.counters["change_bytes"] = static_cast<double>(all.size());
}

void BM_MessagesApplyAllChanges(benchmark::State& state) {
  auto chat = zarn_bench::build_messages_doc();
  // The full history is encoded once, outside the loop; each iteration applies it to an empty
  // replica.
  const crdt::Bytes all = chat.doc.changes_since({});
  for (auto _ : state) {
    crdt::Document replica;
    auto r = replica.apply_changes(all);
    if (!r) return state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    // Matching heads confirm that the replica received every change; the check and the free both
    // run with timing paused.
    if (replica.heads() != chat.doc.heads()) return state.SkipWithError("heads differ");
    { auto drop = std::move(replica); }
    state.ResumeTiming();
  }
  state.counters["changes"] = static_cast<double>(chat.doc.change_count());
}

void BM_MessagesSave(benchmark::State& s) {
  messages_save_load(s, Load::None);
}
void BM_MessagesLoadFullCheck(benchmark::State& s) {
  messages_save_load(s, Load::FullCheck);
}
void BM_MessagesLoadWithFacts(benchmark::State& s) {
  messages_save_load(s, Load::WithFacts);
}

}  // namespace

// Iterations(n) fixes the iteration count instead of letting the library choose it; all results
// are reported in milliseconds.
BENCHMARK(BM_TraceOneChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceCommitEveryOp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceLoadFullCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceLoadWithFacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceSaveCommitEveryOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceLoadFullCheckCommitEveryOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceLoadWithFactsCommitEveryOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagesBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MessagesSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MessagesLoadFullCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MessagesLoadWithFacts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MessagesHistoryAfterLoadWithFacts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MessagesApplyAllChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
