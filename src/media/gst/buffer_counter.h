// BufferCounter: counts the buffers that pass a pad, as they pass, on the streaming thread. The
// count may be read from any thread; the probe lives as long as the pad.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace chat::media::gst {

class BufferCounter {
 public:
  explicit BufferCounter(GstPad* pad);
  std::uint64_t count() const { return count_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

}  // namespace chat::media::gst
