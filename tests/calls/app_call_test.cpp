// Two whole applications in a call, without a display: each a ChatApp with its own document,
// QUIC transport on loopback and GStreamer call audio (without devices the automatic source
// records silence and the automatic sink discards in real time). The documents are merged by the
// harness. What one member captures is decoded by the other's playback; muting stops the flow at
// the next frame; closing the window leaves the call before the document is saved; leaving tears
// every pipeline down.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "calls/gst/gst_audio_media.h"
#include "calls/harness/app/app_call_harness.h"
#include "chatctl/call_stats_command.h"
#include "document/entities.h"

namespace chat::calls::harness {
namespace {

using namespace std::chrono_literals;
using views::ControlId;
using K = views::ControlKind;
using Clock = std::chrono::steady_clock;

// Frames at 60 Hz with polls between them whenever a media waker rings, as the window loop runs
// them, until `done` holds or the time is up.
template <typename Done>
bool run_until(AppCallHarness& h, Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  auto next_frame = Clock::now();
  while (Clock::now() < end) {
    if (Clock::now() >= next_frame) {
      h.frame();
      next_frame += 16ms;
      if (done()) return true;
    }
    for (auto& m : h.members()) {
      if (m->wakes().wait(Clock::now())) m->poll();
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::uint64_t decoded_from(AppMember& m, const std::string& user) {
  for (const auto& p : m.calls().stats().peers) {
    if (p.user == user) return p.audio_buffers_decoded;
  }
  return 0;
}

std::uint64_t received_from(AppMember& m, const std::string& user) {
  for (const auto& p : m.calls().stats().peers) {
    if (p.user == user) return p.received.microphone;
  }
  return 0;
}

bool in_call_document(AppMember& m, const std::string& user) {
  for (const auto& member : document::read_call_members(m.doc().doc(), kAppVoiceChannel)) {
    if (member.user == user) return true;
  }
  return false;
}

const media::CallAudio& call_audio(AppMember& m) {
  return dynamic_cast<const GstAudioMedia&>(m.calls().audio()).call_audio();
}

TEST(AppCall, TwoApplicationsTalkMuteAndLeave) {
  AppCallHarness h;
  auto a = h.add_member("u_ann");
  auto b = h.add_member("u_bob");
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  AppMember& ma = **a;
  AppMember& mb = **b;
  const auto jobs_a = call_audio(ma).state_jobs();
  const auto jobs_b = call_audio(mb).state_jobs();

  // Joining is activating the voice channel, as a click does.
  ma.activate(ControlId::of(K::VoiceChannel, std::string(kAppVoiceChannel)));
  mb.activate(ControlId::of(K::VoiceChannel, std::string(kAppVoiceChannel)));
  h.sync_documents();
  ASSERT_TRUE(ma.calls().in_call());
  ASSERT_TRUE(mb.calls().in_call());

  ASSERT_TRUE(run_until(
      h, [&] { return decoded_from(mb, "u_ann") >= 10 && decoded_from(ma, "u_bob") >= 10; }, 20s))
      << "ann heard " << decoded_from(ma, "u_bob") << ", bob heard " << decoded_from(mb, "u_ann");
  // Packets moved between frames too: the wakers rang and the polls ran the pump.
  EXPECT_GT(ma.wakes().rings(), 0u);

  // What scripts read: the issue's shape, with this call's numbers.
  const auto json = nlohmann::json::parse(mb.calls().stats_json());
  EXPECT_EQ(json["in_call"], true);
  EXPECT_EQ(json["channel"], kAppVoiceChannel);
  ASSERT_EQ(json["peers"].size(), 1u);
  EXPECT_EQ(json["peers"][0]["user"], "u_ann");
  EXPECT_EQ(json["peers"][0]["connected"], true);
  EXPECT_GE(json["peers"][0]["received"]["microphone"], 10);
  EXPECT_GE(json["peers"][0]["audio_buffers_decoded"], 10);
  EXPECT_EQ(json["peers"][0]["discarded"], 0);
  EXPECT_EQ(json["audio_playbacks"], 1);
  EXPECT_NE(mb.calls().diagnostics().find("u_ann: connected"), std::string::npos);

  // chatctl call-stats prints what the application answers, on one line.
  std::istringstream in;
  std::ostringstream out, err;
  const chatctl::AppRequest ask = [&](std::string_view name) -> zarn::Result<std::string> {
    if (auto answer = mb.app().answer_app_request(name)) return *answer;
    return zarn::make_error("unknown request");
  };
  ASSERT_EQ(chatctl::run_call_stats({}, ask, {in, out, err}), 0) << err.str();
  const std::string printed = out.str();
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
  EXPECT_EQ(nlohmann::json::parse(printed)["peers"][0]["user"], "u_ann");

  // Muting: the frame that sees it sends nothing more, and ann's capture is gone.
  ma.activate(ControlId::of(K::CallMute));
  ma.frame();
  const auto sent = ma.calls().stats().sent.microphone;
  EXPECT_FALSE(ma.calls().audio().capturing());
  run_until(
      h, [] { return false; }, 300ms);
  EXPECT_EQ(ma.calls().stats().sent.microphone, sent);
  const auto heard = received_from(mb, "u_ann");
  run_until(
      h, [] { return false; }, 200ms);
  EXPECT_EQ(received_from(mb, "u_ann"), heard);
  // Bob still talks.
  const auto from_bob = decoded_from(ma, "u_bob");
  EXPECT_TRUE(run_until(
      h, [&] { return decoded_from(ma, "u_bob") > from_bob + 5; }, 5s));

  // Bob closes the window: he leaves the call before his document is saved.
  mb.close();
  EXPECT_FALSE(mb.calls().in_call());
  EXPECT_FALSE(in_call_document(mb, "u_bob"));
  EXPECT_EQ(call_audio(mb).playbacks(), 0u);
  EXPECT_EQ(call_audio(mb).capture_pipeline(), nullptr);
  h.sync_documents();
  EXPECT_FALSE(in_call_document(ma, "u_bob"));

  // Ann leaves with the control; the next frame drops her pipelines.
  ma.activate(ControlId::of(K::CallLeave));
  ma.frame();
  EXPECT_EQ(call_audio(ma).playbacks(), 0u);
  EXPECT_EQ(call_audio(ma).capture_pipeline(), nullptr);
  h.members().clear();
  EXPECT_TRUE(jobs_a->wait_idle(10s));
  EXPECT_TRUE(jobs_b->wait_idle(10s));
}

// What the command does with answers it cannot use, and with arguments.
TEST(CallStatsCommand, RefusesWhatIsNotCallStats) {
  struct Case {
    std::vector<std::string_view> args;
    zarn::Result<std::string> answer;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {{"--all"}, std::string(R"({"in_call":false,"peers":[]})"), 64, "takes no arguments"},
      {{}, zarn::make_error("no running application serves x"), 1, "no running application"},
      {{}, std::string("not json"), 1, "not call stats"},
      {{}, std::string(R"({"in_call":"yes","peers":[]})"), 1, "not call stats"},
      {{}, std::string(R"({"in_call":true})"), 1, "not call stats"},
      {{}, std::string(R"({"in_call":false,"channel":null,"peers":[]})"), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::istringstream in;
    std::ostringstream out, err;
    const auto ask = [&](std::string_view) { return c.answer; };
    EXPECT_EQ(chatctl::run_call_stats(c.args, ask, {in, out, err}), c.code);
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    EXPECT_EQ(out.str().empty(), c.code != 0);
  }
}

}  // namespace
}  // namespace chat::calls::harness
