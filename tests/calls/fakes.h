// Fakes for the call session's seams: a transport the test feeds and reads, audio pipelines that
// record what they are given, and a video side with a scripted screen-capture answer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_media.h"
#include "media/media_transport.h"

namespace chat::calls::testing {

class FakeTransport final : public media::MediaTransport {
 public:
  bool is_peer_to_peer() const override { return true; }
  std::string ticket() const override { return "ticket:me"; }
  bool connect(const std::string& t) override {
    connects.push_back(t);
    return t != "bad-ticket";
  }
  void publish(media::MediaKind kind) override { media::add_published(published_, kind); }
  void unpublish(media::MediaKind kind) override { media::remove_published(published_, kind); }
  void subscribe(const std::string& source, media::MediaKind kind) override {
    media::add_subscription(subscriptions_, source, kind);
  }
  bool send(const media::MediaFrame& frame) override {
    sent.push_back(frame);
    return true;
  }
  std::vector<media::MediaFrame> drain() override {
    std::vector<media::MediaFrame> out;
    while (!inbound.empty() && out.size() < media::kMaxDrainFrames) {
      out.push_back(std::move(inbound.front()));
      inbound.pop_front();
    }
    return out;
  }
  bool peer_connected(const std::string& t) const override { return t != "bad-ticket"; }
  // Overrides the transport's arrival waker where the interface has one; nothing arrives here
  // on its own.
  void set_arrival_waker(std::function<void()>) {}

  bool is_published(media::MediaKind kind) const {
    for (auto k : published_) {
      if (k == kind) return true;
    }
    return false;
  }

  std::vector<std::string> connects;
  std::vector<media::MediaFrame> sent;
  std::deque<media::MediaFrame> inbound;
};

// Shared between FakeAudio and the streams it hands out, so a test sees what a dropped stream
// was given.
struct AudioLog {
  std::deque<std::vector<std::uint8_t>> waiting;  // packets "in the app sink"
  int captures_started = 0;
  int captures_alive = 0;
  int playbacks_started = 0;
  int playbacks_alive = 0;
  std::vector<std::uint64_t> pushed_at_ms;
  std::vector<std::vector<std::uint8_t>> pushed;
  std::vector<CallCue> cues;
  bool capture_fails = false;
  bool playback_fails = false;
  bool playback_errors = false;  // a started pipeline reports an error
};

class FakeCapture final : public AudioCaptureStream {
 public:
  explicit FakeCapture(AudioLog& log) : log_(log) { ++log_.captures_alive; }
  ~FakeCapture() override { --log_.captures_alive; }
  std::vector<std::vector<std::uint8_t>> pull_packets() override {
    std::vector<std::vector<std::uint8_t>> out(log_.waiting.begin(), log_.waiting.end());
    log_.waiting.clear();
    return out;
  }

 private:
  AudioLog& log_;
};

class FakePlayback final : public AudioPlaybackStream {
 public:
  explicit FakePlayback(AudioLog& log) : log_(log) { ++log_.playbacks_alive; }
  ~FakePlayback() override { --log_.playbacks_alive; }
  void push_packet(std::span<const std::uint8_t> packet) override {
    if (packet.empty()) return;
    log_.pushed_at_ms.push_back(clock_);
    log_.pushed.emplace_back(packet.begin(), packet.end());
    clock_ += 20;
  }
  std::uint64_t clock_ms() const override { return clock_; }
  // Decodes instantly.
  std::uint64_t decoded_until_ms() const override { return clock_; }
  std::uint64_t buffers_decoded() const override { return clock_ / 20; }
  bool failed() const override { return log_.playback_errors; }

 private:
  AudioLog& log_;
  std::uint64_t clock_ = 0;
};

class FakeAudio final : public AudioMedia {
 public:
  std::unique_ptr<AudioCaptureStream> start_capture() override {
    if (log.capture_fails) return nullptr;
    ++log.captures_started;
    return std::make_unique<FakeCapture>(log);
  }
  std::unique_ptr<AudioPlaybackStream> start_playback() override {
    if (log.playback_fails) return nullptr;
    ++log.playbacks_started;
    return std::make_unique<FakePlayback>(log);
  }
  void play_cue(CallCue cue) override { log.cues.push_back(cue); }

  AudioLog log;
};

class FakeVideo final : public VideoMedia {
 public:
  bool request_screen_capture() override {
    if (!request_possible) return false;
    ++requests;
    return true;
  }
  std::optional<ScreenCaptureAnswer> poll_screen_capture() override {
    return std::exchange(answer, std::nullopt);
  }
  void start_screen_share(std::uint32_t node) override { started_nodes.push_back(node); }
  void stop_screen_share() override { ++stops; }
  void pump_camera(bool wanted, MediaSender& sender) override {
    camera_wanted = wanted;
    if (wanted && camera_payload) {
      camera_sent.push_back(sender.send_media(sender.source(), media::MediaKind::Camera,
                                              sender.next_timestamp(media::MediaKind::Camera),
                                              *camera_payload));
    }
  }
  std::optional<std::string> pump_screen(MediaSender&) override {
    return std::exchange(screen_error, std::nullopt);
  }
  void receive(const media::MediaFrame& frame) override { received.push_back(frame); }
  void drop_camera() override { ++camera_drops; }
  void drop_all() override { ++drops; }
  std::uint64_t pictures_decoded(const std::string&, media::MediaKind) const override { return 0; }

  bool request_possible = true;
  int requests = 0;
  std::optional<ScreenCaptureAnswer> answer;
  std::vector<std::uint32_t> started_nodes;
  int stops = 0;
  bool camera_wanted = false;
  std::optional<std::vector<std::uint8_t>> camera_payload;
  std::vector<bool> camera_sent;
  std::optional<std::string> screen_error;
  std::vector<media::MediaFrame> received;
  int camera_drops = 0;
  int drops = 0;
};

// A well-formed one-frame Opus packet (TOC code 0) of `size` bytes.
inline std::vector<std::uint8_t> opus_packet(std::size_t size = 40, std::uint8_t fill = 0x5a) {
  std::vector<std::uint8_t> p(size, fill);
  p[0] = 0xf8;  // CELT fullband 20 ms, one frame
  return p;
}

}  // namespace chat::calls::testing
