#include "media/call_audio.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "media/gst_support.h"
#include "media/opus_packet.h"

namespace chat::media {
namespace {

using testing::eventually;
using testing::FinalizeWatch;
using testing::settled;
using Bytes = std::vector<std::uint8_t>;

constexpr LocalAudio kSpeaking{.muted = false, .deafened = false, .can_write = true};
constexpr LocalAudio kDeafened{.muted = true, .deafened = true, .can_write = true};

// A 20 ms CELT frame of silence, as encoders send it.
const Bytes kSilentPacket = {0xF8, 0xFF, 0xFE};

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(MicrophoneTimestamp, IsTwentyMillisecondsPerCountSaturating) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t counter;
    MediaDuration want;
  };
  for (const Case& c :
       {Case{0, {0, 0}}, Case{50, {1, 0}}, Case{51, {1, 20'000'000}},
        Case{kMax / 20, {kMax / 20 * 20 / 1000, 0}},
        Case{kMax / 20 + 1, {kMax / 1000, 615'000'000}}, Case{kMax, {kMax / 1000, 615'000'000}}}) {
    SCOPED_TRACE(c.counter);
    const MediaDuration got = microphone_timestamp(c.counter);
    if (c.counter == kMax / 20) {
      EXPECT_EQ(timestamp_millis(got), kMax / 20 * 20);
    } else {
      EXPECT_EQ(got, c.want);
    }
    // Whatever the counter, the frame stays sendable.
    MediaFrame f{.source = "u1", .payload = kSilentPacket, .timestamp = got};
    EXPECT_TRUE(is_valid(f));
  }
}

class CallAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gst::initialize()); }
  void TearDown() override {
    const auto jobs = audio_.state_jobs();
    holder_.reset();
    EXPECT_TRUE(settled(jobs));
  }

  // Runs capture frames until `want` packets went out through `send`, or a deadline passes.
  std::vector<Bytes> capture_until(CallAudio& audio, std::size_t want) {
    std::vector<Bytes> sent;
    eventually([&] {
      audio.capture(kSpeaking, [&](Bytes p) {
        sent.push_back(std::move(p));
        return true;
      });
      return sent.size() >= want;
    });
    return sent;
  }

  std::unique_ptr<CallAudio> holder_ = std::make_unique<CallAudio>();
  CallAudio& audio_ = *holder_;
};

TEST_F(CallAudioTest, CaptureSendsTwentyMillisecondOpusPackets) {
  const auto sent = capture_until(audio_, 10);
  ASSERT_GE(sent.size(), 10u);
  for (const Bytes& p : sent) {
    const auto info = parse_opus_packet(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->samples, 960u);
  }
  const AudioStats s = audio_.stats();
  EXPECT_EQ(s.captured, sent.size());
  EXPECT_EQ(s.sent, sent.size());
  EXPECT_EQ(s.capture_starts, 1u);
  EXPECT_EQ(s.capture_failures, 0u);
}

// Muting (or deafening, or losing the write permission) drops the capture in the very frame
// that sees it, with the packets still waiting in its sink: none of them is sent.
TEST_F(CallAudioTest, UnwantedCaptureStopsAtOnceAndSendsNothingMore) {
  const LocalAudio unwanted[] = {{.muted = true, .deafened = false, .can_write = true},
                                 {.muted = false, .deafened = true, .can_write = true},
                                 {.muted = false, .deafened = false, .can_write = false}};
  for (const LocalAudio& local : unwanted) {
    SCOPED_TRACE(::testing::Message() << local.muted << local.deafened << local.can_write);
    ASSERT_FALSE(capture_until(audio_, 1).empty());
    const AudioCapture* capture = audio_.capture_pipeline();
    ASSERT_NE(capture, nullptr);
    FinalizeWatch watch(capture->pipeline().get());
    const std::uint64_t unpulled = audio_.stats().unpulled;
    const std::uint64_t pulled = capture->pulled();
    // Let packets pile up unpulled, as in a frame that comes late.
    ASSERT_TRUE(eventually([&] { return capture->queued_total() >= pulled + 3; }));
    bool called = false;
    audio_.capture(local, [&](Bytes) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(audio_.capture_pipeline(), nullptr);
    EXPECT_GE(audio_.stats().unpulled, unpulled + 3);
    EXPECT_TRUE(watch.gone_eventually());
    sleep_ms(60);
    audio_.capture(local, [&](Bytes) { return called = true; });
    EXPECT_FALSE(called);
  }
}

TEST_F(CallAudioTest, RefusedPacketDropsTheRestOfTheFrame) {
  ASSERT_FALSE(capture_until(audio_, 1).empty());
  const AudioCapture* capture = audio_.capture_pipeline();
  ASSERT_TRUE(eventually([&] { return capture->queued_total() >= capture->pulled() + 3; }));
  int calls = 0;
  audio_.capture(kSpeaking, [&](Bytes) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  const AudioStats s = audio_.stats();
  EXPECT_GE(s.discards(AudioDiscard::Refused), 3u);
  EXPECT_EQ(s.captured, s.sent + s.discards(AudioDiscard::Refused));
  // The capture keeps running; the next frame sends again.
  EXPECT_FALSE(capture_until(audio_, 1).empty());
}

// A speaker's packets take the slots at 0 and 20 ms of their playback, each 20 ms long; another
// speaker's packets start their own playback at 0.
TEST_F(CallAudioTest, EachSpeakerHasAClockAndEmptyPacketsAreIgnored) {
  // An empty payload starts the playback like any other, but moves no clock.
  audio_.receive("u1", {}, kSpeaking);
  const AudioPlayback* playback = audio_.playback_pipeline("u1");
  ASSERT_NE(playback, nullptr);
  EXPECT_EQ(playback->clock_ms(), 0u);
  EXPECT_EQ(audio_.stats().discards(AudioDiscard::Empty), 1u);

  // Times and lengths as the source hands the buffers on.
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<GstClockTime, GstClockTime>> buffers;
  } seen;
  auto src = playback->pipeline().element("src");
  ASSERT_TRUE(src);
  gst::PadPtr pad(gst_element_get_static_pad(src->get(), "src"));
  const gulong probe = gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(s->mu);
        s->buffers.emplace_back(GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b));
        return GST_PAD_PROBE_OK;
      },
      &seen, nullptr);

  audio_.receive("u1", kSilentPacket, kSpeaking);
  audio_.receive("u2", kSilentPacket, kSpeaking);
  audio_.receive("u1", {}, kSpeaking);
  audio_.receive("u1", kSilentPacket, kSpeaking);
  EXPECT_EQ(playback->clock_ms(), 40u);
  ASSERT_NE(audio_.playback_pipeline("u2"), nullptr);
  EXPECT_EQ(audio_.playback_pipeline("u2")->clock_ms(), 20u);
  EXPECT_EQ(audio_.playbacks(), 2u);
  EXPECT_EQ(audio_.stats().pushed, 3u);
  EXPECT_EQ(audio_.stats().discards(AudioDiscard::Empty), 2u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seen.mu);
    return seen.buffers.size() >= 2;
  }));
  gst_pad_remove_probe(pad.get(), probe);
  std::lock_guard lock(seen.mu);
  const std::vector<std::pair<GstClockTime, GstClockTime>> want = {
      {0, 20 * GST_MSECOND}, {20 * GST_MSECOND, 20 * GST_MSECOND}};
  EXPECT_EQ(seen.buffers, want);
}

// Playbacks are bounded: a new speaker waits until one of them has gone quiet for a while, then
// takes the place of the quietest.
TEST(CallAudio, NewSpeakersBeyondTheLimitTakeAnIdlePlace) {
  ASSERT_TRUE(gst::initialize());
  auto holder = std::make_unique<CallAudio>(
      zarn::ok(), SpeakerLimits{.playbacks = 2, .idle = std::chrono::milliseconds(100)});
  CallAudio& audio = *holder;
  audio.receive("u1", kSilentPacket, kSpeaking);
  audio.receive("u2", kSilentPacket, kSpeaking);
  audio.receive("u3", kSilentPacket, kSpeaking);
  EXPECT_EQ(audio.playbacks(), 2u);
  EXPECT_EQ(audio.playback_pipeline("u3"), nullptr);
  EXPECT_EQ(audio.stats().discards(AudioDiscard::Crowded), 1u);
  sleep_ms(150);
  audio.receive("u2", kSilentPacket, kSpeaking);
  audio.receive("u3", kSilentPacket, kSpeaking);
  EXPECT_EQ(audio.playbacks(), 2u);
  EXPECT_EQ(audio.playback_pipeline("u1"), nullptr);
  EXPECT_NE(audio.playback_pipeline("u2"), nullptr);
  EXPECT_NE(audio.playback_pipeline("u3"), nullptr);
  EXPECT_EQ(audio.stats().discards(AudioDiscard::Crowded), 1u);
  EXPECT_EQ(audio.stats().pushed, 4u);
  const auto jobs = audio.state_jobs();
  holder.reset();
  EXPECT_TRUE(settled(jobs));
}

TEST_F(CallAudioTest, DeafenedDiscardsButKeepsThePlayback) {
  audio_.receive("u1", kSilentPacket, kSpeaking);
  const AudioPlayback* playback = audio_.playback_pipeline("u1");
  ASSERT_NE(playback, nullptr);
  GstElement* pipeline = playback->pipeline().get();
  audio_.receive("u1", kSilentPacket, kDeafened);
  audio_.receive("u1", kSilentPacket, kDeafened);
  EXPECT_EQ(audio_.stats().discards(AudioDiscard::Deafened), 2u);
  ASSERT_EQ(audio_.playback_pipeline("u1"), playback);
  EXPECT_EQ(playback->clock_ms(), 20u);
  audio_.receive("u1", kSilentPacket, kSpeaking);
  EXPECT_EQ(audio_.playback_pipeline("u1")->pipeline().get(), pipeline);
  EXPECT_EQ(playback->clock_ms(), 40u);
  EXPECT_EQ(audio_.stats().playback_starts, 1u);
}

// What the capture encodes, the playback decodes: every pushed packet reaches the audio sink as
// a decoded buffer and is played there.
TEST_F(CallAudioTest, CapturedPacketsAreDecodedAndPlayed) {
  std::size_t sent = 0;
  ASSERT_TRUE(eventually([&] {
    audio_.capture(kSpeaking, [&](Bytes p) {
      audio_.receive("u_me", p, kSpeaking);
      ++sent;
      return true;
    });
    return sent >= 25;
  }));
  ASSERT_TRUE(eventually([&] { return audio_.stats().decoded >= sent; }));
  ASSERT_TRUE(eventually([&] { return audio_.stats().played >= sent; }));
  const AudioStats s = audio_.stats();
  EXPECT_EQ(s.pushed, sent);
  EXPECT_EQ(s.playback_failures, 0u);
}

// Bytes from a peer are untrusted. What is not an Opus packet never reaches the decoder; what
// merely looks like one decodes to something or is dropped by it; either way playback goes on.
TEST_F(CallAudioTest, GarbagePayloadsNeverStopPlayback) {
  std::mt19937 rng(1234);
  std::vector<Bytes> garbage = {
      {0xFB}, {0xFB, 0x00}, {0xFA, 0xFF}, Bytes(1300, 0xF8), Bytes(2000, 0xFF), {0x03, 0x41, 0xFF}};
  std::size_t malformed = garbage.size();
  for (int i = 0; i < 200; ++i) {
    Bytes b(1 + rng() % 400);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
    malformed += parse_opus_packet(b) ? 0 : 1;
    garbage.push_back(std::move(b));
  }
  for (const Bytes& b : garbage) audio_.receive("u1", b, kSpeaking);
  EXPECT_EQ(audio_.stats().discards(AudioDiscard::Malformed), malformed);
  EXPECT_GT(malformed, 6u);
  EXPECT_LT(malformed, garbage.size());  // some garbage passed as Opus and was decoded
  const std::uint64_t before = audio_.stats().decoded;
  for (int i = 0; i < 10; ++i) audio_.receive("u1", kSilentPacket, kSpeaking);
  ASSERT_TRUE(eventually([&] { return audio_.stats().decoded >= before + 10; }));
  ASSERT_NE(audio_.playback_pipeline("u1"), nullptr);
  EXPECT_FALSE(audio_.playback_pipeline("u1")->status().error);
  EXPECT_EQ(audio_.stats().playback_starts, 1u);
}

TEST_F(CallAudioTest, StopReleasesCaptureAndPlayback) {
  ASSERT_FALSE(capture_until(audio_, 1).empty());
  audio_.receive("u1", kSilentPacket, kSpeaking);
  ASSERT_TRUE(audio_.capture_pipeline() && audio_.playback_pipeline("u1"));
  FinalizeWatch capture(audio_.capture_pipeline()->pipeline().get());
  FinalizeWatch playback(audio_.playback_pipeline("u1")->pipeline().get());
  audio_.stop();
  EXPECT_EQ(audio_.capture_pipeline(), nullptr);
  EXPECT_EQ(audio_.playback_pipeline("u1"), nullptr);
  EXPECT_TRUE(capture.gone_eventually());
  EXPECT_TRUE(playback.gone_eventually());
}

// The capture is built off the UI thread. Muting while it is being built abandons it: the build
// finishes and is released on its own thread, nothing is adopted later, and speaking again
// builds a fresh one.
TEST_F(CallAudioTest, MutingWhileTheCaptureIsBuiltAbandonsIt) {
  constexpr LocalAudio kMuted{.muted = true, .deafened = false, .can_write = true};
  bool called = false;
  audio_.capture(kSpeaking, [&](Bytes) { return called = true; });
  audio_.capture(kMuted, [&](Bytes) { return called = true; });
  EXPECT_TRUE(settled(audio_.state_jobs()));
  audio_.capture(kMuted, [&](Bytes) { return called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(audio_.capture_pipeline(), nullptr);
  EXPECT_EQ(audio_.stats().capture_starts, 0u);
  ASSERT_FALSE(capture_until(audio_, 1).empty());
  EXPECT_EQ(audio_.stats().capture_starts, 1u);
  EXPECT_EQ(audio_.stats().capture_failures, 0u);
}

TEST_F(CallAudioTest, CuesPlayOutAndAreReleased) {
  audio_.play_cue(CallCue::Join);
  audio_.play_cue(CallCue::Leave);
  EXPECT_EQ(audio_.stats().cues, 2u);
  EXPECT_EQ(audio_.cues_playing(), 2u);
  // Eight buffers of tone, then each pipeline ends and a later frame releases it.
  EXPECT_TRUE(eventually([&] {
    audio_.stop();
    return audio_.cues_playing() == 0;
  }));
  for (int i = 0; i < 6; ++i) audio_.play_cue(CallCue::Join);
  EXPECT_LE(audio_.cues_playing(), kMaxCues);
  EXPECT_EQ(cue_description(CallCue::Join),
            "audiotestsrc num-buffers=8 freq=523 volume=0.3 ! audioconvert ! autoaudiosink");
  EXPECT_EQ(cue_description(CallCue::Leave),
            "audiotestsrc num-buffers=8 freq=784 volume=0.3 ! audioconvert ! autoaudiosink");
}

TEST(CallAudio, WithoutGStreamerAtStartNoCuePlays) {
  CallAudio audio(zarn::make_error("cannot initialise GStreamer"));
  EXPECT_FALSE(audio.call_sounds_enabled());
  audio.play_cue(CallCue::Join);
  audio.play_cue(CallCue::Leave);
  EXPECT_EQ(audio.cues_playing(), 0u);
  EXPECT_EQ(audio.stats().cues, 0u);
}

}  // namespace
}  // namespace chat::media
