/*
 * Counts the buffers crossing a pad through a buffer probe that bumps a shared atomic counter.
 */
#include "media/gst/buffer_counter.h"

namespace chat::media::gst {
namespace {

using Count = std::shared_ptr<std::atomic<std::uint64_t>>;

GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<Count*>(data))->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

void delete_count(gpointer data) {
  delete static_cast<Count*>(data);
}

}  // namespace

BufferCounter::BufferCounter(GstPad* pad) : count_(std::make_shared<std::atomic<std::uint64_t>>()) {
  // The probe gets its own heap copy of the shared count, freed by delete_count when the probe
  // goes, so either side may outlive the other.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &on_buffer, new Count(count_), &delete_count);
}

}  // namespace chat::media::gst
