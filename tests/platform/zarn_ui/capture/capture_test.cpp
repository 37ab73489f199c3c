// The screen-capture path end to end on a private desktop: a session bus (dbus-daemon), a
// PipeWire daemon with its session manager, a GStreamer test source published as a PipeWire
// video node, and a stand-in ScreenCast portal. The request yields the node, pipewiresrc
// captures it through the portal's PipeWire remote, and the frames go through the screen
// stream sender and receiver. Also the portal refusing, closing and vanishing.
#include <gst/app/gstappsink.h>

#include "platform/zarn_callstream/pictures.h"
#include "platform/zarn_callstream/video_stream_receiver.h"
#include "platform/zarn_callstream/video_stream_sender.h"
#include "platform/zarn_ui/capture.h"
#include "platform/zarn_ui/capture/private_desktop.h"

namespace zarn_ui::capture {
namespace {

using namespace desktop;
using ScreenCaptureTest = PrivateDesktopTest;

// Polls as the UI thread would, once per "frame", until the answer comes.
std::optional<ScreenCaptureAnswer> await_answer(ScreenCaptureHandle& handle) {
  std::optional<ScreenCaptureAnswer> answer;
  wait_for([&] { return (answer = handle.poll()).has_value(); }, 15s);
  return answer;
}

TEST_F(ScreenCaptureTest, PortalStreamIsCapturedEncodedAndDecoded) {
  auto portal = start_portal({"ok", std::to_string(*node_)});
  auto handle = request_screen_capture(ScreenCaptureOptions{});
  EXPECT_FALSE(handle.answered()) << "the answer cannot be there before the bus carried it";
  auto answer = await_answer(handle);
  ASSERT_TRUE(answer) << "no answer from the portal";
  auto* stream = std::get_if<ScreenCaptureStream>(&*answer);
  ASSERT_TRUE(stream) << (std::holds_alternative<zarn::Error>(*answer)
                              ? std::get<zarn::Error>(*answer).message
                              : "closed without an answer");
  EXPECT_EQ(stream->node_id, *node_);
  EXPECT_EQ(stream->width, 1280);
  EXPECT_EQ(stream->height, 960);
  ASSERT_TRUE(stream->pipewire_fd.valid()) << "the portal's PipeWire remote";
  EXPECT_FALSE(stream->session.closed());
  EXPECT_FALSE(handle.poll()) << "the answer comes once";

  // The screen pipeline, given the portal's remote so that the node is reachable from a sandbox.
  const std::string description =
      "pipewiresrc fd=" + std::to_string(stream->pipewire_fd.get()) +
      " path=" + std::to_string(stream->node_id) +
      " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=1280,height=960"
      " ! appsink name=sink sync=false max-buffers=2 drop=true";
  GError* e = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &e);
  ASSERT_TRUE(pipeline) << e->message;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  ASSERT_TRUE(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  auto sender = zarn_callstream::VideoStreamSender::create(1280, 960, 30);
  ASSERT_TRUE(sender) << sender.error();
  zarn_callstream::VideoStreamReceiver receiver;
  int captured = 0;
  int decoded = 0;
  double last_psnr = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (decoded < 5 && std::chrono::steady_clock::now() < deadline) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 2);
    if (sample == nullptr) continue;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    const std::vector<std::uint8_t> rgba(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    ++captured;
    auto offered = sender->offer_frame(rgba, std::chrono::steady_clock::now());
    ASSERT_FALSE(std::holds_alternative<zarn_callstream::FrameError>(offered))
        << std::get<zarn_callstream::FrameError>(offered).text();
    if (auto* payload = std::get_if<zarn_callstream::EncodedPayload>(&offered)) {
      for (const auto& frame : receiver.push(payload->bytes)) {
        ++decoded;
        EXPECT_EQ(frame.width, 1280);
        EXPECT_EQ(frame.height, 960);
        last_psnr = zarn_callstream::testing::psnr(frame.rgba, rgba);
      }
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);

  // Dropping the session ends the capture on the desktop's side.
  const std::size_t before = read_all(root_ / "portal.log").find("call Close");
  stream->session = ScreenCaptureSession();
  EXPECT_EQ(before, std::string::npos);
  EXPECT_TRUE(wait_for(
      [] { return read_all(root_ / "portal.log").find("call Close") != std::string::npos; }, 5s));

  EXPECT_GE(decoded, 5) << captured << " frames captured from node " << stream->node_id << "; "
                        << read_all(root_ / "wireplumber.log");
  EXPECT_GT(last_psnr, 30.0);
  EXPECT_EQ(sender->stats().keyframes_produced, 1u);
  EXPECT_EQ(receiver.stats().dropped_total(), 0u);
}

TEST_F(ScreenCaptureTest, RefusalSilenceAndAbsenceAreAnswered) {
  struct Case {
    std::vector<std::string> portal;  // empty: no portal on the bus at all
    std::string error;                // expected error text; empty: closed without an answer
  };
  const std::vector<Case> cases = {
      {{"error"}, "screen capture refused: Screencast failed"},
      {{"close"}, ""},
      {{"vanish"}, ""},
      {{}, "the desktop offers no screen-capture portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portal.empty() ? "no portal" : c.portal[0]);
    std::unique_ptr<Child> portal;
    if (!c.portal.empty()) portal = start_portal(c.portal);
    auto handle = request_screen_capture(ScreenCaptureOptions{});
    auto answer = await_answer(handle);
    ASSERT_TRUE(answer) << "no answer within the time limit";
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<ScreenCaptureClosed>(*answer));
    } else {
      ASSERT_TRUE(std::holds_alternative<zarn::Error>(*answer));
      EXPECT_EQ(std::get<zarn::Error>(*answer).message, c.error);
    }
  }
}

TEST_F(ScreenCaptureTest, DroppingAPendingRequestClosesItsSession) {
  auto portal = start_portal({"hold"});
  auto handle = std::make_unique<ScreenCaptureHandle>(request_screen_capture({}));
  auto log_has = [](const char* call) {
    return read_all(root_ / "portal.log").find(call) != std::string::npos;
  };
  ASSERT_TRUE(wait_for([&] { return log_has("call Start"); }, 10s));
  EXPECT_FALSE(handle->poll()) << "the dialog is still open";
  EXPECT_FALSE(log_has("call Close"));
  handle.reset();  // the user left the call while the dialog was open
  EXPECT_TRUE(wait_for([&] { return log_has("call Close"); }, 5s));
}

}  // namespace
}  // namespace zarn_ui::capture
