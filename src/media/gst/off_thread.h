// OffThread<T>: a pipeline-owning object built on a thread of its own. Parsing a description
// loads plugins and creates every element, several milliseconds that a UI frame cannot spare, so
// the UI thread starts the build and polls take(), which never blocks. The build counts as a job
// of `jobs`, so an owner that waits for its pipelines' state changes waits for it too. Dropping
// an OffThread before the build ends abandons the result: it is released on the build's thread.
// The OffThread object itself is UI thread only; `build` runs on the other thread and must touch
// nothing the UI thread owns.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "media/gst/state_jobs.h"

namespace chat::media::gst {

template <typename T>
class OffThread {
 public:
  OffThread() = default;
  OffThread(std::function<std::optional<T>()> build, std::shared_ptr<StateJobs> jobs)
      : slot_(std::make_shared<Slot>()) {
    if (jobs) jobs->started();
    try {
      std::thread([slot = slot_, build = std::move(build), jobs]() mutable {
        std::optional<T> built = build();
        {
          std::lock_guard lock(slot->mu);
          slot->built = std::move(built);
          slot->done = true;
        }
        // An abandoned result goes here, before the job counts as finished.
        slot.reset();
        if (jobs) jobs->finished();
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the build failed like one that could not start its pipeline.
      slot_->done = true;
      if (jobs) jobs->finished();
    }
  }
  OffThread(OffThread&&) noexcept = default;
  OffThread& operator=(OffThread&&) noexcept = default;

  // Whether a build was started and its result not yet taken.
  bool pending() const { return slot_ != nullptr; }
  // Nothing while the build runs; then, once, what it built (nullopt inside when it failed).
  std::optional<std::optional<T>> take() {
    if (!slot_) return std::nullopt;
    std::optional<T> built;
    {
      std::lock_guard lock(slot_->mu);
      if (!slot_->done) return std::nullopt;
      built = std::move(slot_->built);
    }
    slot_.reset();
    return std::optional<std::optional<T>>(std::move(built));
  }

 private:
  struct Slot {
    std::mutex mu;
    bool done = false;
    std::optional<T> built;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace chat::media::gst
