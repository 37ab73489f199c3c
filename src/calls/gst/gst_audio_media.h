// GstAudioMedia: the call session's audio on GStreamer: media::CallAudio with its microphone
// capture, one playback per remote speaker and the join and leave tones. Call sounds are on only
// when GStreamer could be initialised when this was built. UI thread only, except that the
// packet waker runs on a GStreamer thread.
#pragma once

#include <functional>

#include "calls/call_media.h"
#include "media/call_audio.h"

namespace chat::calls {

class GstAudioMedia final : public AudioMedia {
 public:
  GstAudioMedia() = default;

  bool call_sounds_enabled() const { return audio_.call_sounds_enabled(); }
  // Runs (quick, non-blocking) when a captured packet is ready, so a sleeping loop can send it
  // at once instead of at the next frame.
  void set_packet_waker(std::function<void()> wake) { audio_.set_packet_waker(std::move(wake)); }
  const media::CallAudio& call_audio() const { return audio_; }

  void capture(const media::LocalAudio& local, const SendPacket& send) override {
    audio_.capture(local, send);
  }
  std::optional<media::AudioDiscard> receive(std::string_view source,
                                             std::span<const std::uint8_t> payload,
                                             const media::LocalAudio& local) override {
    return audio_.receive(source, payload, local);
  }
  void drop_capture() override { audio_.drop_capture(); }
  void stop() override { audio_.stop(); }
  void play_cue(CallCue cue) override { audio_.play_cue(cue); }
  // A capture being built off the UI thread counts: it has not failed, it is on its way.
  bool capturing() const override {
    return audio_.capture_pipeline() != nullptr || audio_.capture_starting();
  }
  std::size_t playbacks() const override { return audio_.playbacks(); }
  std::uint64_t decoded_from(std::string_view source) const override {
    return audio_.decoded_from(source);
  }
  std::uint64_t decoded() const override { return audio_.stats().decoded; }

 private:
  media::CallAudio audio_;
};

}  // namespace chat::calls
