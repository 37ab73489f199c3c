/*
 * Runs posted jobs one at a time, in posting order, on a worker thread started by the constructor,
 * or inline inside post() on a synchronous lane. One mutex guards the queue, the running count and
 * the stop flag; wake_ signals new work or stop, and idle_ signals that the lane has emptied.
 */
#include "calls/video_lane.h"

namespace chat::calls {

VideoLane::VideoLane(bool synchronous) : synchronous_(synchronous) {
  if (!synchronous_) thread_ = std::thread([this] { run(); });
}

VideoLane::~VideoLane() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VideoLane::post(std::function<void()> job) {
  if (synchronous_) {
    job();
    return;
  }
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::size_t VideoLane::pending() const {
  std::lock_guard lock(mu_);
  return jobs_.size() + running_;
}

void VideoLane::wait_idle() const {
  std::unique_lock lock(mu_);
  // Also returns once the lane is stopping, even with jobs still queued.
  idle_.wait(lock, [this] { return (jobs_.empty() && running_ == 0) || stop_; });
}

void VideoLane::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Counted before unlocking so pending() and wait_idle() see the job in hand as unfinished.
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job captured goes on this thread, not under the lock
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace chat::calls
