/*
 * Plays the join and leave tones, each through its own small pipeline. play() first reaps finished
 * tones, then makes room when kMaxCues are in flight, then starts an off-thread build that parses
 * the tone's pipeline and asks it to play. reap() moves finished builds into cues_ in request
 * order and drops any tone whose pipeline has ended or failed.
 */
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
  // When the cap is reached, the oldest playing tone is stopped first. Only when no tone is
  // playing yet does the oldest unfinished build go, and its result is then abandoned.
  if (playing() >= kMaxCues) {
    if (!cues_.empty()) {
      cues_.pop_front();
    } else {
      starting_.pop_front();
    }
  }
  starting_.emplace_back(
      [description = cue_description(cue), jobs = jobs_]() -> std::optional<gst::Pipeline> {
        auto pipeline = gst::Pipeline::parse(description, jobs);
        if (!pipeline) return std::nullopt;
        pipeline->play();
        return std::move(pipeline).value();
      },
      jobs_);
  return true;
}

void CallCues::reap() {
  // Built tones join the playing ones in the order they were asked for.
  while (!starting_.empty()) {
    auto built = starting_.front().take();
    // Stops at the first build still running, so later finished builds wait behind it and order is
    // kept.
    if (!built) break;
    starting_.pop_front();
    // A failed build (an empty inner optional) is popped but never played.
    if (*built) cues_.push_back(std::move(**built));
  }
  std::erase_if(cues_, [](const gst::Pipeline& cue) {
    const auto status = cue.status();
    return status.ended || status.error;
  });
}

}  // namespace chat::media
