// The continuation record and the session's continuity hooks: export, import, offers, taking a
// call over, moving away and the exchange bookkeeping.
#include <gtest/gtest.h>

#include "calls/call_fixture.h"

namespace chat::calls::testing {
namespace {

using Names = std::vector<std::string>;

// A continuation for the fixture's voice channel with microphone and camera on, no screen share,
// and only share audio muted. The cases below each change one field of it.
ChatCallContinuation voice_continuation() {
  return {std::string(harness::kWorkspace),
          kVoice,
          {true, true, false, false},
          {false, false, false, true}};
}

// The exact string pins the key order, which follows the struct's field order, as well as the
// nesting of media and controls.
TEST(Continuation, JsonKeepsItsKeyOrderAndRoundTrips) {
  ChatCallContinuation c{"ws_1", "c_2", {true, false, true, false}, {true, true, false, true}};
  EXPECT_EQ(to_json(c),
            R"({"workspace_id":"ws_1","channel_id":"c_2","media":{"microphone":true,)"
            R"("camera":false,"screen_share":true,"share_audio":false},"controls":)"
            R"({"microphone_muted":true,"camera_muted":true,"screen_share_paused":false,)"
            R"("share_audio_muted":true}})");
  // Parsing the exported text must give back an equal record, which relies on
  // ChatCallContinuation's equality.
  EXPECT_EQ(parse_continuation(to_json(c)), c);
}

TEST(Continuation, ParseAndValidity) {
  const std::string good = to_json(voice_continuation());
  auto with = [&](ChatCallContinuation c) { return to_json(c); };
  auto c = voice_continuation();
  struct Case {
    const char* name;
    std::string text;
    bool parses, valid;
  };
  // Rows with parses=false fail on the JSON's shape or types. Rows that parse but have valid=false
  // break a content rule: share audio on, microphone off, an empty id, a character outside the
  // allowed set, or an id over 256 characters.
  const Case cases[] = {
      {"good", good, true, true},
      {"share audio", with([&] {
         auto x = c;
         x.media.share_audio = true;
         return x;
       }()),
       true, false},
      {"no microphone", with([&] {
         auto x = c;
         x.media.microphone = false;
         return x;
       }()),
       true, false},
      {"empty channel", with([&] {
         auto x = c;
         x.channel_id = "";
         return x;
       }()),
       true, false},
      {"space in id", with([&] {
         auto x = c;
         x.workspace_id = "ws 1";
         return x;
       }()),
       true, false},
      {"256 chars", with([&] {
         auto x = c;
         x.channel_id = std::string(256, 'a');
         return x;
       }()),
       true, true},
      {"257 chars", with([&] {
         auto x = c;
         x.channel_id = std::string(257, 'a');
         return x;
       }()),
       true, false},
      {"every allowed char", with([&] {
         auto x = c;
         x.channel_id = "aZ09-.:_";
         return x;
       }()),
       true, true},
      {"not json", "{", false, false},
      {"array", "[]", false, false},
      {"missing controls",
       R"({"workspace_id":"a","channel_id":"b","media":{"microphone":true,)"
       R"("camera":true,"screen_share":false,"share_audio":false}})",
       false, false},
      {"string for bool", std::string(good).replace(good.find("true"), 4, "\"t\""), false, false},
      {"id is a number", R"({"workspace_id":1})", false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto parsed = parse_continuation(k.text);
    // ASSERT, so a row whose parse outcome is already wrong never reaches the validity check.
    ASSERT_EQ(parsed.has_value(), k.parses);
    if (parsed) {
      EXPECT_EQ(is_valid(*parsed), k.valid);
    }
  }
}

// With no call there is nothing to export. After joining, the mute and audio-only toggles show up
// as the microphone being muted and the camera facet being off, with the camera marked muted.
TEST_F(CallFixture, ExportDescribesTheCallAndOffersItOnce) {
  EXPECT_FALSE(session.export_continuation());
  join();
  session.toggle_mute();
  session.toggle_audio_only();
  auto json = session.export_continuation();
  ASSERT_TRUE(json);
  auto c = parse_continuation(*json);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workspace_id, harness::kWorkspace);
  EXPECT_EQ(c->channel_id, kVoice);
  EXPECT_EQ(c->media, (RealtimeMediaFacets{true, false, false, false}));
  EXPECT_EQ(c->controls, (RealtimeControlIntent{true, true, false, true}));
  // The first export also offered it; the mark stops a second offer.
  auto messages = session.take_continuity_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<OfferContinuation>(messages[0]).continuation, *json);
  // A frame with nothing changed must not repeat the offer.
  session.begin_frame();
  EXPECT_TRUE(session.take_continuity_messages().empty());
  // An exchange in progress: no offers of our own; once it ends, the call is offered again.
  session.on_continuity_event(ContinuityExchangeOpened{"x1"});
  session.begin_frame();
  EXPECT_TRUE(session.take_continuity_messages().empty());
  session.on_continuity_event(ContinuityEnded{"x2"});
  session.begin_frame();
  EXPECT_TRUE(session.take_continuity_messages().empty());
  session.on_continuity_event(ContinuityEnded{"x1"});
  session.begin_frame();
  EXPECT_EQ(session.take_continuity_messages().size(), 1u);
}

// Import rejects invalid records, the text channel, an unknown channel, another workspace and
// unparsable text. None of these failures sets current_continuation; only the valid import does.
TEST_F(CallFixture, ImportAcceptsOnlyAVoiceChannelOfThatWorkspace) {
  auto c = voice_continuation();
  auto text = [](ChatCallContinuation x) { return to_json(x); };
  auto changed = [&](auto edit) {
    auto x = c;
    edit(x);
    return text(x);
  };
  EXPECT_FALSE(session.import_continuation(changed([](auto& x) { x.media.share_audio = true; })));
  EXPECT_FALSE(session.import_continuation(changed([](auto& x) { x.channel_id = ""; })));
  EXPECT_FALSE(session.import_continuation(
      changed([](auto& x) { x.channel_id = std::string(harness::kTextChannel); })));
  EXPECT_FALSE(session.import_continuation(changed([](auto& x) { x.channel_id = "c_gone"; })));
  EXPECT_FALSE(session.import_continuation(
      changed([](auto& x) { x.workspace_id = std::string(harness::kOtherWorkspace); })));
  EXPECT_FALSE(session.import_continuation("nonsense"));
  EXPECT_FALSE(session.current_continuation());
  EXPECT_TRUE(session.import_continuation(text(c)));
  EXPECT_EQ(session.current_continuation(), c);
}

// Offers under another name and unparsable offers are ignored. A good offer only fills the pending
// slot; the takeover and the next frame join the call without dispatching actions or playing cues.
TEST_F(CallFixture, AnOfferAddressedToUsIsTakenOverOnTheNextFrameWithoutActions) {
  auto c = voice_continuation();
  c.media.camera = false;
  c.controls.microphone_muted = true;
  session.on_continuity_event(ContinuityOffered{"someone.else", to_json(c)});
  EXPECT_FALSE(session.pending_continuation());
  session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), "{bad"});
  EXPECT_FALSE(session.pending_continuation());
  session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), to_json(c)});
  EXPECT_EQ(session.pending_continuation(), c);
  EXPECT_FALSE(session.state().in_call);  // only slots until the frame

  session.on_continuity_event(ContinuityTakeOver{});
  frame();
  EXPECT_TRUE(host.dispatched().empty());
  EXPECT_TRUE(session.state().in_call);
  EXPECT_EQ(session.state().channel, kVoice);
  EXPECT_TRUE(session.state().muted);
  EXPECT_TRUE(session.state().audio_only);  // the camera facet is off
  EXPECT_FALSE(session.state().sharing);
  EXPECT_FALSE(session.pending_continuation());
  EXPECT_EQ(session.current_continuation(), c);
  EXPECT_TRUE(audio.log.cues.empty());

  // The same continuation again changes nothing.
  session.toggle_mute();
  session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), to_json(c)});
  session.on_continuity_event(ContinuityTakeOver{});
  frame();
  EXPECT_FALSE(session.state().muted);
}

// A share in the continuation needs a screen-capture request. If the request can't be made, the
// takeover is abandoned with the offer text. If the answer comes back with no node, the session
// leaves the call and reports the answer's reason. With node 11, sharing starts on that node.
TEST_F(CallFixture, TakingOverAShareAsksForTheScreenOrAbandons) {
  auto c = voice_continuation();
  c.media.screen_share = true;
  const std::string offer = to_json(c);
  auto take = [&] {
    session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), offer});
    session.on_continuity_event(ContinuityTakeOver{});
    frame();
  };

  video.request_possible = false;
  take();
  EXPECT_FALSE(session.state().in_call);
  auto messages = session.take_continuity_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<ContinuationAbandoned>(messages[0]).continuation, offer);

  video.request_possible = true;
  video.answer = std::nullopt;
  take();
  EXPECT_TRUE(session.state().in_call);
  EXPECT_EQ(video.requests, 1);
  video.answer = ScreenCaptureAnswer{std::nullopt, "closed without an answer"};
  frame();
  EXPECT_FALSE(session.state().in_call);
  messages = session.take_continuity_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(std::get<ContinuationAbandoned>(messages.back()).reason, "closed without an answer");

  video.answer = ScreenCaptureAnswer{11, ""};
  take();
  EXPECT_TRUE(session.state().in_call);
  EXPECT_TRUE(session.state().sharing);
  EXPECT_EQ(video.started_nodes, std::vector<std::uint32_t>{11});

  // A paused share is not restored.
  c.controls.screen_share_paused = true;
  c.channel_id = kVoice2;
  session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), to_json(c)});
  session.on_continuity_event(ContinuityTakeOver{});
  frame();
  EXPECT_EQ(session.state().channel, kVoice2);
  EXPECT_FALSE(session.state().sharing);
  EXPECT_EQ(video.requests, 2);
}

// Withdrawals and move-aways count only for the open exchange x1; events naming x2 are ignored.
TEST_F(CallFixture, ExchangeBookkeeping) {
  join();
  const std::string offer = to_json(voice_continuation());
  session.on_continuity_event(ContinuityExchangeOpened{"x1"});
  session.on_continuity_event(ContinuityOffered{std::string(kContinuityName), offer});
  session.on_continuity_event(ContinuityWithdrawn{"x2"});  // another exchange: ignored
  EXPECT_TRUE(session.pending_continuation());
  session.on_continuity_event(ContinuityWithdrawn{"x1"});
  EXPECT_FALSE(session.pending_continuation());

  session.on_continuity_event(ContinuityMovedAway{"x2"});
  frame();
  EXPECT_TRUE(session.state().in_call);
  // Records the cue count before leaving, so the check below can show that moving away plays no
  // cue.
  const auto cues = audio.log.cues.size();
  session.on_continuity_event(ContinuityMovedAway{"x1"});
  EXPECT_TRUE(session.state().in_call);  // applied by the next frame
  frame();
  EXPECT_FALSE(session.state().in_call);
  // Moving away leaves through a single LeaveCall action, publishes nothing on the transport and
  // plays no cue.
  EXPECT_EQ(action_names(host.dispatched()), Names{"LeaveCall"});
  EXPECT_TRUE(transport.published().empty());
  EXPECT_EQ(audio.log.cues.size(), cues);
}

}  // namespace
}  // namespace chat::calls::testing
