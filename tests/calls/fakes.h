// Fakes for the call session's seams: a transport the test feeds and reads, audio pipelines that
// record what they are given, and a video side with a scripted screen-capture answer.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_media.h"
#include "media/media_transport.h"
#include "media/opus_packet.h"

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

// Call audio that records what the session hands it. It keeps media::CallAudio's rules (capture
// only while wanted, a playback per speaker with its own 20 ms clock, structural Opus check) so
// the session's side of them shows; the rules themselves are tested on the real pipelines.
struct AudioLog {
  std::deque<std::vector<std::uint8_t>> waiting;  // packets "in the app sink"
  std::vector<media::LocalAudio> capture_steps;   // what each frame's capture step was told
  int captures_started = 0;
  int captures_alive = 0;
  int playbacks_started = 0;
  // Per speaker, the clock time each packet was pushed at.
  std::map<std::string, std::vector<std::uint64_t>> pushed_at_ms;
  std::vector<std::vector<std::uint8_t>> pushed;
  std::vector<CallCue> cues;
  bool capture_fails = false;
  bool playback_fails = false;
};

class FakeAudio final : public AudioMedia {
 public:
  void capture(const media::LocalAudio& local, const SendPacket& send) override {
    log.capture_steps.push_back(local);
    if (local.muted || local.deafened || !local.can_write) return drop_capture();
    if (log.captures_alive == 0) {
      if (log.capture_fails) return;
      ++log.captures_started;
      log.captures_alive = 1;
    }
    while (!log.waiting.empty()) {
      auto packet = std::move(log.waiting.front());
      log.waiting.pop_front();
      if (!send(std::move(packet))) {
        log.waiting.clear();
        return;
      }
    }
  }
  std::optional<media::AudioDiscard> receive(std::string_view source,
                                             std::span<const std::uint8_t> payload,
                                             const media::LocalAudio& local) override {
    if (local.deafened) return media::AudioDiscard::Deafened;
    auto it = clocks_.find(source);
    if (it == clocks_.end()) {
      if (log.playback_fails) return media::AudioDiscard::NoPlayback;
      ++log.playbacks_started;
      it = clocks_.emplace(std::string(source), 0).first;
    }
    if (payload.empty()) return media::AudioDiscard::Empty;
    if (!media::parse_opus_packet(payload)) return media::AudioDiscard::Malformed;
    log.pushed_at_ms[std::string(source)].push_back(it->second);
    log.pushed.emplace_back(payload.begin(), payload.end());
    it->second += 20;
    return std::nullopt;
  }
  void drop_capture() override {
    log.captures_alive = 0;
    log.waiting.clear();  // what the sink held goes with the pipeline
  }
  void stop() override {
    drop_capture();
    clocks_.clear();
  }
  void play_cue(CallCue cue) override { log.cues.push_back(cue); }
  bool capturing() const override { return log.captures_alive != 0; }
  std::size_t playbacks() const override { return clocks_.size(); }
  // Decodes instantly.
  std::uint64_t decoded_from(std::string_view source) const override {
    auto it = clocks_.find(source);
    return it == clocks_.end() ? 0 : it->second / 20;
  }
  std::uint64_t decoded() const override {
    std::uint64_t n = 0;
    for (const auto& [source, clock] : clocks_) n += clock / 20;
    return n;
  }

  AudioLog log;

 private:
  std::map<std::string, std::uint64_t, std::less<>> clocks_;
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
