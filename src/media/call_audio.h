// CallAudio: the local side of call audio, driven by the media pump on the UI thread. It owns the
// microphone capture, a playback per remote speaker and the join and leave tones; it applies the
// per-frame capture and reception rules and counts what became of every packet. GStreamer
// problems never surface: a pipeline that cannot start, or fails later, is absent and started
// again at the next opportunity (capture: the next frame; playback: the speaker's next packet).
// The capture and the tones are built off the UI thread, since parsing their descriptions (and
// loading plugins the first time) takes milliseconds: a capture step that finds none running
// starts one, and a later step adopts it once built.
//
// Each remote speaker has a playback of their own, with its own 20 ms clock and Opus decoder;
// the output mixes them. (One playback fed by everyone would run its clock as many times faster
// than real time as there are speakers, fall behind without end and garble every stream in one
// decoder.) The playbacks are bounded: a new speaker beyond the limit takes the place of one idle
// for a while, or is not played.
//
// Once per frame, on the UI thread:
//   outside a call:  stop()
//   in a call:       capture(local, send); then receive(source, payload, local) for each received
//                    Microphone frame that passed the source and sequence checks, in order
// and play_cue(CallCue::Join) / play_cue(CallCue::Leave) as part of joining and leaving.
// For a UI loop that sleeps between frames, set_packet_waker() wakes it when a captured packet
// is ready (the transport's arrival waker does the same for received frames), so packets go out
// when they are made rather than at the next 60 Hz frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio_capture.h"
#include "media/audio_playback.h"
#include "media/call_cues.h"
#include "media/gst/off_thread.h"
#include "media/media_frame.h"
#include "media/waker.h"
#include "platform/base/result.h"

namespace chat::media {

// The local call state the audio rules read.
struct LocalAudio {
  bool muted = false;
  bool deafened = false;
  bool can_write = false;  // the write permission on the workspace
};

// Why a packet went nowhere.
enum class AudioDiscard : std::uint8_t {
  Refused,     // send refused it, or an earlier packet of the same frame
  Deafened,    // received while deafened
  Empty,       // received without payload
  Malformed,   // the received payload is not an Opus packet
  NoPlayback,  // no playback pipeline could be started for it
  Backlog,     // the speaker's playback already held a second of audio
  PushFailed,  // the playback source refused it
  Crowded,     // a new speaker while every playback is in use
};
inline constexpr std::size_t kAudioDiscardKinds = 8;
std::string_view audio_discard_name(AudioDiscard reason);

struct AudioStats {
  std::uint64_t captured = 0;  // packets pulled from the capture sink
  std::uint64_t sent = 0;      // packets the send callback accepted
  // Packets the capture sink received but nobody pulled: dropped by the sink while the UI was
  // late, left waiting when capture stopped, or (for the running capture) waiting now.
  std::uint64_t unpulled = 0;
  std::uint64_t skipped = 0;  // capture samples without readable bytes
  std::uint64_t pushed = 0;   // packets pushed into playback
  std::uint64_t decoded = 0;  // decoded buffers that reached the audio sink
  std::uint64_t played = 0;   // buffers the output element reported rendered
  std::uint64_t capture_starts = 0, capture_failures = 0;
  std::uint64_t playback_starts = 0, playback_failures = 0;
  std::uint64_t cues = 0;
  std::array<std::uint64_t, kAudioDiscardKinds> discarded{};

  std::uint64_t discards(AudioDiscard reason) const {
    return discarded[static_cast<std::size_t>(reason)];
  }
};

// The timestamp of a microphone frame sent when the sequence counter stands at `counter`:
// counter × 20 ms, the largest representable value when that overflows.
MediaDuration microphone_timestamp(std::uint64_t counter);

// How many remote speakers are played at once.
struct SpeakerLimits {
  std::size_t playbacks = 8;
  // A playback not fed for this long may give its place to a new speaker.
  std::chrono::milliseconds idle{2000};
};

class CallAudio {
 public:
  // Takes GStreamer's initialisation outcome once: call sounds are enabled only if it succeeded.
  explicit CallAudio(const zarn::Result<void>& gstreamer, SpeakerLimits limits = {});
  CallAudio();  // initialises GStreamer
  CallAudio(const CallAudio&) = delete;
  CallAudio& operator=(const CallAudio&) = delete;

  bool call_sounds_enabled() const { return call_sounds_enabled_; }

  // Hands one captured Opus packet on, as send_media does; false refuses it and ends the
  // frame's capture loop.
  using SendPacket = std::function<bool(std::vector<std::uint8_t> packet)>;
  // Capture step of the frame: while capture is wanted (not muted, not deafened, allowed to
  // write) makes sure the capture runs or is being built, and sends every packet ready, in
  // order; otherwise drops the capture (or its build) with whatever it still holds.
  void capture(const LocalAudio& local, const SendPacket& send);
  // Reception of one received microphone payload from the participant `source`: nothing when
  // it went into that speaker's playback, else why it went nowhere.
  std::optional<AudioDiscard> receive(std::string_view source,
                                      std::span<const std::uint8_t> payload,
                                      const LocalAudio& local);
  // Outside a call: drops capture and every playback.
  void stop();
  // Drops the capture with whatever it still holds; the next capture step starts it again.
  void drop_capture();

  // Plays the tone when call sounds are enabled; nothing otherwise.
  void play_cue(CallCue cue);

  // `wake` runs on a GStreamer thread when a captured packet is ready and the last capture step
  // left none waiting. Quick and non-blocking (post an event to the UI loop); it takes effect at
  // once, for the running capture too.
  void set_packet_waker(std::function<void()> wake) { waker_->set(std::move(wake)); }

  AudioStats stats() const;
  // The state changes of every pipeline this object has built, including teardowns still running
  // after it is gone: for an orderly exit (before deinitialising GStreamer) and for tests.
  const std::shared_ptr<gst::StateJobs>& state_jobs() const { return jobs_; }
  const AudioCapture* capture_pipeline() const { return capture_ ? &*capture_ : nullptr; }
  bool capture_starting() const { return capture_start_.pending(); }
  const AudioPlayback* playback_pipeline(std::string_view source) const;
  std::size_t playbacks() const { return speakers_.size(); }
  // Buffers decoded from one speaker's packets since the last stop(), across playbacks that
  // were replaced or rebuilt meanwhile.
  std::uint64_t decoded_from(std::string_view source) const;
  std::size_t cues_playing() const { return cues_.playing(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Speaker {
    AudioPlayback playback;
    Clock::time_point fed;
  };
  using Speakers = std::map<std::string, Speaker, std::less<>>;

  // The speaker's playback, started when needed; nothing when it cannot be.
  AudioPlayback* ensure_playback(std::string_view source, std::optional<AudioDiscard>& why);
  void drop_playback(Speakers::iterator it);
  void discard(AudioDiscard reason, std::uint64_t n = 1) {
    stats_.discarded[static_cast<std::size_t>(reason)] += n;
  }

  bool call_sounds_enabled_;
  SpeakerLimits limits_;
  std::shared_ptr<gst::StateJobs> jobs_ = std::make_shared<gst::StateJobs>();
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::optional<AudioCapture> capture_;
  gst::OffThread<AudioCapture> capture_start_;  // while the capture is being built
  Speakers speakers_;
  CallCues cues_{jobs_};
  // Totals of pipelines already dropped; stats() adds the live ones.
  AudioStats stats_;
  std::map<std::string, std::uint64_t, std::less<>> decoded_by_dropped_;
};

}  // namespace chat::media
