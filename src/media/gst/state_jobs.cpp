/*
 * Keeps a mutex-guarded count of pending jobs; finished() wakes wait_idle() callers once the count
 * reaches zero.
 */
#include "media/gst/state_jobs.h"

namespace chat::media::gst {

void StateJobs::started() {
  std::lock_guard lock(mu_);
  ++pending_;
}

void StateJobs::finished() {
  std::lock_guard lock(mu_);
  if (--pending_ == 0) idle_.notify_all();
}

std::size_t StateJobs::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

bool StateJobs::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate is checked again after every wake, so a spurious wake or a newly started job
  // does not end the wait.
  return idle_.wait_for(lock, limit, [this] { return pending_ == 0; });
}

}  // namespace chat::media::gst
