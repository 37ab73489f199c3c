#include "calls/gst/gst_audio_media.h"

#include <optional>

#include "media/audio_capture.h"
#include "media/audio_playback.h"
#include "media/gst/init.h"

namespace chat::calls {

namespace {

class GstCapture final : public AudioCaptureStream {
 public:
  explicit GstCapture(media::AudioCapture capture) : capture_(std::move(capture)) {}
  std::vector<std::vector<std::uint8_t>> pull_packets() override {
    return media::pull_packets(capture_);
  }

 private:
  media::AudioCapture capture_;
};

class GstPlayback final : public AudioPlaybackStream {
 public:
  explicit GstPlayback(media::AudioPlayback playback) : playback_(std::move(playback)) {}
  void push_packet(std::span<const std::uint8_t> packet) override {
    (void)media::push_packet(playback_, packet);
  }
  std::uint64_t clock_ms() const override { return playback_.clock_ms(); }
  // The decoder puts out one buffer per packet, in push order.
  std::uint64_t decoded_until_ms() const override {
    return playback_.decoded_buffers() * media::kPacketMillis;
  }
  std::uint64_t buffers_decoded() const override { return playback_.decoded_buffers(); }
  bool failed() const override { return playback_.status().error.has_value(); }

 private:
  media::AudioPlayback playback_;
};

}  // namespace

GstAudioMedia::GstAudioMedia() : call_sounds_enabled_(media::gst::initialize().has_value()) {}

std::unique_ptr<AudioCaptureStream> GstAudioMedia::start_capture() {
  auto capture = media::start_capture();
  if (!capture) return nullptr;
  return std::make_unique<GstCapture>(std::move(*capture));
}

std::unique_ptr<AudioPlaybackStream> GstAudioMedia::start_playback() {
  auto playback = media::start_playback();
  if (!playback) return nullptr;
  return std::make_unique<GstPlayback>(std::move(*playback));
}

void GstAudioMedia::play_cue(CallCue cue) {
  cues_.reap();
  if (!call_sounds_enabled_) return;
  (void)cues_.play(cue == CallCue::Join ? media::CallCue::Join : media::CallCue::Leave);
}

}  // namespace chat::calls
