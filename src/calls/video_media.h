// CallVideo: the call's camera and screen on GStreamer capture pipelines and the video-stream
// library's coders, and every remote participant's latest camera and screen picture.
//
// Each frame the UI thread takes the newest captured picture and hands it to a coding lane; the
// lane's finished payloads are collected by a later pump and then, in this order, shown in the
// self-view (camera only) and handed to the session's send_media. Received payloads go to one
// decoding lane per call, in arrival order per participant; the pictures it completes become
// the participants' latest pictures at the next pump. So the UI thread only moves references,
// and a slow lane drops pictures (only the newest waits) instead of building a backlog.
// UI thread only, except where a lane is named.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "calls/call_media.h"
#include "calls/video_lane.h"
#include "media/media_transport.h"
#include "media/video_capture.h"
#include "media/waker.h"
#include "platform/base/unique_fd.h"

namespace chat::calls {

// A stream the desktop granted: its PipeWire node, the portal's PipeWire remote when it gave
// one, and whatever keeps the desktop's capture session open (dropped when sharing ends).
struct ScreenGrant {
  std::uint32_t node = 0;
  zarn::UniqueFd pipewire_fd;
  std::shared_ptr<void> session;
  // True once the desktop ended the session from its own controls; may be empty.
  std::function<bool()> session_closed;
};
struct ScreenRefused {
  std::string error;
};
struct ScreenClosed {};
using ScreenPortalAnswer = std::variant<ScreenGrant, ScreenRefused, ScreenClosed>;

// The desktop's screen-capture service, asked at most once at a time.
class ScreenPortal {
 public:
  virtual ~ScreenPortal() = default;
  // Starts a request (monitors, windows and the pointer); false when none can be made.
  virtual bool request() = 0;
  // The answer, once, without waiting; nothing while the desktop has not answered.
  virtual std::optional<ScreenPortalAnswer> poll() = 0;
};

class CallVideo final : public VideoMedia {
 public:
  struct Options {
    std::string camera_description =
        media::camera_description(media::kCameraWidth, media::kCameraHeight);
    // The screen pipeline for a granted node and the portal's remote (-1: none).
    std::function<std::string(std::uint32_t node, int pipewire_fd)> screen_description =
        [](std::uint32_t node, int fd) {
          return media::screen_description(node, fd, media::kScreenWidth, media::kScreenHeight);
        };
    // Gets every encoded camera payload before it is sent (the self-view player's decoder).
    std::function<void(std::span<const std::uint8_t>)> self_view;
    // Rung from a lane or a streaming thread when there is video work for the UI thread.
    std::shared_ptr<media::Waker> wake;
    // Run the coders inside the pump instead of on lanes.
    bool synchronous = false;
  };

  // The transport must outlive this object; `portal` may be null (no screen sharing).
  CallVideo(media::MediaTransport& transport, std::unique_ptr<ScreenPortal> portal,
            Options options);
  ~CallVideo() override;
  CallVideo(const CallVideo&) = delete;
  CallVideo& operator=(const CallVideo&) = delete;

  bool request_screen_capture() override;
  std::optional<ScreenCaptureAnswer> poll_screen_capture() override;
  void start_screen_share(std::uint32_t node) override;
  void stop_screen_share() override;
  void pump_camera(bool wanted, MediaSender& sender) override;
  std::optional<std::string> pump_screen(MediaSender& sender) override;
  void receive(const media::MediaFrame& frame) override;
  void drop_camera() override;
  void drop_all() override;
  std::uint64_t pictures_decoded(const std::string& source, media::MediaKind kind) const override;
  void request_keyframes() override;
  VideoStats stats() const override;
  std::shared_ptr<const VideoPicture> picture(const std::string& source,
                                              media::MediaKind kind) const override;

  bool camera_running() const { return camera_ != nullptr; }
  bool screen_running() const { return screen_ != nullptr; }
  // Tests and benchmarks: waits until the lanes have finished what they were given.
  void wait_lanes_idle() const;
  // Benchmarks: when a camera or screen payload left (taken from the capture's sink at
  // `captured_at`), and when a lane completed a remote picture from the payload stamped
  // `timestamp`. Both run on the UI thread, inside the pumps.
  struct SentTrace {
    media::MediaKind kind = media::MediaKind::Camera;
    media::MediaDuration timestamp;
    std::chrono::steady_clock::time_point captured_at;
  };
  struct PictureTrace {
    std::string source;
    media::MediaKind kind = media::MediaKind::Camera;
    media::MediaDuration timestamp;
    std::chrono::steady_clock::time_point decoded_at;
  };
  void set_trace(std::function<void(const SentTrace&)> sent,
                 std::function<void(const PictureTrace&)> picture) {
    sent_trace_ = std::move(sent);
    picture_trace_ = std::move(picture);
  }

  // Shared with the lanes; defined in the .cpp.
  struct CameraCoder;
  struct ScreenCoder;
  struct Participant;

 private:
  void collect_camera(MediaSender& sender);
  std::optional<std::string> collect_screen(MediaSender& sender);
  void collect_pictures();
  void ring() const;

  media::MediaTransport& transport_;
  std::unique_ptr<ScreenPortal> portal_;
  Options options_;
  bool request_pending_ = false;
  std::optional<ScreenGrant> grant_;  // answered, not yet started

  std::optional<media::VideoCapture> camera_capture_;
  std::shared_ptr<CameraCoder> camera_;
  std::optional<media::VideoCapture> screen_capture_;
  std::shared_ptr<ScreenCoder> screen_;
  std::optional<ScreenGrant> screen_grant_;  // the desktop session behind the screen pipeline

  std::map<std::string, std::shared_ptr<Participant>, std::less<>> participants_;
  std::function<void(const SentTrace&)> sent_trace_;
  std::function<void(const PictureTrace&)> picture_trace_;
  std::optional<std::string> start_failure_;  // the screen could not start; ends sharing

  VideoStats stats_;
  // Declared last: dropped first, so no job outlives what it uses.
  std::unique_ptr<VideoLane> camera_lane_;
  std::unique_ptr<VideoLane> screen_lane_;
  std::unique_ptr<VideoLane> decode_lane_;
};

}  // namespace chat::calls
