// Waker: a wake-up callback that the owner sets on its thread and any thread may run, such as
// the UI loop's "something is ready" hook run from network and GStreamer threads. The callback
// must be quick and must not block; it runs under a lock that only set() also takes.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace chat::media {

class Waker {
 public:
  void set(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }

  void operator()() const {
    std::lock_guard lock(mu_);
    if (wake_) wake_();
  }

 private:
  mutable std::mutex mu_;
  std::function<void()> wake_;
};

}  // namespace chat::media
