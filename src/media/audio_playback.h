// Call audio playback: a live pipeline that decodes one remote speaker's Opus packets and plays
// them on the default output. Each pushed packet takes the next 20 ms of the playback clock, so
// packets play in arrival order and a late one plays late rather than being buffered ahead.
// Without an output device GStreamer's automatic sink discards the audio in real time, so
// playback works wherever GStreamer does. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/gst/buffer_counter.h"
#include "media/gst/pipeline.h"

namespace chat::media {

inline constexpr const char* kPlaybackDescription =
    "appsrc name=src is-live=true format=time ! opusdec ! audioconvert ! audioresample ! "
    "autoaudiosink";
inline constexpr std::uint64_t kPacketMillis = 20;
// Packets waiting in the source beyond this (a second of audio) mean the pipeline has stalled;
// later ones are refused instead of piling up.
inline constexpr std::uint64_t kMaxPlaybackBacklog = 50;

enum class PushResult {
  Pushed,
  Empty,      // ignored; the clock does not move
  Malformed,  // not an Opus packet: never reaches the decoder; the clock does not move
  Backlog,    // the pipeline is not keeping up; the clock does not move
  Refused,    // the source is stopping or has ended
};

class AudioPlayback {
 public:
  AudioPlayback(AudioPlayback&&) noexcept = default;
  AudioPlayback& operator=(AudioPlayback&&) noexcept = default;

  // Milliseconds of audio pushed so far: the next packet's presentation time.
  std::uint64_t clock_ms() const { return clock_ms_; }
  // Decoded buffers that have reached the audio sink.
  std::uint64_t decoded_buffers() const { return decoded_.count(); }
  // Buffers the output element has rendered, when it has started and reports them.
  std::optional<std::uint64_t> played_buffers() const;
  gst::Pipeline::Status status() const { return pipeline_.status(); }
  const gst::Pipeline& pipeline() const { return pipeline_; }

 private:
  friend std::optional<AudioPlayback> start_playback(std::shared_ptr<gst::StateJobs> jobs);
  friend PushResult push_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet);
  AudioPlayback(gst::Pipeline pipeline, gst::AppSrc src, gst::ElementPtr sink,
                gst::BufferCounter decoded)
      : pipeline_(std::move(pipeline)),
        src_(std::move(src)),
        sink_(std::move(sink)),
        decoded_(std::move(decoded)) {}

  gst::Pipeline pipeline_;
  gst::AppSrc src_;
  gst::ElementPtr sink_;
  gst::BufferCounter decoded_;
  std::uint64_t clock_ms_ = 0;
};

// Builds the playback pipeline (app source "src" with Opus caps, 48 kHz mono, time format) and
// sets it playing; nothing when GStreamer or the pipeline cannot be set up. The clock starts at 0.
// `jobs` counts the pipeline's state changes for its owner.
std::optional<AudioPlayback> start_playback(std::shared_ptr<gst::StateJobs> jobs = nullptr);

// Pushes a copy of `packet` at the clock's time, 20 ms long, and advances the clock by 20 ms.
PushResult push_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet);

}  // namespace chat::media
