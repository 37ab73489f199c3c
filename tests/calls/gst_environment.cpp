// Deinitialises GStreamer after the last test, which is when its leak tracer reports (the
// calls_gst_leaks test runs the real-media tests with GST_TRACERS=leaks and fails on a report).
// Every real-media test waits for its pipelines' teardowns first: deinitialising while one still
// runs can deadlock inside GStreamer.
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
