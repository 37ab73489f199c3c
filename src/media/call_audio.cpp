#include "media/call_audio.h"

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
  }
  return "unknown";
}

MediaDuration microphone_timestamp(std::uint64_t counter) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = counter > kMax / kPacketMillis ? kMax : counter * kPacketMillis;
  return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
}

CallAudio::CallAudio(const zarn::Result<void>& gstreamer)
    : call_sounds_enabled_(gstreamer.has_value()) {}

CallAudio::CallAudio() : CallAudio(gst::initialize()) {}

void CallAudio::capture(const LocalAudio& local, const SendPacket& send) {
  cues_.reap();
  if (local.muted || local.deafened || !local.can_write) return drop_capture();
  if (capture_ && capture_->status().error) {
    ++stats_.capture_failures;
    return drop_capture();  // started again next frame
  }
  if (!capture_) {
    capture_ = start_capture([waker = waker_] { (*waker)(); });
    if (!capture_) {
      ++stats_.capture_failures;
      return;
    }
    ++stats_.capture_starts;
  }
  auto packets = pull_packets(*capture_);
  stats_.captured += packets.size();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (!send(std::move(packets[i]))) {
      discard(AudioDiscard::Refused, packets.size() - i);
      return;
    }
    ++stats_.sent;
  }
}

void CallAudio::receive(std::span<const std::uint8_t> payload, const LocalAudio& local) {
  if (local.deafened) return discard(AudioDiscard::Deafened);
  if (playback_ && playback_->status().error) {
    ++stats_.playback_failures;
    drop_playback();
  }
  if (!playback_) {
    playback_ = start_playback();
    if (!playback_) {
      ++stats_.playback_failures;
      return discard(AudioDiscard::NoPlayback);
    }
    ++stats_.playback_starts;
  }
  switch (push_packet(*playback_, payload)) {
    case PushResult::Pushed:
      ++stats_.pushed;
      return;
    case PushResult::Empty:
      return discard(AudioDiscard::Empty);
    case PushResult::Malformed:
      return discard(AudioDiscard::Malformed);
    case PushResult::Backlog:
      return discard(AudioDiscard::Backlog);
    case PushResult::Refused:
      return discard(AudioDiscard::PushFailed);
  }
}

void CallAudio::stop() {
  cues_.reap();
  drop_capture();
  drop_playback();
}

void CallAudio::play_cue(CallCue cue) {
  if (!call_sounds_enabled_) return;
  if (cues_.play(cue)) ++stats_.cues;
}

void CallAudio::drop_capture() {
  if (!capture_) return;
  const std::uint64_t queued = capture_->queued_total();
  const std::uint64_t taken = capture_->pulled() + capture_->skipped();
  stats_.unpulled += queued > taken ? queued - taken : 0;
  stats_.skipped += capture_->skipped();
  capture_.reset();
}

void CallAudio::drop_playback() {
  if (!playback_) return;
  stats_.decoded += playback_->decoded_buffers();
  stats_.played += playback_->played_buffers().value_or(0);
  playback_.reset();
}

AudioStats CallAudio::stats() const {
  AudioStats out = stats_;
  if (capture_) {
    const std::uint64_t queued = capture_->queued_total();
    const std::uint64_t taken = capture_->pulled() + capture_->skipped();
    out.unpulled += queued > taken ? queued - taken : 0;
    out.skipped += capture_->skipped();
  }
  if (playback_) {
    out.decoded += playback_->decoded_buffers();
    out.played += playback_->played_buffers().value_or(0);
  }
  return out;
}

}  // namespace chat::media
