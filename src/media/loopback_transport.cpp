/*
 * Keeps sent frames in memory and hands them back in batches of at most kMaxDrainFrames.
 */
#include "media/loopback_transport.h"

#include <utility>

namespace chat::media {

bool LoopbackTransport::send(const MediaFrame& frame) {
  if (!is_valid(frame) || queue_.size() >= kFrameQueueCapacity) return false;
  queue_.push_back(frame);
  // parked_ marks a drain that emptied the queue, so only the first send after it calls the waker.
  // A drain that leaves frames behind calls the waker again at once.
  if (std::exchange(parked_, false) && wake_) wake_();
  return true;
}

std::vector<MediaFrame> LoopbackTransport::drain() {
  std::vector<MediaFrame> out;
  const std::size_t n = std::min(queue_.size(), kMaxDrainFrames);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  parked_ = queue_.empty();
  if (!parked_ && wake_) wake_();
  return out;
}

}  // namespace chat::media
