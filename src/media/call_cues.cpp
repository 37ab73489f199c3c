#include "media/call_cues.h"

#include <algorithm>

#include "media/gst/init.h"

namespace chat::media {

std::string cue_description(CallCue cue) {
  const int hz = cue == CallCue::Join ? kJoinCueHz : kLeaveCueHz;
  return "audiotestsrc num-buffers=8 freq=" + std::to_string(hz) +
         " volume=0.3 ! audioconvert ! autoaudiosink";
}

bool CallCues::play(CallCue cue) {
  reap();
  if (!gst::initialize()) return false;
  auto pipeline = gst::Pipeline::parse(cue_description(cue), jobs_);
  if (!pipeline) return false;
  if (cues_.size() >= kMaxCues) cues_.pop_front();
  pipeline->play();
  cues_.push_back(std::move(pipeline).value());
  return true;
}

void CallCues::reap() {
  std::erase_if(cues_, [](const gst::Pipeline& cue) {
    const auto status = cue.status();
    return status.ended || status.error;
  });
}

}  // namespace chat::media
