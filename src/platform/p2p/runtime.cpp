#include "platform/p2p/runtime.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdint>
#include <system_error>

namespace p2p {
namespace {

// The kernel's struct sched_attr, whose own header clashes with glibc's <sched.h>.
struct KernelSchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

// Applies `policy` to the calling worker. Failing (an older kernel ignores the slice) leaves the
// normal policy, which costs only latency or smoothness, never correctness.
void apply(WorkerPolicy policy) {
  KernelSchedAttr attr{};
  attr.size = sizeof attr;
  if (policy == WorkerPolicy::Batch) {
    attr.sched_policy = SCHED_BATCH;
  } else {
    attr.sched_policy = SCHED_OTHER;
    attr.sched_runtime = 100'000;  // ns: the shortest slice the kernel grants
  }
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

}  // namespace

struct Runtime::Guard {
  asio::executor_work_guard<asio::io_context::executor_type> work;
};

Runtime::Runtime() : io_(std::make_unique<asio::io_context>()) {}

zarn::Result<std::unique_ptr<Runtime>> Runtime::start(unsigned threads, WorkerPolicy policy) {
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->guard_ = std::make_unique<Guard>(Guard{asio::make_work_guard(*rt->io_)});
  try {
    for (unsigned i = 0; i < threads; ++i) {
      rt->threads_.emplace_back([io = rt->io_.get(), policy] {
        apply(policy);
        io->run();
      });
    }
  } catch (const std::system_error& e) {
    // The destructor joins the threads that did start.
    return zarn::make_error(std::string("cannot start runtime thread: ") + e.what());
  }
  return rt;
}

Runtime::~Runtime() {
  guard_.reset();
  io_->stop();
  for (auto& t : threads_) t.join();
}

}  // namespace p2p
