// Helpers for the tests that run real GStreamer pipelines: a watch on an object's finalisation
// and waiting for every teardown of a group of pipelines. Every GStreamer test waits for its
// teardowns before it ends, since GStreamer is deinitialised after the last test (see
// gst_environment.cpp).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>

#include "media/gst/init.h"
#include "media/gst/state_jobs.h"
#include "media/test_frames.h"

namespace chat::media::testing {

// Set once `object` has been finalised, on whatever thread dropped its last reference.
class FinalizeWatch {
 public:
  explicit FinalizeWatch(gpointer object) : gone_(std::make_shared<std::atomic<bool>>(false)) {
    g_object_weak_ref(G_OBJECT(object), &FinalizeWatch::on_finalize,
                      new std::shared_ptr<std::atomic<bool>>(gone_));
  }
  bool gone() const { return gone_->load(); }
  // The owner has let go; waits (bounded) for the pipeline's teardown to finish.
  bool gone_eventually() const {
    return eventually([this] { return gone(); });
  }

 private:
  static void on_finalize(gpointer data, GObject*) {
    auto* flag = static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
    (*flag)->store(true);
    delete flag;
  }
  std::shared_ptr<std::atomic<bool>> gone_;
};

inline bool settled(const std::shared_ptr<gst::StateJobs>& jobs) {
  return jobs->wait_idle(std::chrono::seconds(10));
}

}  // namespace chat::media::testing
