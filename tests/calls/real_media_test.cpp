// Real media: call members over QUIC on loopback with the GStreamer audio pipelines. Opus
// packets captured on one side are decoded by the other side's playback pipeline. Without an
// audio device GStreamer's automatic source records silence and its sink discards in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls/gst/gst_audio_media.h"
#include "calls/harness/call_harness.h"

namespace chat::calls::harness {
namespace {

using namespace std::chrono_literals;

template <typename Done>
bool run_until(CallHarness& h, Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    h.frame();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::uint64_t decoded_from(CallMember& m, const std::string& user) {
  for (const auto& p : m.session().stats().peers) {
    if (p.user == user) return p.audio_buffers_decoded;
  }
  return 0;
}

TEST(RealMedia, OpusFromOneMemberIsDecodedByTheOther) {
  if (!make_gstreamer_audio()) GTEST_SKIP() << "this build has no GStreamer audio pipelines";
  CallHarness h;
  auto a = h.add_member("u_a", TransportChoice::PeerOnLoopback, make_gstreamer_audio());
  auto b = h.add_member("u_b", TransportChoice::PeerOnLoopback, make_gstreamer_audio());
  ASSERT_TRUE(a && b);
  CallMember& ma = **a;
  CallMember& mb = **b;
  const auto jobs_a = dynamic_cast<GstAudioMedia&>(ma.audio()).call_audio().state_jobs();
  const auto jobs_b = dynamic_cast<GstAudioMedia&>(mb.audio()).call_audio().state_jobs();
  ma.session().join_call(std::string(kVoiceChannel));
  mb.session().join_call(std::string(kVoiceChannel));
  h.sync_documents();

  ASSERT_TRUE(run_until(
      h, [&] { return decoded_from(mb, "u_a") >= 10 && decoded_from(ma, "u_b") >= 10; }, 15s))
      << "a heard " << decoded_from(ma, "u_b") << ", b heard " << decoded_from(mb, "u_a");
  const auto sb = mb.session().stats();
  EXPECT_TRUE(sb.capturing_audio);
  EXPECT_EQ(sb.audio_playbacks, 1u);
  EXPECT_EQ(sb.discarded, 0u);

  // Muting stops a's packets at the next frame.
  ma.session().toggle_mute();
  h.frame();
  const auto sent = ma.session().stats().sent.microphone;
  run_until(
      h, [] { return false; }, 200ms);
  EXPECT_EQ(ma.session().stats().sent.microphone, sent);
  EXPECT_FALSE(ma.session().stats().capturing_audio);

  // Leaving tears every pipeline down.
  ma.session().leave_call();
  mb.session().leave_call();
  h.frame();
  for (CallMember* m : {&ma, &mb}) {
    const auto s = m->session().stats();
    EXPECT_FALSE(s.capturing_audio);
    EXPECT_EQ(s.audio_playbacks, 0u);
  }
  h.members().clear();
  EXPECT_TRUE(jobs_a->wait_idle(10s));
  EXPECT_TRUE(jobs_b->wait_idle(10s));
}

// Whatever a member of the call sends, the real decoder side neither crashes nor plays it:
// payloads that are not Opus packets are discarded before the decoder, and well-framed packets
// of noise decode (to noise or silence) without harm.
TEST(RealMedia, GarbageFromAMemberNeverReachesTheDecoderBroken) {
  if (!make_gstreamer_audio()) GTEST_SKIP() << "this build has no GStreamer audio pipelines";
  CallHarness h;
  auto a = h.add_member("u_a", TransportChoice::PeerOnLoopback, make_gstreamer_audio());
  auto b = h.add_member("u_b", TransportChoice::PeerOnLoopback, make_gstreamer_audio());
  ASSERT_TRUE(a && b);
  CallMember& ma = **a;
  CallMember& mb = **b;
  const auto jobs = dynamic_cast<GstAudioMedia&>(mb.audio()).call_audio().state_jobs();
  ma.session().join_call(std::string(kVoiceChannel));
  mb.session().join_call(std::string(kVoiceChannel));
  h.sync_documents();
  const auto from_a = [&] { return mb.session().stats().peers.at(0); };
  // Once a's audio arrives the path is up; then only the garbage below goes out.
  ASSERT_TRUE(run_until(
      h, [&] { return mb.session().stats().peers.size() == 1 && from_a().received.microphone > 0; },
      10s));
  ma.session().toggle_mute();
  h.frame();
  run_until(
      h, [] { return false; }, 200ms);
  const PeerStats before = from_a();

  std::uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::uint64_t framed = 0;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> payload(next() % 300);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(next() >> 24);
    // Every fourth one framed as a one-frame 20 ms packet: it reaches the decoder.
    if (i % 4 == 0 && !payload.empty()) {
      payload[0] = 0xf8;
      ++framed;
    }
    ASSERT_TRUE(ma.session().send_media(
        "u_a", media::MediaKind::Microphone,
        media_timestamp(ma.session().sequence_counter(), kMicrophoneStepMs), std::move(payload)));
    if (i % 10 == 9) {
      h.frame();
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(run_until(
      h, [&] { return from_a().received.microphone == before.received.microphone + 200; }, 10s))
      << to_json(mb.session().stats());
  const PeerStats after = from_a();
  const auto bad = after.discarded_by.at("bad_audio");
  EXPECT_GT(bad, 0u);
  EXPECT_EQ(after.audio_packets_played + after.discarded,
            before.audio_packets_played + before.discarded + 200);
  // Framed noise is played (a burst beyond a second of audio is refused as backlog).
  EXPECT_GT(after.audio_packets_played, before.audio_packets_played);
  EXPECT_GT(framed, 0u);
  // The decoder keeps going: what it was given comes out.
  EXPECT_TRUE(run_until(
      h, [&] { return from_a().audio_buffers_decoded > before.audio_buffers_decoded; }, 5s));
  h.members().clear();
  EXPECT_TRUE(jobs->wait_idle(10s));
}

}  // namespace
}  // namespace chat::calls::harness
