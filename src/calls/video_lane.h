// VideoLane: one worker thread that runs the video coding jobs given to it, in order, so that
// encoding and decoding stay off the UI thread. Jobs must not touch UI-thread state; they hand
// their results back through objects they share with the UI thread. Dropping the lane waits for
// the job in hand and discards the rest. A synchronous lane runs each job inside post() (tests
// that want one frame's effects in that frame). post() and pending() are for the owning thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace chat::calls {

class VideoLane {
 public:
  explicit VideoLane(bool synchronous = false);
  ~VideoLane();
  VideoLane(const VideoLane&) = delete;
  VideoLane& operator=(const VideoLane&) = delete;

  void post(std::function<void()> job);
  // Jobs posted and not yet finished.
  std::size_t pending() const;
  // Tests and benchmarks: waits until every posted job has run.
  void wait_idle() const;

 private:
  void run();

  const bool synchronous_;
  mutable std::mutex mu_;
  mutable std::condition_variable wake_;
  mutable std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace chat::calls
