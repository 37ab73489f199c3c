// Two and four call members over real QUIC transports on loopback, with synthetic audio:
// tickets published through the document, peers connected by the pump, audio flowing both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls/harness/call_harness.h"

namespace chat::calls::harness {
namespace {

using namespace std::chrono_literals;

// Runs frames every 5 ms until `done` holds or the time is up.
template <typename Done>
bool run_until(CallHarness& h, Done done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    h.frame();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

const PeerStats* peer(const CallStats& s, const std::string& user) {
  for (const auto& p : s.peers) {
    if (p.user == user) return &p;
  }
  return nullptr;
}

std::uint64_t received_from(CallMember& m, const std::string& user) {
  const auto s = m.session().stats();
  const PeerStats* p = peer(s, user);
  return p ? p->audio_packets_played : 0;
}

TEST(CallHarness, TwoMembersTalkMuteAndLeave) {
  CallHarness h;
  auto a = h.add_member("u_a");
  auto b = h.add_member("u_b");
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  CallMember& ma = **a;
  CallMember& mb = **b;
  ma.session().join_call(std::string(kVoiceChannel));
  mb.session().join_call(std::string(kVoiceChannel));
  h.sync_documents();

  ASSERT_TRUE(run_until(
      h, [&] { return received_from(ma, "u_b") >= 10 && received_from(mb, "u_a") >= 10; }));
  auto sa = ma.session().stats();
  ASSERT_EQ(sa.peers.size(), 1u);
  EXPECT_TRUE(sa.peers[0].connected);
  EXPECT_GT(sa.peers[0].sent.microphone, 0u);
  EXPECT_EQ(sa.peers[0].discarded, 0u);
  EXPECT_GT(sa.peers[0].audio_buffers_decoded, 0u);

  // Muting: the frame that sees it sends nothing more.
  ma.session().toggle_mute();
  h.frame();
  const auto sent_after_mute = ma.session().stats().sent.microphone;
  std::this_thread::sleep_for(60ms);
  h.frame();
  EXPECT_EQ(ma.session().stats().sent.microphone, sent_after_mute);
  EXPECT_FALSE(ma.session().stats().capturing_audio);
  // What was in flight arrives; then b hears nothing more from a.
  run_until(
      h, [] { return false; }, 200ms);
  const auto heard = received_from(mb, "u_a");
  run_until(
      h, [] { return false; }, 200ms);
  EXPECT_EQ(received_from(mb, "u_a"), heard);
  // b still talks to a.
  const auto from_b = received_from(ma, "u_b");
  ASSERT_TRUE(run_until(h, [&] { return received_from(ma, "u_b") > from_b + 5; }));

  // Leaving tears down b's pipelines at the next frame and the document forgets b.
  mb.session().leave_call();
  h.frame();
  const auto sb = mb.session().stats();
  EXPECT_FALSE(sb.in_call);
  EXPECT_FALSE(sb.capturing_audio);
  EXPECT_EQ(sb.audio_playbacks, 0u);
  EXPECT_EQ(ma.session().call_roster().size(), 1u);
}

TEST(CallHarness, FourMembersEachHearTheOtherThree) {
  CallHarness h;
  for (const char* user : {"u_1", "u_2", "u_3", "u_4"}) {
    auto m = h.add_member(user);
    ASSERT_TRUE(m) << m.error();
    (*m)->session().join_call(std::string(kVoiceChannel));
    h.sync_documents();
  }
  ASSERT_TRUE(run_until(h, [&] {
    for (auto& m : h.members()) {
      const auto s = m->session().stats();
      if (s.peers.size() != 3) return false;
      for (const auto& p : s.peers) {
        if (p.audio_packets_played < 5) return false;
      }
    }
    return true;
  }));
  for (auto& m : h.members()) {
    EXPECT_EQ(m->session().stats().discarded, 0u) << m->user();
  }
}

}  // namespace
}  // namespace chat::calls::harness
