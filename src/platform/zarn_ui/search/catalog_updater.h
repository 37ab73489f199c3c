// CatalogUpdater: writes a provider's catalogue on a worker thread of its own, so building and
// keeping the index current costs the caller only handing over batches. A rebuild fills a fresh
// catalogue that replaces the provider's when it is finished (queries meanwhile see the old
// one); other batches change the live catalogue in one short transaction each. Work is done in
// the order it was handed over. Any thread may hand over work; nothing ever waits for room: a
// full queue refuses, and the caller keeps the work for a later try.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zarn_ui/search/catalog_provider.h"

namespace zarn_ui::search::provider {

struct CatalogWrite {
  std::string key;
  std::string text;  // unused when removing
  SearchResult result;
  std::optional<std::int64_t> date;
  bool remove = false;
};
using CatalogBatch = std::vector<CatalogWrite>;

class CatalogUpdater {
 public:
  // `on_published` runs on the worker after a rebuild replaced the catalogue (to wake a loop).
  explicit CatalogUpdater(std::shared_ptr<CatalogProvider> provider, std::size_t capacity = 32,
                          std::function<void()> on_published = {});
  ~CatalogUpdater();  // drops work not yet started and joins the worker
  CatalogUpdater(const CatalogUpdater&) = delete;
  CatalogUpdater& operator=(const CatalogUpdater&) = delete;

  // False when the queue is full.
  bool try_begin_rebuild(std::string name);
  // A refused batch is left in `batch`, to offer again.
  bool try_write(CatalogBatch& batch);
  bool try_finish_rebuild();

  // Waits until everything handed over so far is done (tests and tools, never the UI thread).
  void flush();
  std::size_t queued() const;
  // Writes that could not be applied (a failed statement, or no catalogue to write to).
  std::uint64_t failed_writes() const;

 private:
  struct Op {
    enum class Kind { Begin, Write, Finish } kind = Kind::Write;
    std::string name;
    CatalogBatch batch;
  };
  bool try_push(Op op);
  void run();
  void apply(Op& op);
  void write_into(SearchCatalog& catalog, CatalogBatch& batch);

  std::shared_ptr<CatalogProvider> provider_;
  std::size_t capacity_;
  std::function<void()> on_published_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Op> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::uint64_t failed_ = 0;

  // Worker only.
  std::optional<SearchCatalog> fresh_;
  bool rebuilding_ = false;

  std::thread worker_;  // last: starts after everything it reads
};

}  // namespace zarn_ui::search::provider
