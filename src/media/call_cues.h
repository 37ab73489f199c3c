// CallCues: the short tones that mark joining (523 Hz) and leaving (784 Hz) a call. Each tone is
// its own pipeline, which stops by itself after eight buffers; reap() releases the ones that
// have played out or failed, so call it once per frame. A tone's pipeline is built off the UI
// thread and starts playing there; reap() also takes in the built ones. At most kMaxCues play (or
// are being built) at once: a new one stops the oldest. UI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "media/gst/off_thread.h"
#include "media/gst/pipeline.h"

namespace chat::media {

enum class CallCue { Join, Leave };

inline constexpr int kJoinCueHz = 523;
inline constexpr int kLeaveCueHz = 784;
inline constexpr std::size_t kMaxCues = 4;

std::string cue_description(CallCue cue);

class CallCues {
 public:
  // `jobs` counts the cue pipelines' state changes for the owner.
  explicit CallCues(std::shared_ptr<gst::StateJobs> jobs = nullptr) : jobs_(std::move(jobs)) {}

  // Starts the tone; false when GStreamer or its pipeline cannot be set up.
  bool play(CallCue cue);
  void reap();
  // Tones playing or still being built.
  std::size_t playing() const { return cues_.size() + starting_.size(); }

 private:
  std::shared_ptr<gst::StateJobs> jobs_;
  std::deque<gst::OffThread<gst::Pipeline>> starting_;
  std::deque<gst::Pipeline> cues_;
};

}  // namespace chat::media
