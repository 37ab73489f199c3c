// The media pump with fake pipelines: what is sent and with which sequence and timestamp, the
// two send limits, which received frames are discarded, and teardown outside a call.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <nlohmann/json.hpp>
#include "calls/call_fixture.h"
#include "media/opus_packet.h"

namespace chat::calls::testing {
namespace {

using media::MediaDuration;
using media::MediaKind;

// The largest counter value, used to reach the saturation and sequence limits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// media_timestamp is counter × step milliseconds, clamped at kMax ms: 50 × 20 = 1000 ms gives {1,
// 0}, 3 × 33 = 99 ms gives {0, 99'000'000}, kMax/20 × 20 still fits exactly, and one more step or
// kMax × 33 clamps to kMax ms.
TEST(MediaTimestamp, CounterTimesStepSaturating) {
  struct Case {
    std::uint64_t counter, step;
    MediaDuration expected;
  };
  const Case cases[] = {
      {0, 20, {0, 0}},
      {50, 20, {1, 0}},
      {3, 33, {0, 99'000'000}},
      {kMax / 20,
       20,
       {(kMax / 20 * 20) / 1000, static_cast<std::uint32_t>((kMax / 20 * 20) % 1000) * 1'000'000u}},
      {kMax / 20 + 1, 20, {kMax / 1000, static_cast<std::uint32_t>(kMax % 1000) * 1'000'000u}},
      {kMax, 33, {kMax / 1000, static_cast<std::uint32_t>(kMax % 1000) * 1'000'000u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(media_timestamp(c.counter, c.step), c.expected);
    // Whatever the counter, the frame stays valid: its milliseconds fit in 64 bits.
    EXPECT_TRUE(media::timestamp_millis(media_timestamp(c.counter, c.step)).has_value());
  }
}

// Frame one sends two microphone packets then a camera frame; frame two sends one microphone
// packet then another camera frame.
TEST_F(CallFixture, MicrophonePacketsGoOutWithOneSharedCounter) {
  join();
  audio.log.waiting = {opus_packet(10), opus_packet(11)};
  video.camera_payload = std::vector<std::uint8_t>(100, 1);
  frame();
  audio.log.waiting = {opus_packet(12)};
  frame();
  ASSERT_EQ(transport.sent.size(), 5u);
  // Microphone first, then camera, each frame; one counter across kinds.
  const std::vector<std::pair<MediaKind, std::uint64_t>> expected = {{MediaKind::Microphone, 0},
                                                                     {MediaKind::Microphone, 1},
                                                                     {MediaKind::Camera, 2},
                                                                     {MediaKind::Microphone, 3},
                                                                     {MediaKind::Camera, 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(transport.sent[i].kind, expected[i].first) << i;
    EXPECT_EQ(transport.sent[i].sequence, expected[i].second) << i;
    EXPECT_EQ(transport.sent[i].source, kMe);
  }
  // Steps are 20 ms for microphone and 33 ms for camera, times the shared counter: 1 × 20 = 20 ms,
  // 2 × 33 = 66 ms.
  EXPECT_EQ(transport.sent[1].timestamp, (MediaDuration{0, 20'000'000}));
  EXPECT_EQ(transport.sent[2].timestamp, (MediaDuration{0, 66'000'000}));
  // Five sends advance the counter to 5; only three were microphone.
  EXPECT_EQ(session.sequence_counter(), 5u);
  EXPECT_EQ(session.stats().sent.microphone, 3u);
}

// The first frame sends nothing since no packet is waiting; then counter 50 × 20 ms gives sequence
// 50 at exactly one second.
TEST_F(CallFixture, AtCounterFiftyTheMicrophoneFrameIsAtOneSecond) {
  join();
  frame();
  session.set_sequence_counter(50);
  audio.log.waiting = {opus_packet()};
  frame();
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].timestamp, (MediaDuration{1, 0}));
  EXPECT_EQ(transport.sent[0].sequence, 50u);
}

// Capture runs only when unmuted, undeafened and the host can write; audio-only keeps capture but
// never wants the camera.
TEST_F(CallFixture, CaptureIsWantedOnlyUnmutedUndeafenedAndWritable) {
  join();
  frame();
  EXPECT_EQ(audio.log.captures_alive, 1);
  // Packets waiting in the sink when the user mutes are never sent: the capture goes first.
  audio.log.waiting = {opus_packet(), opus_packet()};
  session.toggle_mute();
  frame();
  EXPECT_EQ(audio.log.captures_alive, 0);
  EXPECT_TRUE(transport.sent.empty());
  session.toggle_mute();
  audio.log.waiting.clear();
  frame();
  EXPECT_EQ(audio.log.captures_alive, 1);
  // Unmuting starts a second capture rather than reviving the first.
  EXPECT_EQ(audio.log.captures_started, 2);
  // Losing write permission stops the capture and the camera on the next frame, without any
  // toggle.
  host.set_can_write(false);
  frame();
  EXPECT_EQ(audio.log.captures_alive, 0);
  EXPECT_FALSE(video.camera_wanted);
  host.set_can_write(true);
  session.toggle_audio_only();
  frame();
  EXPECT_EQ(audio.log.captures_alive, 1);
  EXPECT_FALSE(video.camera_wanted);
  // A capture that cannot start is retried each frame and sends nothing meanwhile.
  session.toggle_mute();
  frame();
  audio.log.capture_fails = true;
  session.toggle_mute();
  frame();
  frame();
  EXPECT_EQ(audio.log.captures_alive, 0);
  EXPECT_EQ(session.stats().last_error, "microphone capture could not start");
  audio.log.capture_fails = false;
  frame();
  EXPECT_EQ(audio.log.captures_alive, 1);
}

// For each kind, a frame of exactly 2'097'152 bytes is sent and one more byte is refused; only the
// offending source stops.
TEST_F(CallFixture, MediaLimitStopsOnlyThatSource) {
  struct Case {
    MediaKind kind;
    const char* status;
  };
  const Case cases[] = {
      {MediaKind::Camera,
       "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit"},
      {MediaKind::Microphone,
       "Microphone stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media "
       "limit"},
      {MediaKind::ScreenShare,
       "Screen sharing stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media "
       "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeTransport t;
    FakeAudio a;
    FakeVideo v;
    harness::DocumentCallHost h{harness::make_call_workspace(), kMe};
    CallSession s{h, t, a, v};
    s.join_call(kVoice);
    v.answer = ScreenCaptureAnswer{5, ""};
    s.share_screen();
    // One begin_frame and pump start the capture and the shared screen, so every source is live.
    s.begin_frame();
    s.pump();
    ASSERT_EQ(a.log.captures_alive, 1);
    // Published explicitly so the check below shows that the limit unpublished it.
    t.publish(c.kind);
    h.clear_dispatched();

    EXPECT_TRUE(s.send_media(kMe, c.kind, {}, std::vector<std::uint8_t>(2'097'152)));
    EXPECT_FALSE(s.send_media(kMe, c.kind, {}, std::vector<std::uint8_t>(2'097'153)));
    EXPECT_EQ(s.status(), c.status);
    EXPECT_FALSE(t.is_published(c.kind));
    // Only the frame within the limit was sent.
    EXPECT_EQ(t.sent.size(), 1u);
    // Microphone drops its capture, camera counts a drop, screen ends sharing; the other sources
    // keep running.
    EXPECT_EQ(a.log.captures_alive, c.kind == MediaKind::Microphone ? 0 : 1);
    EXPECT_EQ(v.camera_drops, c.kind == MediaKind::Camera ? 1 : 0);
    EXPECT_EQ(s.state().sharing, c.kind != MediaKind::ScreenShare);
    // The next begin_frame stops the screen and dispatches SetScreenShare false only for the
    // screen share case; the other kinds dispatch nothing.
    s.begin_frame();
    if (c.kind == MediaKind::ScreenShare) {
      EXPECT_EQ(v.stops, 1);
      ASSERT_EQ(h.dispatched().size(), 1u);
      EXPECT_EQ(std::get<actions::SetScreenShare>(h.dispatched()[0]).sharing, false);
    } else {
      EXPECT_TRUE(h.dispatched().empty());
    }
  }
}

// With the counter at kMax − 1 one more frame is sent; the next would use kMax, so every source
// stops and nothing is sent until rejoining.
TEST_F(CallFixture, SequenceLimitStopsEverySourceUntilRejoining) {
  join();
  video.answer = ScreenCaptureAnswer{5, ""};
  session.share_screen();
  for (auto k : {MediaKind::Camera, MediaKind::ScreenShare}) transport.publish(k);
  session.set_sequence_counter(kMax - 1);
  EXPECT_TRUE(session.send_media(kMe, MediaKind::Camera, {}, {1}));
  EXPECT_EQ(transport.sent.back().sequence, kMax - 1);
  EXPECT_FALSE(session.send_media(kMe, MediaKind::Microphone, {}, {1}));
  EXPECT_EQ(session.status(),
            "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
  EXPECT_TRUE(transport.published().empty());
  EXPECT_FALSE(session.state().sharing);
  EXPECT_EQ(video.stops, 1);
  audio.log.waiting = {opus_packet()};
  // The waiting microphone packet is not sent: sent stays at the single camera frame.
  frame();
  EXPECT_EQ(transport.sent.size(), 1u);
  // Leaving resets the counter and the status; the first frame after rejoining is 0 at 0.
  session.leave_call();
  frame();
  EXPECT_EQ(session.sequence_counter(), 0u);
  EXPECT_FALSE(session.status());
  session.join_call(kVoice);
  audio.log.waiting = {opus_packet()};
  frame();
  EXPECT_EQ(transport.sent.back().sequence, 0u);
  EXPECT_EQ(transport.sent.back().timestamp, MediaDuration{});
}

// Arrivals are checked per source and per kind: a sequence must rise, 0 at timestamp 0 restarts an
// entry, and the source must be another member of our call.
TEST_F(CallFixture, ReceivedFramesPassTheSourceMembershipAndSequenceChecks) {
  add_member("u_ann", kVoice, "ticket:ann");
  add_member("u_bob", kVoice, "ticket:bob");
  add_member("u_out", kVoice2, "ticket:out");
  join();
  frame();
  struct Arrival {
    std::string source;
    MediaKind kind;
    std::uint64_t seq, ts;
    bool accepted;
    const char* why;
  };
  // Three are refused by sequence (backwards, repeated, 0 not at 0), one as our own and two as
  // non-members.
  const Arrival arrivals[] = {
      {"u_ann", MediaKind::Microphone, 7, 140, true, "first"},
      {"u_ann", MediaKind::Microphone, 5, 100, false, "backwards"},
      {"u_ann", MediaKind::Microphone, 7, 140, false, "repeated"},
      {"u_ann", MediaKind::Camera, 5, 165, true, "own entry per kind"},
      {"u_bob", MediaKind::Microphone, 3, 60, true, "own entry per source"},
      {"u_ann", MediaKind::Microphone, 8, 160, true, "next"},
      {"u_ann", MediaKind::Microphone, 0, 0, true, "rejoined: 0 at 0 always passes"},
      {"u_ann", MediaKind::Microphone, 1, 20, true, "after the rejoin"},
      {"u_ann", MediaKind::Microphone, 0, 20, false, "0 but not at 0"},
      {kMe, MediaKind::Microphone, 100, 2000, false, "our own"},
      {"u_out", MediaKind::Microphone, 1, 20, false, "not a member of this call"},
      {"u_nobody", MediaKind::ScreenShare, 1, 33, false, "not a member at all"},
  };
  for (const auto& a : arrivals)
    transport.inbound.push_back(incoming(a.source, a.kind, a.seq, a.ts));
  frame();

  // Accepted microphone frames: ann 7, 8, 0, 1 and bob 3, five in all; ann's camera frame is the
  // only video.
  std::size_t audio_expected = 0;
  for (const auto& a : arrivals) {
    if (a.accepted && a.kind == MediaKind::Microphone) ++audio_expected;
  }
  EXPECT_EQ(audio.log.pushed.size(), audio_expected);
  ASSERT_EQ(video.received.size(), 1u);
  EXPECT_EQ(video.received[0].kind, MediaKind::Camera);

  const auto stats = session.stats();
  EXPECT_EQ(stats.discarded_by.at("sequence"), 3u);
  EXPECT_EQ(stats.discarded_by.at("own"), 1u);
  EXPECT_EQ(stats.discarded_by.at("not_member"), 2u);
  ASSERT_EQ(stats.peers.size(), 2u);
  EXPECT_EQ(stats.peers[0].user, "u_ann");
  // received counts all seven of ann's microphone arrivals, including the three refused; played
  // and decoded count only her four accepted ones.
  EXPECT_EQ(stats.peers[0].received.microphone, 7u);
  EXPECT_EQ(stats.peers[0].received.camera, 1u);
  EXPECT_EQ(stats.peers[0].discarded, 3u);
  EXPECT_EQ(stats.peers[0].audio_packets_played, 4u);
  EXPECT_EQ(stats.peers[0].audio_buffers_decoded, 4u);
}

// While deafened, ann's packet is dropped but her playback stays, so undeafening reuses it without
// starting a second.
TEST_F(CallFixture, DeafenedDiscardsAudioButKeepsThePlayback) {
  add_member("u_ann", kVoice, "ticket:ann");
  join();
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 1, 20));
  frame();
  ASSERT_EQ(audio.log.pushed.size(), 1u);
  session.toggle_deafen();
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 2, 40));
  frame();
  EXPECT_EQ(audio.log.pushed.size(), 1u);
  EXPECT_EQ(audio.playbacks(), 1u);
  // Deafening also mutes: the capture step is told so, and no capture runs.
  EXPECT_TRUE(audio.log.capture_steps.back().deafened);
  EXPECT_FALSE(audio.capturing());
  session.toggle_deafen();
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 3, 60));
  frame();
  EXPECT_EQ(audio.log.pushed.size(), 2u);
  EXPECT_EQ(audio.log.playbacks_started, 1);
  EXPECT_EQ(session.stats().discarded_by.at("deafened"), 1u);
}

// Each speaker is played on a playback of their own, so two speakers' packets both start at 0
// instead of taking turns on one clock (which would run it twice as fast as real time).
TEST_F(CallFixture, EachSpeakerHasAPlaybackOfTheirOwn) {
  // Pushed times are relative to each speaker's first packet: ann's 20 and 40 ms become 0 and 20,
  // bob's 180 becomes 0.
  add_member("u_ann", kVoice, "ticket:ann");
  add_member("u_bob", kVoice, "ticket:bob");
  join();
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 1, 20));
  transport.inbound.push_back(incoming("u_bob", MediaKind::Microphone, 9, 180));
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 2, 40));
  frame();
  const std::map<std::string, std::vector<std::uint64_t>> expected = {{"u_ann", {0, 20}},
                                                                      {"u_bob", {0}}};
  EXPECT_EQ(audio.log.pushed_at_ms, expected);
  EXPECT_EQ(audio.log.playbacks_started, 2);
  const auto s = session.stats();
  EXPECT_EQ(s.audio_playbacks, 2u);
  ASSERT_EQ(s.peers.size(), 2u);
  // Three accepted packets, split across the two peers.
  EXPECT_EQ(s.peers[0].audio_buffers_decoded + s.peers[1].audio_buffers_decoded, 3u);
}

// A failed start drops the packet as no_playback; the next packet tries again and is played.
TEST_F(CallFixture, UnstartablePlaybackDiscardsAndIsRetriedWithTheNextPacket) {
  add_member("u_ann", kVoice, "ticket:ann");
  join();
  audio.log.playback_fails = true;
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 1, 20));
  frame();
  EXPECT_EQ(session.stats().discarded_by.at("no_playback"), 1u);
  EXPECT_EQ(session.stats().last_error, "audio playback could not start");
  audio.log.playback_fails = false;
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 2, 40));
  frame();
  EXPECT_EQ(audio.log.playbacks_started, 1);
  EXPECT_EQ(audio.log.pushed.size(), 1u);
}

// The oversized camera frame sets a status, so the checks after leaving show that status cleared
// along with the counter and media.
TEST_F(CallFixture, OutsideACallEverythingIsDroppedAndStaleArrivalsAreFlushed) {
  add_member("u_ann", kVoice, "ticket:ann");
  join();
  video.answer = ScreenCaptureAnswer{5, ""};
  session.share_screen();
  audio.log.waiting = {opus_packet()};
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 40, 800));
  video.camera_payload = std::vector<std::uint8_t>(10, 1);
  frame();
  session.send_media(kMe, MediaKind::Camera, {}, std::vector<std::uint8_t>(2'097'153));
  ASSERT_TRUE(session.status());
  session.leave_call();
  // Arrives after leaving; the frame discards it without playing it, leaving inbound empty.
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 41, 820));
  const int drops = video.drops;
  frame();
  EXPECT_EQ(audio.log.captures_alive, 0);
  EXPECT_EQ(audio.playbacks(), 0u);
  EXPECT_GT(video.drops, drops);
  EXPECT_EQ(session.sequence_counter(), 0u);
  EXPECT_FALSE(session.status());
  EXPECT_TRUE(transport.inbound.empty());
  // The table was emptied: after rejoining, a lower sequence from the same peer is accepted.
  session.join_call(kVoice);
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 3, 60));
  frame();
  EXPECT_EQ(audio.log.pushed.size(), 2u);
}

// The sender error ends sharing and sets the status in the same frame; SetScreenShare false is
// dispatched by the next frame.
TEST_F(CallFixture, ScreenSenderErrorEndsSharing) {
  join();
  video.answer = ScreenCaptureAnswer{5, ""};
  session.share_screen();
  frame();
  host.clear_dispatched();
  video.screen_error = "encoder lost";
  frame();
  EXPECT_EQ(session.status(), "Screen sharing stopped: encoder lost");
  EXPECT_FALSE(session.state().sharing);
  frame();
  ASSERT_EQ(host.dispatched().size(), 1u);
  EXPECT_EQ(std::get<actions::SetScreenShare>(host.dispatched()[0]).sharing, false);
}

// Whatever peers send, the pump neither crashes nor lets a bad frame reach playback.
TEST_F(CallFixture, GarbageFromPeersIsDiscarded) {
  add_member("u_ann", kVoice, "ticket:ann");
  join();
  // Fixed seed keeps the garbage the same on every run.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string sources[] = {"u_ann", kMe, "u_x", std::string(256, 'z')};
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 64; ++i) {
      // Payload sizes are multiples of 8 from 0 to 2040 bytes.
      std::vector<std::uint8_t> payload(static_cast<std::size_t>(byte(rng)) * 8);
      for (auto& b : payload) b = static_cast<std::uint8_t>(byte(rng));
      // Sources cycle through four and kinds through three, so each source gets a quarter of the
      // 2560 frames.
      transport.inbound.push_back(incoming(
          sources[i % 4], static_cast<MediaKind>(i % 3), static_cast<std::uint64_t>(byte(rng)),
          static_cast<std::uint64_t>(byte(rng)), std::move(payload)));
    }
    frame();
  }
  // These three are invalid: a camera frame over the limit, a 257-character source and an empty
  // source; the 256-character source above was not counted as invalid.
  transport.inbound.push_back(
      incoming("u_ann", MediaKind::Camera, 999, 0, std::vector<std::uint8_t>(2'097'153, 1)));
  transport.inbound.push_back(incoming(std::string(257, 'u'), MediaKind::Microphone, 1000, 0));
  transport.inbound.push_back(incoming("", MediaKind::Microphone, 1001, 0));
  const auto video_frames = video.received.size();
  frame();
  EXPECT_EQ(video.received.size(), video_frames);
  EXPECT_EQ(session.stats().discarded_by.at("invalid"), 3u);
  // Whatever reached playback parses as an Opus packet.
  for (const auto& p : audio.log.pushed) EXPECT_TRUE(media::parse_opus_packet(p));
  const auto s = session.stats();
  EXPECT_GT(s.discarded_by.at("bad_audio"), 0u);
  // Our own, u_x and the 256-z source each send a quarter of all frames: 40 × 64 × 3 / 4 = 1920.
  EXPECT_EQ(s.discarded_by.at("own") + s.discarded_by.at("not_member"), 40u * 64u * 3u / 4u);
}

}  // namespace
}  // namespace chat::calls::testing

namespace chat::calls::testing {
namespace {

// Before joining: not in a call, null channel and status, no peers.
TEST_F(CallFixture, StatsJsonForScripts) {
  auto out = nlohmann::json::parse(to_json(session.stats()));
  EXPECT_EQ(out["in_call"], false);
  EXPECT_TRUE(out["channel"].is_null());
  EXPECT_TRUE(out["status"].is_null());
  EXPECT_TRUE(out["peers"].empty());

  add_member("u_ann", kVoice, "ticket:ann");
  join();
  // Sequence 2 arrives first, so sequence 1 is refused as backwards: two received, one discarded
  // by sequence, one decoded.
  transport.inbound.push_back(incoming("u_ann", media::MediaKind::Microphone, 2, 40));
  transport.inbound.push_back(incoming("u_ann", media::MediaKind::Microphone, 1, 20));
  audio.log.waiting = {opus_packet()};
  frame();
  // The oversized camera frame sets the status that the JSON then carries.
  session.send_media(kMe, media::MediaKind::Camera, {}, std::vector<std::uint8_t>(2'097'153));
  out = nlohmann::json::parse(to_json(session.stats()));
  EXPECT_EQ(out["in_call"], true);
  EXPECT_EQ(out["channel"], kVoice);
  EXPECT_EQ(
      out["status"],
      "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit");
  ASSERT_EQ(out["peers"].size(), 1u);
  const auto& p = out["peers"][0];
  EXPECT_EQ(p["user"], "u_ann");
  EXPECT_EQ(p["connected"], true);
  // Per-kind sent counts include zeros for kinds never sent.
  EXPECT_EQ(p["sent"], (nlohmann::json{{"microphone", 1}, {"camera", 0}, {"screen_share", 0}}));
  EXPECT_EQ(p["received"]["microphone"], 2);
  EXPECT_EQ(p["discarded"], 1);
  EXPECT_EQ(p["discarded_by"], (nlohmann::json{{"sequence", 1}}));
  EXPECT_EQ(p["audio_buffers_decoded"], 1);
  EXPECT_EQ(p["pictures_decoded"], (nlohmann::json{{"camera", 0}, {"screen_share", 0}}));
  // The tooltip text shows each peer with its connection state.
  EXPECT_NE(tooltip_text(session.stats()).find("u_ann: connected"), std::string::npos);
}

}  // namespace
}  // namespace chat::calls::testing
