/*
 * Runs a queue with one consumer. Callers append Ops under mutex_ and signal wake_, and the worker
 * in run() takes them one at a time and applies them outside the lock. Begin, Write and Finish
 * drive rebuild state that only the worker touches. idle_ lets flush wait until the queue is empty
 * and the worker is no longer busy. Failure counts share the same mutex so other threads can read
 * them.
 */
#include "platform/zarn_ui/search/catalog_updater.h"

#include <utility>

namespace zarn_ui::search::provider {

// A capacity of 0 is raised to 1. The worker starts last, after every field it reads has been set.
CatalogUpdater::CatalogUpdater(std::shared_ptr<CatalogProvider> provider, std::size_t capacity,
                               std::function<void()> on_published)
    : provider_(std::move(provider)),
      capacity_(capacity == 0 ? 1 : capacity),
      on_published_(std::move(on_published)),
      worker_([this] { run(); }) {}

CatalogUpdater::~CatalogUpdater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Work not yet started is dropped. An op that is already running finishes before join returns.
    queue_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

bool CatalogUpdater::try_push(Op op) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(op));
  }
  wake_.notify_one();
  return true;
}

bool CatalogUpdater::try_begin_rebuild(std::string name) {
  return try_push(Op{Op::Kind::Begin, std::move(name), {}});
}

// Repeats try_push's check rather than calling it, because building the Op would move the batch
// out before the caller knows whether it was accepted.
bool CatalogUpdater::try_write(CatalogBatch& batch) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(Op{Op::Kind::Write, {}, std::move(batch)});
  }
  wake_.notify_one();
  return true;
}

bool CatalogUpdater::try_finish_rebuild() {
  return try_push(Op{Op::Kind::Finish, {}, {}});
}

void CatalogUpdater::flush() {
  std::unique_lock lock(mutex_);
  // Also returns once the updater is stopping, so a flush cannot outlive it.
  idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || stopping_; });
}

std::size_t CatalogUpdater::queued() const {
  std::lock_guard lock(mutex_);
  // The op being applied counts as one.
  return queue_.size() + (busy_ ? 1 : 0);
}

std::uint64_t CatalogUpdater::failed_writes() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void CatalogUpdater::run() {
  for (;;) {
    Op op;
    {
      std::unique_lock lock(mutex_);
      // Each pass marks the worker idle and wakes flush before waiting for more work.
      busy_ = false;
      idle_.notify_all();
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping is checked before the queue, so ops still queued are never applied.
      if (stopping_) return;
      op = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    apply(op);
  }
}

void CatalogUpdater::write_into(SearchCatalog& catalog, CatalogBatch& batch) {
  std::uint64_t failed = 0;
  for (auto& w : batch) {
    const bool ok = w.remove
                        ? catalog.remove(w.key).has_value()
                        : catalog.insert(w.key, w.text, std::move(w.result), w.date).has_value();
    // Each failed entry counts once. The entries after it are still written.
    if (!ok) ++failed;
  }
  if (failed != 0) {
    // The lock is taken only when there is something to add, since failed_writes reads the count
    // from other threads.
    std::lock_guard lock(mutex_);
    failed_ += failed;
  }
}

void CatalogUpdater::apply(Op& op) {
  switch (op.kind) {
    case Op::Kind::Begin: {
      // A new Begin discards any rebuild left unfinished.
      fresh_.reset();
      rebuilding_ = true;
      auto made = SearchCatalog::create(std::move(op.name));
      // If creating the catalogue or starting its batch fails, fresh_ stays empty while
      // rebuilding_ stays true, so Writes are counted as failed until Finish.
      if (made && made->begin_batch()) fresh_ = std::move(made.value());
      return;
    }
    case Op::Kind::Write:
      if (rebuilding_) {
        if (fresh_) {
          write_into(*fresh_, op.batch);
        } else {
          std::lock_guard lock(mutex_);
          failed_ += op.batch.size();
        }
        return;
      }
      // Outside a rebuild, batches go to the live catalogue. update returns false when the
      // provider has none, and then the whole batch counts as failed.
      if (!provider_->update([&](SearchCatalog& live) {
            // One transaction per batch: one journal flush instead of one per entry.
            const bool txn = live.begin_batch().has_value();
            write_into(live, op.batch);
            // If no transaction could begin, the entries are still written, one by one.
            if (txn) (void)live.end_batch();
          })) {
        std::lock_guard lock(mutex_);
        failed_ += op.batch.size();
      }
      return;
    case Op::Kind::Finish:
      if (!rebuilding_) return;
      rebuilding_ = false;
      if (!fresh_) return;
      // When the rebuilt catalogue cannot commit, it is dropped and the provider keeps its old
      // one.
      if (!fresh_->end_batch()) {
        fresh_.reset();
        return;
      }
      (void)fresh_->optimize();  // slower lookups without it, but still right
      provider_->replace_catalog(std::move(fresh_));
      // A moved-from optional stays engaged, so it is emptied explicitly.
      fresh_.reset();
      // Runs on the worker thread.
      if (on_published_) on_published_();
      return;
  }
}

}  // namespace zarn_ui::search::provider
