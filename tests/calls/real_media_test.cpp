// Real media: call members over QUIC on loopback with the GStreamer audio pipelines. Opus
// packets captured on one side are decoded by the other side's playback pipeline. Without an
// audio device GStreamer's automatic source records silence and its sink discards in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls/harness/call_harness.h"
#include "calls/opus_packet.h"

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
  ma.session().join_call(std::string(kVoiceChannel));
  mb.session().join_call(std::string(kVoiceChannel));
  h.sync_documents();

  ASSERT_TRUE(run_until(
      h, [&] { return decoded_from(mb, "u_a") >= 10 && decoded_from(ma, "u_b") >= 10; }, 15s))
      << "a heard " << decoded_from(ma, "u_b") << ", b heard " << decoded_from(mb, "u_a");
  const auto sb = mb.session().stats();
  EXPECT_TRUE(sb.capturing_audio);
  EXPECT_TRUE(sb.playing_audio);
  EXPECT_GT(sb.playback_clock_ms, 0u);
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
    EXPECT_FALSE(s.playing_audio);
  }
}

}  // namespace
}  // namespace chat::calls::harness
