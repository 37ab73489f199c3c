// The call video on real parts: GStreamer capture pipelines (the camera's automatic source falls
// back to a test pattern without a camera), the video-stream coders, QUIC transports on loopback
// between call members, and screen sharing through the stand-in portal on a private desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "calls/harness/call_harness.h"
#include "calls/video_media.h"
#include "calls/video_ui/desktop_video.h"
#include "media/loopback_transport.h"
#include "platform/zarn_callstream/h264_encoder.h"
#include "platform/zarn_callstream/pictures.h"
#include "platform/zarn_callstream/video_stream_sender.h"
#include "platform/zarn_ui/capture/private_desktop.h"

namespace chat::calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::CallHarness;
using harness::CallMember;
using media::MediaKind;
namespace desktop = zarn_ui::capture::desktop;

const std::string kVoice(harness::kVoiceChannel);

CallHarness::VideoFactory call_video(bool with_portal = false) {
  return [with_portal](media::MediaTransport& transport) -> std::unique_ptr<VideoMedia> {
    std::unique_ptr<ScreenPortal> portal;
    if (with_portal) portal = std::make_unique<DesktopScreenPortal>();
    return std::make_unique<CallVideo>(transport, std::move(portal), CallVideo::Options{});
  };
}

CallVideo& video_of(CallMember* m) {
  return static_cast<CallVideo&>(m->video());
}

// Frames at 60 a second, as the application runs them, until `done` or `limit`.
template <typename F>
bool run_frames(CallHarness& h, F&& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto next = Clock::now();
  while (Clock::now() < deadline) {
    h.frame();
    if (done()) return true;
    next += 16667us;
    std::this_thread::sleep_until(next);
  }
  return done();
}

bool holds_picture(CallMember* viewer, CallMember* of, MediaKind kind) {
  return viewer->video().picture(of->user(), kind) != nullptr;
}

TEST(CallVideo, TwoMembersWithCameraHoldEachOthersPictureSoonAfterJoining) {
  CallHarness h;
  auto ana = h.add_video_member("u_ana", call_video());
  auto ben = h.add_video_member("u_ben", call_video());
  ASSERT_TRUE(ana && ben);
  (*ana)->session().join_call(kVoice);
  h.sync_documents();
  // Ana's camera has been sending for a while when Ben comes in: his decoder needs a keyframe
  // before the periodic one.
  ASSERT_TRUE(run_frames(
      h, [&] { return video_of(*ana).stats().camera_sent > 30; }, 10s))
      << "Ana's camera never sent";

  (*ben)->session().join_call(kVoice);
  const auto joined = Clock::now();
  // How much of Ana's stream Ben had been given when he first showed her: with the keyframe
  // Ana makes for a newcomer, a few frames; waiting for her periodic one, up to two seconds'.
  std::uint64_t received_before_picture = 0;
  ASSERT_TRUE(run_frames(
      h,
      [&] {
        if (!received_before_picture && holds_picture(*ben, *ana, MediaKind::Camera)) {
          received_before_picture = (*ben)->session().stats().peers.at(0).received.camera;
        }
        return received_before_picture && holds_picture(*ana, *ben, MediaKind::Camera);
      },
      10s));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joined);
  // The time itself is a benchmark's to judge (video_call_bench: join_to_pictures_ms); this
  // machine may be loaded.
  std::printf("each member held the other's camera picture %lld ms after joining\n",
              static_cast<long long>(elapsed.count()));
  EXPECT_LE(received_before_picture, 15u);

  for (auto [viewer, of] : {std::pair{*ana, *ben}, std::pair{*ben, *ana}}) {
    auto picture = viewer->video().picture(of->user(), MediaKind::Camera);
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 480);
    EXPECT_EQ(picture->rgba.size(), 640u * 480 * 4);
    EXPECT_EQ(viewer->video().picture(of->user(), MediaKind::ScreenShare), nullptr);
    const CallStats stats = viewer->session().stats();
    EXPECT_TRUE(stats.video.camera_on);
    EXPECT_GT(stats.video.camera_encoded, 0u);
    EXPECT_GT(stats.video.camera_sent, 0u);
    EXPECT_GE(stats.video.keyframes_requested, 1u);
    EXPECT_GE(stats.video.keyframes_encoded, 1u);
    ASSERT_EQ(stats.peers.size(), 1u);
    EXPECT_GT(stats.peers[0].received.camera, 0u);
    EXPECT_GT(stats.peers[0].camera_pictures, 0u);
    EXPECT_NE(to_json(stats).find("\"keyframes_requested\""), std::string::npos);
  }
  // Audio only turns the camera off at once; leaving drops every picture.
  (*ben)->session().toggle_audio_only();
  h.frame();
  EXPECT_FALSE(video_of(*ben).camera_running());
  (*ben)->session().leave_call();
  h.frame();
  EXPECT_EQ((*ben)->video().picture("u_ana", MediaKind::Camera), nullptr);
  EXPECT_EQ((*ben)->video().pictures_decoded("u_ana", MediaKind::Camera), 0u);
}

// A sender that records what reaches it, in order, with the self-view's feed.
class RecordingSender final : public MediaSender {
 public:
  media::MediaDuration next_timestamp(MediaKind) const override {
    return media_timestamp(counter, kVideoStepMs);
  }
  bool send_media(std::string_view, MediaKind kind, media::MediaDuration timestamp,
                  std::vector<std::uint8_t> payload) override {
    events.push_back("send");
    sent.push_back({kind, timestamp, std::move(payload)});
    ++counter;
    return accept;
  }
  const std::string& source() const override { return me; }

  struct Sent {
    MediaKind kind;
    media::MediaDuration timestamp;
    std::vector<std::uint8_t> payload;
  };
  std::string me = "u_me";
  std::uint64_t counter = 0;
  bool accept = true;
  std::vector<std::string> events;
  std::vector<Sent> sent;
  std::vector<std::vector<std::uint8_t>> viewed;
};

TEST(CallVideo, CameraPayloadsGoToTheSelfViewThenOutStampedFromTheCounter) {
  media::LoopbackTransport transport;
  RecordingSender sender;
  CallVideo::Options options;
  options.synchronous = true;
  options.self_view = [&](std::span<const std::uint8_t> bytes) {
    sender.events.push_back("view");
    sender.viewed.emplace_back(bytes.begin(), bytes.end());
  };
  CallVideo video(transport, nullptr, options);
  sender.counter = 7;
  const auto deadline = Clock::now() + 10s;
  while (sender.sent.size() < 3 && Clock::now() < deadline) {
    video.pump_camera(true, sender);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(sender.sent.size(), 3u);
  for (std::size_t i = 0; i < sender.sent.size(); ++i) {
    EXPECT_EQ(sender.events[2 * i], "view");
    EXPECT_EQ(sender.events[2 * i + 1], "send");
    EXPECT_EQ(sender.viewed[i], sender.sent[i].payload);
    EXPECT_EQ(sender.sent[i].kind, MediaKind::Camera);
    EXPECT_EQ(sender.sent[i].timestamp, media_timestamp(7 + i, 33));
  }

  // Not wanted: pipeline and encoder go in the same frame; wanted again: both come back.
  video.pump_camera(false, sender);
  EXPECT_FALSE(video.camera_running());
  EXPECT_FALSE(video.stats().camera_on);
  video.pump_camera(true, sender);
  EXPECT_TRUE(video.camera_running());

  // A refused send (the media limit) ends this frame's sending.
  sender.accept = false;
  const std::size_t before = sender.sent.size();
  while (sender.sent.size() == before && Clock::now() < deadline + 10s) {
    video.pump_camera(true, sender);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sender.sent.size(), before + 1);
}

// Received payloads that are not what they claim: no crash, no picture, counted as refused; the
// participant's next good keyframe is shown.
TEST(CallVideo, BadPayloadsAreRefusedAndTheStreamRecoversAtAKeyframe) {
  namespace cs = zarn_callstream;
  auto encoder = cs::H264Encoder::create(640, 480, 30);
  ASSERT_TRUE(encoder);
  auto camera_key = encoder->encode(cs::testing::camera_picture(640, 480, 0));
  ASSERT_TRUE(camera_key && !camera_key->empty());
  auto screen_sender = cs::VideoStreamSender::create(1280, 960, 30);
  ASSERT_TRUE(screen_sender);
  auto offered =
      screen_sender->offer_frame(cs::testing::screen_picture(1280, 960, 0), Clock::now());
  auto* screen_key = std::get_if<cs::EncodedPayload>(&offered);
  ASSERT_TRUE(screen_key);

  struct Case {
    const char* name;
    MediaKind kind;
    std::vector<std::uint8_t> payload;
  };
  auto truncated = [](std::vector<std::uint8_t> v) {
    v.resize(v.size() / 2);
    return v;
  };
  auto corrupted = [](std::vector<std::uint8_t> v) {
    for (std::size_t i = 8; i < v.size(); i += 7) v[i] ^= 0x5a;
    return v;
  };
  const std::vector<Case> cases = {
      {"empty camera", MediaKind::Camera, {}},
      {"noise as camera", MediaKind::Camera, std::vector<std::uint8_t>(5000, 0xa7)},
      {"truncated camera keyframe", MediaKind::Camera, truncated(*camera_key)},
      {"corrupted camera keyframe", MediaKind::Camera, corrupted(*camera_key)},
      {"oversized camera", MediaKind::Camera, std::vector<std::uint8_t>(2 * 1024 * 1024 + 1, 0)},
      {"empty screen", MediaKind::ScreenShare, {}},
      {"noise as screen", MediaKind::ScreenShare, std::vector<std::uint8_t>(5000, 0x3c)},
      {"truncated screen keyframe", MediaKind::ScreenShare, truncated(screen_key->bytes)},
      {"corrupted screen keyframe", MediaKind::ScreenShare, corrupted(screen_key->bytes)},
      {"camera payload as screen", MediaKind::ScreenShare, *camera_key},
      {"screen payload as camera", MediaKind::Camera, screen_key->bytes},
  };
  media::LoopbackTransport transport;
  CallVideo::Options options;
  options.synchronous = true;
  CallVideo video(transport, nullptr, options);
  RecordingSender sender;
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("u_") + c.name;
    video.receive({source, c.payload, {}, sequence++, c.kind});
    video.pump_camera(false, sender);
    EXPECT_EQ(video.picture(source, c.kind), nullptr);
    EXPECT_EQ(video.pictures_decoded(source, c.kind), 0u);
  }
  EXPECT_GE(video.stats().payloads_refused, cases.size() - 1);  // an empty unit may be "nothing"

  // After garbage, the same participant's keyframes are shown.
  video.receive({"u_noise as camera", *camera_key, {}, sequence++, MediaKind::Camera});
  video.receive({"u_noise as screen", screen_key->bytes, {}, sequence++, MediaKind::ScreenShare});
  video.pump_camera(false, sender);
  auto camera = video.picture("u_noise as camera", MediaKind::Camera);
  auto screen = video.picture("u_noise as screen", MediaKind::ScreenShare);
  ASSERT_TRUE(camera && screen);
  EXPECT_EQ(camera->width, 640);
  EXPECT_EQ(screen->width, 1280);
  EXPECT_EQ(screen->height, 960);
  EXPECT_GT(cs::testing::psnr(camera->rgba, cs::testing::camera_picture(640, 480, 0)), 30.0);
}

// ---- Screen sharing through the desktop's portal.

class CallScreenShareTest : public desktop::PrivateDesktopTest {
 protected:
  void SetUp() override {
    PrivateDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ana_ = h_.add_video_member("u_ana", call_video(true)).value();
    ben_ = h_.add_video_member("u_ben", call_video()).value();
    // Cameras off: the screen is what is tested here.
    for (CallMember* m : {ana_, ben_}) {
      m->session().toggle_audio_only();
      m->session().join_call(kVoice);
    }
    h_.sync_documents();
  }

  bool screen_share_dispatched(bool sharing) const {
    for (const auto& a : ana_->host().dispatched()) {
      if (auto* s = std::get_if<actions::SetScreenShare>(&a); s && s->sharing == sharing) {
        return true;
      }
    }
    return false;
  }

  CallHarness h_;
  CallMember* ana_ = nullptr;
  CallMember* ben_ = nullptr;
};

TEST_F(CallScreenShareTest, SharedScreenIsDecodedByTheOtherMemberAndStopsCleanly) {
  auto portal = start_portal({"ok", std::to_string(*node_)});
  ana_->session().share_screen();
  EXPECT_FALSE(ana_->session().state().sharing) << "the desktop has not answered yet";
  ana_->session().share_screen();  // pressed again while the dialog is open: no second request
  ASSERT_TRUE(run_frames(
      h_, [&] { return holds_picture(ben_, ana_, MediaKind::ScreenShare); }, 20s))
      << "no screen picture; Ana: " << to_json(ana_->session().stats()) << "\n"
      << desktop::read_all(root_ / "portal.log");
  EXPECT_EQ(desktop::read_all(root_ / "portal.log").find("call Start"),
            desktop::read_all(root_ / "portal.log").rfind("call Start"));

  EXPECT_TRUE(ana_->session().state().sharing);
  EXPECT_TRUE(screen_share_dispatched(true));
  EXPECT_EQ(ben_->session().presenter(), "u_ana");
  auto picture = ben_->video().picture("u_ana", MediaKind::ScreenShare);
  EXPECT_EQ(picture->width, 1280);
  EXPECT_EQ(picture->height, 960);
  const CallStats stats = ana_->session().stats();
  EXPECT_TRUE(stats.video.screen_on);
  EXPECT_GT(stats.video.screen_encoded, 0u);
  EXPECT_GT(stats.video.screen_sent, 0u);
  EXPECT_EQ(stats.video.camera_encoded, 0u) << "audio only";
  EXPECT_GT(ben_->session().stats().peers.at(0).screen_pictures, 0u);

  // The share control again: sharing ends at once and the desktop's session is closed.
  ana_->session().share_screen();
  EXPECT_FALSE(ana_->session().state().sharing);
  EXPECT_FALSE(video_of(ana_).screen_running());
  EXPECT_TRUE(screen_share_dispatched(false));
  EXPECT_TRUE(desktop::wait_for(
      [] {
        return desktop::read_all(root_ / "portal.log").find("call Close") != std::string::npos;
      },
      5s));
  EXPECT_EQ(ana_->session().status(), std::nullopt);
}

TEST_F(CallScreenShareTest, RefusedOrUnansweredRequestSharesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"error", "screen capture: screen capture refused: Screencast failed"},
      {"close", "screen capture: the screen-capture request closed without an answer"},
  };
  for (const auto& [mode, error] : cases) {
    SCOPED_TRACE(mode);
    auto portal = start_portal({mode});
    ana_->session().share_screen();
    ASSERT_TRUE(run_frames(
        h_, [&] { return ana_->session().stats().last_error == error; }, 15s))
        << ana_->session().stats().last_error.value_or("no error");
    EXPECT_EQ(ana_->session().stats().last_error, error);
    EXPECT_FALSE(ana_->session().state().sharing);
    EXPECT_FALSE(video_of(ana_).screen_running());
    EXPECT_FALSE(screen_share_dispatched(true));
    // A new request can be made after the answer.
    ana_->host().clear_dispatched();
  }
}

}  // namespace
}  // namespace chat::calls
