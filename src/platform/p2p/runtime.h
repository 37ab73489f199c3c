// Runtime: an Asio io_context run by a fixed number of worker threads (the endpoint's task
// runtime). By default the workers run under the batch scheduling policy, so that waking one
// never preempts the thread that woke it (see WorkerPolicy). Create and destroy it from one
// owning thread; destruction stops the context and joins the workers, so nothing posted to it
// runs afterwards.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace asio {
class io_context;
}

namespace p2p {

// How the workers' wake-ups compete with the thread that wakes them. The UI thread wakes a worker
// for each frame it sends over an idle path; with Preempting, on a busy machine the woken worker
// often takes the UI thread's processor right inside that call, and the UI thread then waits
// behind every other runnable task. Batch lets the worker start at the next free processor or
// scheduling tick instead, at the same share of processor time. Preempting is kept for
// comparison in benchmarks.
enum class WorkerPolicy { Batch, Preempting };

class Runtime {
 public:
  static zarn::Result<std::unique_ptr<Runtime>> start(unsigned threads,
                                                      WorkerPolicy policy = WorkerPolicy::Batch);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return *io_; }
  std::size_t thread_count() const { return threads_.size(); }

 private:
  Runtime();
  struct Guard;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<Guard> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace p2p
