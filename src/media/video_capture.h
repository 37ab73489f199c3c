// Video capture: the camera and screen pipelines, each ending in an app sink "sink" that keeps at
// most two tightly packed RGBA pictures (dropping the oldest), and the newest picture pulled from
// it. A pulled picture holds the GStreamer sample it came from, mapped, so taking it copies
// nothing and it may be handed to another thread for encoding. Start and pull are for the UI
// thread and never wait; the pipelines run on GStreamer's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "media/gst/pipeline.h"
#include "media/waker.h"

namespace chat::media {

inline constexpr int kCameraWidth = 640;
inline constexpr int kCameraHeight = 480;
inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 960;
inline constexpr int kVideoFps = 30;

std::string camera_description(int width, int height);
// `pipewire_fd` is the desktop portal's PipeWire remote (-1: the session's default daemon); a
// node handed out by the portal is reachable only through it when running sandboxed.
std::string screen_description(std::uint32_t node, int pipewire_fd, int width, int height);

// One RGBA picture of the size the capture was built for, rows tightly packed. Movable; any
// thread may read and drop it.
class CapturedFrame {
 public:
  CapturedFrame(CapturedFrame&&) noexcept;
  CapturedFrame& operator=(CapturedFrame&&) noexcept;
  ~CapturedFrame();

  std::span<const std::uint8_t> rgba() const { return {map_.data, map_.size}; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend std::optional<CapturedFrame> make_captured_frame(gst::SamplePtr, int, int);
  CapturedFrame(gst::SamplePtr sample, GstMapInfo map, int width, int height)
      : sample_(std::move(sample)), map_(map), width_(width), height_(height) {}
  void release();

  gst::SamplePtr sample_;
  GstMapInfo map_{};
  int width_ = 0;
  int height_ = 0;
};

class VideoCapture {
 public:
  VideoCapture(VideoCapture&&) noexcept = default;
  VideoCapture& operator=(VideoCapture&&) noexcept = default;

  int width() const { return width_; }
  int height() const { return height_; }
  // Pictures pulled, and samples thrown away: older ones behind a newer, and wrongly sized ones.
  std::uint64_t pulled() const { return pulled_; }
  std::uint64_t superseded() const { return superseded_; }
  std::uint64_t malformed() const { return malformed_; }
  gst::Pipeline::Status status() const { return pipeline_.status(); }

 private:
  friend std::optional<VideoCapture> start_video_capture(const std::string&, int, int,
                                                         std::shared_ptr<Waker>,
                                                         std::shared_ptr<gst::StateJobs>);
  friend std::optional<CapturedFrame> pull_latest_frame(VideoCapture& capture);
  VideoCapture(gst::Pipeline pipeline, gst::AppSink sink, int width, int height)
      : pipeline_(std::move(pipeline)), sink_(std::move(sink)), width_(width), height_(height) {}

  gst::Pipeline pipeline_;
  gst::AppSink sink_;
  int width_;
  int height_;
  std::uint64_t pulled_ = 0;
  std::uint64_t superseded_ = 0;
  std::uint64_t malformed_ = 0;
};

// Initialises GStreamer, parses `description`, requires a pipeline with an app sink "sink" and
// sets it playing. Nothing on any failure (what was built is released). `frame_ready`, when
// given, is rung from a streaming thread for every picture that reaches the sink.
std::optional<VideoCapture> start_video_capture(const std::string& description, int width,
                                                int height,
                                                std::shared_ptr<Waker> frame_ready = nullptr,
                                                std::shared_ptr<gst::StateJobs> jobs = nullptr);

// The newest picture ready now, without waiting; earlier ready ones are discarded. Nothing when
// none was ready, or when the newest did not hold width * height * 4 bytes.
std::optional<CapturedFrame> pull_latest_frame(VideoCapture& capture);

}  // namespace chat::media
