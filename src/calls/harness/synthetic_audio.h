// SyntheticAudio: audio pipelines without GStreamer for the call harness. The capture yields one
// well-formed Opus-shaped packet per 20 ms of wall-clock time since it started (at most 8
// waiting, like the real app sink); the playback counts what it is given and "decodes" at once.
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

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

  std::unique_ptr<AudioCaptureStream> start_capture() override;
  std::unique_ptr<AudioPlaybackStream> start_playback() override;
  void play_cue(CallCue) override { ++counters_.cues; }

  const SyntheticAudioCounters& counters() const { return counters_; }

 private:
  std::size_t packet_bytes_;
  SyntheticAudioCounters counters_;
};

}  // namespace chat::calls::harness
