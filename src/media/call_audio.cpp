/*
 * Implements CallAudio's per-frame rules. capture adopts a capture built off the UI thread, pulls
 * its packets and sends them until send refuses. receive routes each payload to the source's
 * playback, which ensure_playback creates or replaces within the speaker limit. Dropping a
 * pipeline folds its live counters into stats_, and stats() adds the live pipelines on top, so
 * totals survive rebuilds.
 */
#include "media/call_audio.h"

#include <algorithm>
#include <limits>

#include "media/gst/init.h"

namespace chat::media {

std::string_view audio_discard_name(AudioDiscard reason) {
  switch (reason) {
    case AudioDiscard::Refused:
      return "refused";
    case AudioDiscard::Deafened:
      return "deafened";
    case AudioDiscard::Empty:
      return "empty";
    case AudioDiscard::Malformed:
      return "malformed";
    case AudioDiscard::NoPlayback:
      return "no_playback";
    case AudioDiscard::Backlog:
      return "backlog";
    case AudioDiscard::PushFailed:
      return "push_failed";
    case AudioDiscard::Crowded:
      return "crowded";
  }
  return "unknown";
}

MediaDuration microphone_timestamp(std::uint64_t counter) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping. For counter 51 the result is 1020 ms, giving 1 second and
  // 20,000,000 nanoseconds. Any counter above max/20 maps to the maximum.
  const std::uint64_t ms = counter > kMax / kPacketMillis ? kMax : counter * kPacketMillis;
  return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
}

CallAudio::CallAudio(const zarn::Result<void>& gstreamer, SpeakerLimits limits)
    : call_sounds_enabled_(gstreamer.has_value()), limits_(limits) {}

CallAudio::CallAudio() : CallAudio(gst::initialize()) {}

void CallAudio::capture(const LocalAudio& local, const SendPacket& send) {
  cues_.reap();
  // Mute, deafen or a missing write permission drop the capture and any pending build on every
  // frame, so its unpulled packets are counted.
  if (local.muted || local.deafened || !local.can_write) return drop_capture();
  if (capture_ && capture_->status().error) {
    ++stats_.capture_failures;
    return drop_capture();  // started again next frame
  }
  if (!capture_) {
    if (!capture_start_.pending()) {
      capture_start_ = gst::OffThread<AudioCapture>(
          [waker = waker_, jobs = jobs_] {
            auto capture = start_capture([waker] { (*waker)(); }, jobs);
            // The next capture step adopts it; wake a loop that sleeps until something happens.
            (*waker)();
            return capture;
          },
          jobs_);
    }
    auto built = capture_start_.take();
    if (!built) return;  // still starting
    // An empty result means start_capture failed; the failure is counted and a later frame tries
    // again.
    if (!*built) {
      ++stats_.capture_failures;
      return;
    }
    capture_ = std::move(*built);
    ++stats_.capture_starts;
  }
  auto packets = pull_packets(*capture_);
  stats_.captured += packets.size();
  // Once send refuses, this packet and every later one count as Refused. With 5 packets and a
  // refusal at index 2, 3 are discarded.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (!send(std::move(packets[i]))) {
      discard(AudioDiscard::Refused, packets.size() - i);
      return;
    }
    ++stats_.sent;
  }
}

std::optional<AudioDiscard> CallAudio::receive(std::string_view source,
                                               std::span<const std::uint8_t> payload,
                                               const LocalAudio& local) {
  const auto dropped = [this](AudioDiscard reason) {
    discard(reason);
    return std::optional(reason);
  };
  if (local.deafened) return dropped(AudioDiscard::Deafened);
  std::optional<AudioDiscard> why;
  AudioPlayback* playback = ensure_playback(source, why);
  if (!playback) return dropped(*why);
  switch (push_packet(*playback, payload)) {
    case PushResult::Pushed:
      ++stats_.pushed;
      return std::nullopt;
    case PushResult::Empty:
      return dropped(AudioDiscard::Empty);
    case PushResult::Malformed:
      return dropped(AudioDiscard::Malformed);
    case PushResult::Backlog:
      return dropped(AudioDiscard::Backlog);
    case PushResult::Refused:
      break;
  }
  return dropped(AudioDiscard::PushFailed);
}

AudioPlayback* CallAudio::ensure_playback(std::string_view source,
                                          std::optional<AudioDiscard>& why) {
  const auto now = Clock::now();
  auto it = speakers_.find(source);
  // A playback whose pipeline reports an error is dropped first, so this packet starts a fresh one
  // in its place.
  if (it != speakers_.end() && it->second.playback.status().error) {
    ++stats_.playback_failures;
    drop_playback(it);
    it = speakers_.end();
  }
  if (it == speakers_.end()) {
    // At the limit, the speaker with the oldest fed time is evicted only if it has been idle at
    // least limits_.idle. With the idlest fed 1.5 s ago under the 2 s default, the newcomer is
    // Crowded.
    if (speakers_.size() >= limits_.playbacks) {
      auto idlest = std::min_element(speakers_.begin(), speakers_.end(),
                                     [](auto& a, auto& b) { return a.second.fed < b.second.fed; });
      if (now - idlest->second.fed < limits_.idle) {
        why = AudioDiscard::Crowded;
        return nullptr;
      }
      drop_playback(idlest);
    }
    auto playback = start_playback(jobs_);
    if (!playback) {
      ++stats_.playback_failures;
      why = AudioDiscard::NoPlayback;
      return nullptr;
    }
    ++stats_.playback_starts;
    it = speakers_.emplace(std::string(source), Speaker{std::move(*playback), now}).first;
  }
  // fed is refreshed for every packet that reaches this point, including ones push_packet then
  // rejects.
  it->second.fed = now;
  return &it->second.playback;
}

std::uint64_t CallAudio::decoded_from(std::string_view source) const {
  std::uint64_t n = 0;
  if (auto it = decoded_by_dropped_.find(source); it != decoded_by_dropped_.end()) n = it->second;
  if (auto it = speakers_.find(source); it != speakers_.end()) {
    n += it->second.playback.decoded_buffers();
  }
  return n;
}

const AudioPlayback* CallAudio::playback_pipeline(std::string_view source) const {
  auto it = speakers_.find(source);
  return it == speakers_.end() ? nullptr : &it->second.playback;
}

void CallAudio::stop() {
  cues_.reap();
  drop_capture();
  while (!speakers_.empty()) drop_playback(speakers_.begin());
  decoded_by_dropped_.clear();
}

void CallAudio::play_cue(CallCue cue) {
  if (!call_sounds_enabled_) return;
  if (cues_.play(cue)) ++stats_.cues;
}

void CallAudio::drop_capture() {
  capture_start_ = {};
  if (!capture_) return;
  const std::uint64_t queued = capture_->queued_total();
  const std::uint64_t taken = capture_->pulled() + capture_->skipped();
  // Packets the sink counted but nobody pulled or skipped are unpulled. The guard keeps the
  // difference from wrapping if the counters disagree.
  stats_.unpulled += queued > taken ? queued - taken : 0;
  stats_.skipped += capture_->skipped();
  capture_.reset();
}

void CallAudio::drop_playback(Speakers::iterator it) {
  const AudioPlayback& playback = it->second.playback;
  stats_.decoded += playback.decoded_buffers();
  decoded_by_dropped_[it->first] += playback.decoded_buffers();
  stats_.played += playback.played_buffers().value_or(0);
  speakers_.erase(it);
}

AudioStats CallAudio::stats() const {
  // Copies the dropped pipelines' totals and adds the live capture and playbacks, using the same
  // formulas as drop_capture and drop_playback.
  AudioStats out = stats_;
  if (capture_) {
    const std::uint64_t queued = capture_->queued_total();
    const std::uint64_t taken = capture_->pulled() + capture_->skipped();
    out.unpulled += queued > taken ? queued - taken : 0;
    out.skipped += capture_->skipped();
  }
  for (const auto& [source, speaker] : speakers_) {
    out.decoded += speaker.playback.decoded_buffers();
    out.played += speaker.playback.played_buffers().value_or(0);
  }
  return out;
}

}  // namespace chat::media
