/*
 * Builds the camera and screen pipeline descriptions and starts a pipeline from one of them. It
 * then turns the newest sample in the pipeline's app sink into a CapturedFrame that keeps the
 * sample's buffer mapped for reading. A frame owns that mapping until release, which every move
 * and the destructor go through, so each buffer is unmapped once. pull_latest_frame keeps the
 * capture's counts of pulled, superseded and malformed samples.
 */
#include "media/video_capture.h"

#include "media/gst/init.h"

namespace chat::media {

std::string camera_description(int width, int height) {
  return "autovideosrc ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" +
         std::to_string(width) + ",height=" + std::to_string(height) +
         " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

std::string screen_description(std::uint32_t node, int pipewire_fd, int width, int height) {
  std::string source = "pipewiresrc ";
  if (pipewire_fd >= 0) source += "fd=" + std::to_string(pipewire_fd) + " ";
  return source + "path=" + std::to_string(node) +
         " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) +
         " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

CapturedFrame::CapturedFrame(CapturedFrame&& o) noexcept
    : sample_(std::move(o.sample_)), map_(o.map_), width_(o.width_), height_(o.height_) {
  // Clearing the source's map leaves its destructor nothing to unmap, because release unmaps only
  // when memory is set.
  o.map_ = GstMapInfo{};
}

CapturedFrame& CapturedFrame::operator=(CapturedFrame&& o) noexcept {
  if (this != &o) {
    // This frame's own buffer is unmapped before it takes over the other's.
    release();
    sample_ = std::move(o.sample_);
    map_ = o.map_;
    o.map_ = GstMapInfo{};
    width_ = o.width_;
    height_ = o.height_;
  }
  return *this;
}

CapturedFrame::~CapturedFrame() {
  release();
}

void CapturedFrame::release() {
  if (sample_ && map_.memory != nullptr) {
    gst_buffer_unmap(gst_sample_get_buffer(sample_.get()), &map_);
  }
  map_ = GstMapInfo{};
  sample_.reset();
}

std::optional<CapturedFrame> make_captured_frame(gst::SamplePtr sample, int width, int height) {
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
  // The cast comes before multiplying so the int product cannot overflow; a 640 by 480 camera
  // frame must hold 1,228,800 bytes.
  const std::size_t expected = static_cast<std::size_t>(width) * height * 4;
  if (map.size != expected) {
    // The mapping is undone here because no frame will own it, and the sample is released when it
    // leaves scope.
    gst_buffer_unmap(buffer, &map);
    return std::nullopt;
  }
  return CapturedFrame(std::move(sample), map, width, height);
}

std::optional<VideoCapture> start_video_capture(const std::string& description, int width,
                                                int height, std::shared_ptr<Waker> frame_ready,
                                                std::shared_ptr<gst::StateJobs> jobs) {
  if (width <= 0 || height <= 0 || !gst::initialize()) return std::nullopt;
  auto pipeline = gst::Pipeline::parse(description, std::move(jobs));
  if (!pipeline) return std::nullopt;
  auto sink = pipeline->app_sink("sink");
  if (!sink) return std::nullopt;
  if (frame_ready) sink->on_sample([frame_ready] { (*frame_ready)(); });
  pipeline->play();
  return VideoCapture(std::move(pipeline).value(), std::move(sink).value(), width, height);
}

std::optional<CapturedFrame> pull_latest_frame(VideoCapture& capture) {
  gst::SamplePtr newest = capture.sink_.try_pull();
  if (!newest) return std::nullopt;
  // Every older sample still queued is dropped in favour of the newest and counted as superseded.
  while (gst::SamplePtr next = capture.sink_.try_pull()) {
    newest = std::move(next);
    ++capture.superseded_;
  }
  auto frame = make_captured_frame(std::move(newest), capture.width_, capture.height_);
  if (!frame) {
    // A newest sample of the wrong size yields nothing, even though the older ones were already
    // discarded.
    ++capture.malformed_;
    return std::nullopt;
  }
  ++capture.pulled_;
  return frame;
}

}  // namespace chat::media
