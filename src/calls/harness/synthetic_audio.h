// SyntheticAudio: call audio without GStreamer for the call harness. The capture yields one
// well-formed Opus-shaped packet per 20 ms of wall-clock time since it started (at most 8
// waiting, like the real app sink); every speaker's received packets are counted and "decoded"
// at once. The capture and reception rules are media::CallAudio's. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "calls/call_media.h"

namespace chat::calls::harness {

struct SyntheticAudioCounters {
  std::uint64_t captures_started = 0;
  std::uint64_t packets_captured = 0;
  std::uint64_t packets_played = 0;
  std::uint64_t cues = 0;
};

class SyntheticAudio final : public AudioMedia {
 public:
  explicit SyntheticAudio(std::size_t packet_bytes = 80) : packet_bytes_(packet_bytes) {}

  void capture(const media::LocalAudio& local, const SendPacket& send) override;
  std::optional<media::AudioDiscard> receive(std::string_view source,
                                             std::span<const std::uint8_t> payload,
                                             const media::LocalAudio& local) override;
  void drop_capture() override { capture_start_.reset(); }
  void stop() override;
  void play_cue(CallCue) override { ++counters_.cues; }
  bool capturing() const override { return capture_start_.has_value(); }
  std::size_t playbacks() const override { return decoded_.size(); }
  std::uint64_t decoded_from(std::string_view source) const override;
  std::uint64_t decoded() const override;

  const SyntheticAudioCounters& counters() const { return counters_; }

 private:
  std::size_t packet_bytes_;
  SyntheticAudioCounters counters_;
  std::optional<std::chrono::steady_clock::time_point> capture_start_;
  std::uint64_t produced_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> decoded_;
};

}  // namespace chat::calls::harness
