// Opening saved documents in a fresh process, as the app does at start: the time of each load
// and the process's peak resident memory, which a benchmark that first builds the document in
// the same process cannot show.
//   crdt_load_bench write DIR       writes trace-once, trace-every-op, messages and
//                                   messages-english (.automerge and .facts) into DIR
//   crdt_load_bench columns FILE    the stored size of each column of FILE's document chunk
//   crdt_load_bench load FILE [--facts] [--reps N] [--keep]
//                                   loads FILE N times (FILE.facts with --facts); prints the
//                                   first load's wall and CPU time, the fastest and median
//                                   of all, and the peak RSS;
//                                   --keep frees none of the loaded documents (for profiling);
//                                   --history also times changes_since({}) after each load
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/document.h"
#include "bench/support/messages_doc.h"

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const crdt::Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

double now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The automerge-perf editing trace, replayed one character at a time.
std::optional<crdt::Document> trace_doc(bool every_op) {
  const std::string dir = std::string(ZARN_SHARED_DIR) + "/bench-data/";
  auto ops = read_file(dir + "editing-trace.txt");
  if (!ops) return std::nullopt;
  crdt::Document doc;
  auto text = *doc.put_object(crdt::ObjId::root(), "text", crdt::ObjType::Text);
  std::istringstream lines(*ops);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 4) continue;
    const std::size_t sp = line.find(' ', 2);
    const std::size_t pos = std::stoul(line.substr(2, sp - 2));
    if (line[0] == 'i') {
      std::string raw = line.substr(sp + 1), s;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          s.push_back(raw[i + 1] == 'n' ? '\n' : raw[i + 1]);
          ++i;
        } else {
          s.push_back(raw[i]);
        }
      }
      (void)doc.splice_text(text, pos, 0, s);
    } else {
      (void)doc.splice_text(text, pos, 1, "");
    }
    if (every_op) doc.commit({}, 0);
  }
  doc.commit({}, 0);
  return doc;
}

int write_all(const std::string& dir) {
  auto save = [&](const std::string& name, crdt::Document& doc) {
    auto [bytes, facts] = doc.save_with_facts();
    if (!facts) return false;
    std::printf("%s: %zu bytes, %zu changes\n", name.c_str(), bytes.size(), doc.change_count());
    return write_file(dir + "/" + name + ".automerge", bytes) &&
           write_file(dir + "/" + name + ".automerge.facts", facts->encode());
  };
  for (bool every : {false, true}) {
    auto doc = trace_doc(every);
    if (!doc) {
      std::fprintf(stderr, "bench-data trace not found\n");
      return 1;
    }
    if (!save(every ? "trace-every-op" : "trace-once", *doc)) return 1;
  }
  auto messages = zarn_bench::build_messages_doc();
  if (!save("messages", messages.doc)) return 1;
  std::printf("messages: raw text %zu bytes\n", messages.raw_text_bytes);
  // The same document with English words: drawn from the trace's final text as often as they
  // occur there, one at a time, so no phrase repeats. Random letters compress far worse than
  // a chat's language; this shows what the format makes of words people write.
  auto paper = read_file(std::string(ZARN_SHARED_DIR) + "/bench-data/editing-trace.final.txt");
  if (!paper) return std::fprintf(stderr, "bench-data trace text not found\n"), 1;
  std::vector<std::string> english;
  std::istringstream in(*paper);
  for (std::string w; in >> w;) english.push_back(w);
  auto prose = zarn_bench::build_messages_doc(100000, 50, &english);
  if (!save("messages-english", prose.doc)) return 1;
  std::printf("messages-english: raw text %zu bytes\n", prose.raw_text_bytes);
  return 0;
}

int load(const std::string& path, bool with_facts, int reps, bool keep, bool history) {
  auto bytes = read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::optional<crdt::LoadFacts> facts;
  if (with_facts) {
    auto fb = read_file(path + ".facts");
    if (!fb) return std::fprintf(stderr, "no %s.facts\n", path.c_str()), 1;
    auto f = crdt::LoadFacts::decode(
        crdt::ByteView(reinterpret_cast<const std::uint8_t*>(fb->data()), fb->size()));
    if (!f) return std::fprintf(stderr, "%s\n", f.error().c_str()), 1;
    facts = std::move(*f);
  }
  const crdt::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::vector<double> wall, cpu;
  double held_mb = 0, first_peak_mb = 0;
  long first_faults = 0;
  std::vector<double> history_ms;
  std::vector<crdt::Document> kept;
  for (int i = 0; i < reps; ++i) {
    const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    auto doc = crdt::Document::load(view, std::nullopt, facts ? &*facts : nullptr);
    const double w1 = now(CLOCK_MONOTONIC), c1 = now(CLOCK_PROCESS_CPUTIME_ID);
    if (!doc) return std::fprintf(stderr, "load: %s\n", doc.error().c_str()), 1;
    if (doc->loaded_with_facts() != with_facts)
      return std::fprintf(stderr, "load took the other path\n"), 1;
    wall.push_back(w1 - w0);
    cpu.push_back(c1 - c0);
    if (i == 0) {
      // What opening the document once costs, as the app does: later loads in this process
      // reuse (and fragment) the heap the earlier ones freed, so the overall peak says less.
      held_mb = resident_mb();
      rusage first{};
      getrusage(RUSAGE_SELF, &first);
      first_peak_mb = static_cast<double>(first.ru_maxrss) / 1024.0;
      first_faults = first.ru_minflt - before.ru_minflt;
    }
    if (history) {
      // What the first sync after a load with facts pays: every change rebuilt and hashed.
      const double h0 = now(CLOCK_PROCESS_CPUTIME_ID);
      const crdt::Bytes all = doc->changes_since({});
      history_ms.push_back(now(CLOCK_PROCESS_CPUTIME_ID) - h0);
      if (all.empty()) return std::fprintf(stderr, "no changes\n"), 1;
    }
    // Freed outside the timing, and not at all with --keep (for profiles of the load alone).
    if (keep) kept.push_back(std::move(*doc));
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // The first load is the one the app pays at start: its heap is fresh, and faulting in every
  // page of it is part of the time. Later loads reuse what the earlier ones freed.
  const double first_wall = wall.front(), first_cpu = cpu.front();
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("%s%s: first load wall %.2f ms cpu %.2f ms, %ld page faults\n", path.c_str(),
              with_facts ? " (facts)" : "", first_wall, first_cpu, first_faults);
  std::printf(
      "%s%s: %zu bytes; wall min %.2f ms median %.2f ms; cpu min %.2f ms median %.2f ms; "
      "peak RSS %.1f MB through the first load, %.1f MB through all (%.1f MB before the first "
      "load, %.1f MB holding the first loaded)\n",
      path.c_str(), with_facts ? " (facts)" : "", bytes->size(), wall.front(),
      wall[wall.size() / 2], cpu.front(), cpu[cpu.size() / 2], first_peak_mb,
      after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0, held_mb);
  if (!history_ms.empty()) {
    std::sort(history_ms.begin(), history_ms.end());
    std::printf("  then every change rebuilt (changes_since): cpu min %.2f ms median %.2f ms\n",
                history_ms.front(), history_ms[history_ms.size() / 2]);
  }
  if (keep) {
    std::fflush(stdout);
    _exit(0);
  }
  return 0;
}

// The stored and inflated size of every column of a document chunk: where a file's bytes go.
int columns(const std::string& path) {
  using namespace crdt::detail;
  auto bytes = read_file(path);
  if (!bytes) return std::fprintf(stderr, "cannot read %s\n", path.c_str()), 1;
  const crdt::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto chunks = split_am_chunks(view);
  if (!chunks || chunks->empty() || (*chunks)[0].type != AmChunkType::Document)
    return std::fprintf(stderr, "not a document chunk\n"), 1;
  Reader r((*chunks)[0].data);
  auto skip = [&](std::size_t each) {
    auto n = r.uleb();
    for (std::uint64_t i = 0; n && i < *n; ++i) {
      if (each == 0) (void)r.take(*r.uleb());
      else (void)r.take(each);
    }
  };
  skip(0);   // actors
  skip(32);  // heads
  auto ch_table = read_column_table(r);
  auto op_table = read_column_table(r);
  if (!ch_table || !op_table) return std::fprintf(stderr, "bad column tables\n"), 1;
  const char* names[] = {"obj", "key", "id", "insert", "action", "value", "", "", "succ",
                         "expand", "mark"};
  const char* types[] = {"group", "actor", "uleb", "delta", "bool", "str", "meta", "raw"};
  for (const auto* table : {&*ch_table, &*op_table}) {
    std::printf("%s columns:\n", table == &*ch_table ? "change" : "op");
    std::uint64_t sum = 0;
    for (const auto& [spec, len] : *table) {
      auto data = r.take(len);
      if (!data) return std::fprintf(stderr, "columns cut short\n"), 1;
      std::size_t plain = len;
      if (spec & kDeflateBit) {
        auto inflated = raw_inflate(*data, std::size_t{1} << 30);
        plain = inflated ? inflated->size() : 0;
      }
      const std::uint32_t id = spec >> 4, type = spec & 7;
      std::printf("  %-7s %-6s %10llu bytes stored%s (%zu plain)\n",
                  table == &*op_table && id < 11 ? names[id] : std::to_string(id).c_str(),
                  types[type], static_cast<unsigned long long>(len),
                  (spec & kDeflateBit) ? ", deflated" : "", plain);
      sum += len;
    }
    std::printf("  total %llu bytes\n", static_cast<unsigned long long>(sum));
  }
  std::printf("chunk %zu bytes\n", (*chunks)[0].whole.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0) return write_all(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "load") == 0) {
    bool facts = false, keep = false, history = false;
    int reps = 1;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--facts") == 0)
        facts = true;
      else if (std::strcmp(argv[i], "--keep") == 0)
        keep = true;
      else if (std::strcmp(argv[i], "--history") == 0)
        history = true;
      else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
        reps = std::max(1, std::atoi(argv[++i]));
    }
    return load(argv[2], facts, reps, keep, history);
  }
  if (argc >= 3 && std::strcmp(argv[1], "columns") == 0) return columns(argv[2]);
  std::fprintf(stderr, "usage: %s write DIR | columns FILE | load FILE [--facts] [--reps N] [--keep] [--history]\n", argv[0]);
  return 2;
}
