// What the call session needs of the media pipelines, as small interfaces, so the session runs
// the same with GStreamer (the application) or with fakes (tests). Dropping an object stops its
// pipeline. Every operation is for the UI thread and returns without waiting on media.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_stats.h"
#include "media/call_audio.h"
#include "media/media_frame.h"

namespace chat::calls {

using CallCue = media::CallCue;

// Call audio as the session drives it once per frame: microphone capture under the capture
// rules, one playback per remote speaker (each with its own 20 ms clock and decoder, mixed at
// the output) and the join and leave tones. media::CallAudio is the one the application runs.
class AudioMedia {
 public:
  using SendPacket = std::function<bool(std::vector<std::uint8_t> packet)>;
  virtual ~AudioMedia() = default;
  // The capture step of a frame in a call: while capture is wanted (not muted, not deafened,
  // allowed to write) keeps it running and hands every ready packet to `send` in order,
  // stopping at the first refusal; otherwise drops it with whatever it still holds.
  virtual void capture(const media::LocalAudio& local, const SendPacket& send) = 0;
  // A received microphone payload that passed the session's checks: nothing when it went into
  // the speaker's playback, else why it went nowhere.
  virtual std::optional<media::AudioDiscard> receive(std::string_view source,
                                                     std::span<const std::uint8_t> payload,
                                                     const media::LocalAudio& local) = 0;
  // Drops the capture; the next capture step starts it again when it is wanted.
  virtual void drop_capture() = 0;
  // Outside a call: drops capture and every playback.
  virtual void stop() = 0;
  virtual void play_cue(CallCue cue) = 0;

  virtual bool capturing() const = 0;
  virtual std::size_t playbacks() const = 0;
  // Buffers the playbacks have decoded since the last stop(): from one speaker, and in all.
  virtual std::uint64_t decoded_from(std::string_view source) const = 0;
  virtual std::uint64_t decoded() const = 0;
};

// How the camera and screen steps hand frames to the session.
class MediaSender {
 public:
  virtual ~MediaSender() = default;
  // The timestamp the next frame of `kind` carries (derived from the sequence counter).
  virtual media::MediaDuration next_timestamp(media::MediaKind kind) const = 0;
  // Whether the frame went to the transport; false after a media or sequence limit.
  virtual bool send_media(std::string_view source, media::MediaKind kind,
                          media::MediaDuration timestamp, std::vector<std::uint8_t> payload) = 0;
  virtual const std::string& source() const = 0;
};

// The desktop's answer to a screen-capture request: the capture stream's node, or why not.
struct ScreenCaptureAnswer {
  std::optional<std::uint32_t> node;
  std::string error;
};

// A participant's latest decoded picture: RGBA, rows tightly packed. `serial` grows with every
// new picture of the same participant and kind, so a drawer converts it only when it changed.
struct VideoPicture {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  std::uint64_t serial = 0;
};

// Camera, screen and remote pictures. The session owns the call state and the sharing flag;
// this side owns the pipelines, coders and pictures.
class VideoMedia {
 public:
  virtual ~VideoMedia() = default;
  // Starts the desktop's screen-capture request; false when none can be made.
  virtual bool request_screen_capture() = 0;
  // The answer to the outstanding request once it has come, without waiting.
  virtual std::optional<ScreenCaptureAnswer> poll_screen_capture() = 0;
  // Builds the screen pipeline and sender for `node` and publishes the screen on the transport.
  virtual void start_screen_share(std::uint32_t node) = 0;
  // Drops the screen pipeline and sender and unpublishes the screen.
  virtual void stop_screen_share() = 0;
  // One frame of camera work; `wanted` false drops the camera pipeline and encoder.
  virtual void pump_camera(bool wanted, MediaSender& sender) = 0;
  // One frame of screen work; the sender's error text when sharing must end.
  virtual std::optional<std::string> pump_screen(MediaSender& sender) = 0;
  // A camera or screen frame that passed the session's checks.
  virtual void receive(const media::MediaFrame& frame) = 0;
  virtual void drop_camera() = 0;
  // Everything: capture, coders, per-participant decoders and pictures.
  virtual void drop_all() = 0;
  virtual std::uint64_t pictures_decoded(const std::string& source,
                                         media::MediaKind kind) const = 0;
  // A member joined or came back: the next camera and screen pictures go out as keyframes, so
  // that it need not wait for the next periodic one.
  virtual void request_keyframes() {}
  virtual VideoStats stats() const { return {}; }
  // The latest picture of `source` of that kind (camera or screen), or nothing.
  virtual std::shared_ptr<const VideoPicture> picture(const std::string& source,
                                                      media::MediaKind kind) const {
    (void)source;
    (void)kind;
    return nullptr;
  }
};

// No camera and no screen: the screen request cannot be made, remote video is dropped.
class NoVideo final : public VideoMedia {
 public:
  bool request_screen_capture() override { return false; }
  std::optional<ScreenCaptureAnswer> poll_screen_capture() override { return std::nullopt; }
  void start_screen_share(std::uint32_t) override {}
  void stop_screen_share() override {}
  void pump_camera(bool, MediaSender&) override {}
  std::optional<std::string> pump_screen(MediaSender&) override { return std::nullopt; }
  void receive(const media::MediaFrame&) override {}
  void drop_camera() override {}
  void drop_all() override {}
  std::uint64_t pictures_decoded(const std::string&, media::MediaKind) const override { return 0; }
};

}  // namespace chat::calls
