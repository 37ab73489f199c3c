// Runtime: an Asio io_context run by a fixed number of worker threads (the endpoint's task
// runtime). WorkerPolicy says how the workers compete for a processor when woken. Create and
// destroy it from one owning thread; destruction stops the context and joins the workers, so
// nothing posted to it runs afterwards.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace asio {
class io_context;
}

namespace p2p {

// How a woken worker gets a processor when none is free. The UI thread wakes a worker for each
// frame it sends over an idle path, and the network wakes them for each packet.
// - Prompt: the normal policy with the shortest time slice the kernel grants (0.1 ms), so a woken
//   worker preempts a long-running task at once and a frame leaves without waiting for a
//   scheduling tick. The price on a saturated machine: the worker may preempt the very thread
//   that woke it, and that thread then queues behind the other runnable tasks.
// - Batch: waking a worker never preempts anything; it starts at the next free processor or
//   scheduling tick (up to 4 ms at 250 Hz). Same share of processor time either way.
// On a machine with a processor to spare both behave the same.
enum class WorkerPolicy { Prompt, Batch };

class Runtime {
 public:
  static zarn::Result<std::unique_ptr<Runtime>> start(unsigned threads,
                                                      WorkerPolicy policy = WorkerPolicy::Prompt);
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
