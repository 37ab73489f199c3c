/*
 * Builds the per-speaker Opus playback pipeline and feeds it timestamped packets. start_playback
 * gives the source 48 kHz mono Opus caps in time format and hangs a buffer counter on the sink's
 * input pad before playing. push_packet validates each packet, applies the backlog limit and
 * stamps the packet with the running clock. played_buffers reads the rendered count from the base
 * sink that the automatic sink chose.
 */
#include "media/audio_playback.h"

#include <gst/base/gstbasesink.h>

#include "media/gst/init.h"
#include "media/opus_packet.h"

namespace chat::media {

std::optional<AudioPlayback> start_playback(std::shared_ptr<gst::StateJobs> jobs) {
  if (!gst::initialize()) return std::nullopt;
  auto pipeline = gst::Pipeline::parse(kPlaybackDescription, std::move(jobs));
  if (!pipeline) return std::nullopt;
  auto src = pipeline->app_src("src");
  auto sink = pipeline->sink();
  if (!src || !sink) return std::nullopt;
  gst::CapsPtr caps(gst_caps_new_simple("audio/x-opus", "rate", G_TYPE_INT, 48000, "channels",
                                        G_TYPE_INT, 1, "channel-mapping-family", G_TYPE_INT, 0,
                                        nullptr));
  src->set_caps(caps);
  src->set_time_format();
  gst::PadPtr pad(gst_element_get_static_pad(sink->get(), "sink"));
  if (!pad) return std::nullopt;
  gst::BufferCounter decoded(pad.get());
  pipeline->play();
  return AudioPlayback(std::move(pipeline).value(), std::move(src).value(), std::move(sink).value(),
                       std::move(decoded));
}

std::optional<std::uint64_t> AudioPlayback::played_buffers() const {
  // The automatic sink picks its output element when it starts; look inside it for that element.
  std::optional<std::uint64_t> rendered;
  GstElement* out = sink_.get();
  gst::ElementPtr inner;
  if (GST_IS_BIN(out)) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(out));
    GValue item = G_VALUE_INIT;
    // Stops at the first base sink found while iterating recursively. A resync or error result
    // also ends the loop with no element, which makes the result empty.
    while (!inner && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      if (GST_IS_BASE_SINK(element)) inner = gst::ref(element);
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    out = inner.get();
  }
  if (!out || !GST_IS_BASE_SINK(out)) return rendered;
  GstStructure* stats = nullptr;
  g_object_get(out, "stats", &stats, nullptr);
  guint64 value = 0;
  if (stats && gst_structure_get_uint64(stats, "rendered", &value)) rendered = value;
  if (stats) gst_structure_free(stats);
  return rendered;
}

PushResult push_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet) {
  if (packet.empty()) return PushResult::Empty;
  if (!parse_opus_packet(packet)) return PushResult::Malformed;
  if (playback.src_.queued_buffers() >= kMaxPlaybackBacklog) return PushResult::Backlog;
  gst::BufferPtr buffer(gst_buffer_new_memdup(packet.data(), packet.size()));
  // The timestamp comes from the clock before it advances: with clock_ms_ at 40 the packet plays
  // at 40 ms for 20 ms, and the next gets 60 ms. Empty, malformed and backlogged packets return
  // before this point, so they leave the clock alone.
  GST_BUFFER_PTS(buffer.get()) = playback.clock_ms_ * GST_MSECOND;
  GST_BUFFER_DURATION(buffer.get()) = kPacketMillis * GST_MSECOND;
  // The clock advances even when the push below is refused.
  playback.clock_ms_ += kPacketMillis;
  return playback.src_.push(std::move(buffer)) == GST_FLOW_OK ? PushResult::Pushed
                                                              : PushResult::Refused;
}

}  // namespace chat::media
