// GstAudioMedia: the call session's audio on the media library's GStreamer pipelines: the
// microphone capture, the one shared playback and the join and leave tones. Call sounds are on
// only when GStreamer could be initialised when this was built. UI thread only.
#pragma once

#include <memory>

#include "calls/call_media.h"
#include "media/call_cues.h"

namespace chat::calls {

class GstAudioMedia final : public AudioMedia {
 public:
  GstAudioMedia();

  bool call_sounds_enabled() const { return call_sounds_enabled_; }

  std::unique_ptr<AudioCaptureStream> start_capture() override;
  std::unique_ptr<AudioPlaybackStream> start_playback() override;
  void play_cue(CallCue cue) override;

 private:
  bool call_sounds_enabled_;
  media::CallCues cues_;
};

}  // namespace chat::calls
