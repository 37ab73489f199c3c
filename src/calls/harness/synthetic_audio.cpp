#include "calls/harness/synthetic_audio.h"

#include <algorithm>

namespace chat::calls::harness {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMaxWaiting = 8;  // what the capture's app sink keeps

class SyntheticCapture final : public AudioCaptureStream {
 public:
  SyntheticCapture(std::size_t bytes, SyntheticAudioCounters& counters)
      : bytes_(bytes), counters_(counters) {}

  std::vector<std::vector<std::uint8_t>> pull_packets() override {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) / 20;
    // Like a sink that drops the oldest when full: a stalled caller loses audio.
    if (due - produced_ > kMaxWaiting) produced_ = due - kMaxWaiting;
    std::vector<std::vector<std::uint8_t>> out;
    for (; produced_ < due; ++produced_) {
      std::vector<std::uint8_t> packet(bytes_, static_cast<std::uint8_t>(produced_));
      packet[0] = 0xf8;  // CELT fullband, 20 ms, one frame
      out.push_back(std::move(packet));
      ++counters_.packets_captured;
    }
    return out;
  }

 private:
  std::size_t bytes_;
  SyntheticAudioCounters& counters_;
  Clock::time_point start_ = Clock::now();
  std::uint64_t produced_ = 0;
};

class SyntheticPlayback final : public AudioPlaybackStream {
 public:
  explicit SyntheticPlayback(SyntheticAudioCounters& counters) : counters_(counters) {}
  void push_packet(std::span<const std::uint8_t> packet) override {
    if (packet.empty()) return;
    clock_ += 20;
    ++counters_.packets_played;
  }
  std::uint64_t clock_ms() const override { return clock_; }
  std::uint64_t decoded_until_ms() const override { return clock_; }
  std::uint64_t buffers_decoded() const override { return clock_ / 20; }
  bool failed() const override { return false; }

 private:
  SyntheticAudioCounters& counters_;
  std::uint64_t clock_ = 0;
};

}  // namespace

std::unique_ptr<AudioCaptureStream> SyntheticAudio::start_capture() {
  ++counters_.captures_started;
  return std::make_unique<SyntheticCapture>(packet_bytes_, counters_);
}

std::unique_ptr<AudioPlaybackStream> SyntheticAudio::start_playback() {
  return std::make_unique<SyntheticPlayback>(counters_);
}

}  // namespace chat::calls::harness
