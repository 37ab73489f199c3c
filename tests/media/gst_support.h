// Helpers for the tests that run real GStreamer pipelines: initialisation, a watch on an
// object's finalisation, and waiting for a condition with a deadline.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>

#include "media/gst/init.h"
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

}  // namespace chat::media::testing
