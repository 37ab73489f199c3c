// Microphone capture: the capture pipeline, which encodes the default input as 20 ms Opus
// packets at 48 kHz mono, and the packets pulled from its app sink. Without an input device
// GStreamer's automatic source records silence, so capture works wherever GStreamer does.
// UI thread only; the pipeline itself runs on GStreamer's threads, and the sink keeps at most 8
// packets (dropping the oldest), so a late UI loses audio instead of queueing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/gst/pipeline.h"

namespace chat::media {

inline constexpr const char* kCaptureDescription =
    "autoaudiosrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! "
    "appsink name=sink sync=false max-buffers=8 drop=true";

class AudioCapture {
 public:
  AudioCapture(AudioCapture&&) noexcept = default;
  AudioCapture& operator=(AudioCapture&&) noexcept = default;

  // Packets the sink has received so far, pulled or not.
  std::uint64_t queued_total() const { return ready_->queued.load(std::memory_order_relaxed); }
  // Samples pulled so far: as packets, or skipped for holding no readable bytes.
  std::uint64_t pulled() const { return pulled_; }
  std::uint64_t skipped() const { return skipped_; }
  gst::Pipeline::Status status() const { return pipeline_.status(); }
  const gst::Pipeline& pipeline() const { return pipeline_; }

 private:
  // Shared with the sink's streaming thread.
  struct Ready {
    std::atomic<std::uint64_t> queued{0};
    std::atomic<bool> armed{false};
    std::function<void()> wake;
  };

  friend std::optional<AudioCapture> start_capture(std::function<void()> packet_ready,
                                                   std::shared_ptr<gst::StateJobs> jobs);
  friend std::vector<std::vector<std::uint8_t>> pull_packets(AudioCapture& capture);
  AudioCapture(gst::Pipeline pipeline, gst::AppSink sink, std::shared_ptr<Ready> ready)
      : pipeline_(std::move(pipeline)), sink_(std::move(sink)), ready_(std::move(ready)) {}

  gst::Pipeline pipeline_;
  gst::AppSink sink_;
  std::shared_ptr<Ready> ready_;
  std::uint64_t pulled_ = 0;
  std::uint64_t skipped_ = 0;
};

// Builds the capture pipeline and sets it playing; nothing when GStreamer or the pipeline cannot
// be set up. `packet_ready`, when given, runs on a streaming thread for the first packet that
// reaches the sink after pull_packets emptied it: the wake-up for a UI loop that sleeps. It must
// be quick and must not block. `jobs` counts the pipeline's state changes for its owner.
std::optional<AudioCapture> start_capture(std::function<void()> packet_ready = {},
                                          std::shared_ptr<gst::StateJobs> jobs = nullptr);

// Every packet ready now, oldest first, without waiting. Samples without readable bytes are
// skipped.
std::vector<std::vector<std::uint8_t>> pull_packets(AudioCapture& capture);

}  // namespace chat::media
