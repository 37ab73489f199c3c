/*
 * Starts the microphone pipeline and drains its app sink into byte vectors. The sink callback
 * counts each sample and wakes the UI only while the shared armed flag is set. pull_packets drains
 * the sink, arms the flag, then drains again, so the waker fires once for each emptied sink.
 */
#include "media/audio_capture.h"

#include "media/gst/init.h"

namespace chat::media {

std::optional<AudioCapture> start_capture(std::function<void()> packet_ready,
                                          std::shared_ptr<gst::StateJobs> jobs) {
  if (!gst::initialize()) return std::nullopt;
  auto pipeline = gst::Pipeline::parse(kCaptureDescription, std::move(jobs));
  if (!pipeline) return std::nullopt;
  auto sink = pipeline->app_sink("sink");
  if (!sink) return std::nullopt;
  auto ready = std::make_shared<AudioCapture::Ready>();
  ready->wake = std::move(packet_ready);
  sink->on_sample([ready] {
    ready->queued.fetch_add(1, std::memory_order_relaxed);
    // The exchange lets only the first sample after arming run the waker. Armed starts false, so
    // nothing wakes before the first pull_packets.
    if (ready->wake && ready->armed.exchange(false)) ready->wake();
  });
  pipeline->play();
  return AudioCapture(std::move(pipeline).value(), std::move(sink).value(), std::move(ready));
}

std::vector<std::vector<std::uint8_t>> pull_packets(AudioCapture& capture) {
  std::vector<std::vector<std::uint8_t>> packets;
  auto pull_all = [&] {
    while (gst::SamplePtr sample = capture.sink_.try_pull()) {
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      GstMapInfo map;
      // Unreadable samples count as skipped, which keeps pulled plus skipped comparable with
      // queued.
      if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        ++capture.skipped_;
        continue;
      }
      packets.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      ++capture.pulled_;
    }
  };
  pull_all();
  if (capture.ready_->wake) {
    // Armed only now that the sink is empty; a packet queued just before arming rang nobody,
    // so look once more.
    capture.ready_->armed.store(true);
    pull_all();
  }
  return packets;
}

}  // namespace chat::media
