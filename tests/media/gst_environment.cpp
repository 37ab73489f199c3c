// Deinitialises GStreamer after the last test of a process that used it: that is when GStreamer's
// leak tracer reports, and the media_gst_leaks test runs the GStreamer tests with
// GST_TRACERS=leaks and fails on a report. Every test has waited for its pipelines' teardowns by
// then; deinitialising while one still runs can deadlock inside GStreamer.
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
