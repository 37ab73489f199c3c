// StateJobs: counts the state changes its pipelines have queued on GStreamer's task pool, so
// that their owner can wait until every teardown has finished: before GStreamer is deinitialised
// (deinitialising while a state change runs can deadlock inside GStreamer) and where a test checks
// that nothing is left. Pipelines update it from any thread; waiting is for the owner, never on
// the UI thread during normal work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace chat::media::gst {

class StateJobs {
 public:
  void started();
  void finished();
  std::size_t pending() const;
  // False when `limit` passed with jobs still pending.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  std::size_t pending_ = 0;
};

}  // namespace chat::media::gst
