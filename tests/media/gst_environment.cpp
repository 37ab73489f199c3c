// Deinitialises GStreamer after the last test of a process that used it. That waits for every
// pipeline teardown still running, and it is when GStreamer's leak tracer reports: the
// media_gst_leaks test runs the GStreamer tests with GST_TRACERS=leaks and fails on a report.
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (gst_is_initialized()) gst_deinit();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
