// Joining, leaving, the toggles, sharing and the roster: which actions go out, in which order,
// and what the local state becomes.
#include <gtest/gtest.h>

#include "calls/call_fixture.h"
#include "media/loopback_transport.h"

namespace chat::calls::testing {
namespace {

using media::MediaKind;
using Names = std::vector<std::string>;

// A join sends JoinCall, SetCallTicket, SetCallState in that order, and a switch prepends
// LeaveCall for the old channel so the user is never a member of two calls.
TEST_F(CallFixture, JoinDispatchesInOrderAndSwitchingLeavesTheOldCallFirst) {
  session.join_call(kVoice);
  EXPECT_EQ(action_names(host.dispatched()), (Names{"JoinCall", "SetCallTicket", "SetCallState"}));
  // The published ticket is whatever the transport reports for us; this fake reports "ticket:me".
  EXPECT_EQ(std::get<actions::SetCallTicket>(host.dispatched()[1]).ticket, "ticket:me");
  EXPECT_TRUE(transport.is_published(MediaKind::Microphone));
  EXPECT_EQ(audio.log.cues, std::vector<CallCue>{CallCue::Join});
  // take_surface_changed clears the flag as it reads it, so only the first call after the join
  // sees true.
  EXPECT_TRUE(session.take_surface_changed());
  EXPECT_FALSE(session.take_surface_changed());
  host.clear_dispatched();

  session.join_call(kVoice2);
  ASSERT_EQ(action_names(host.dispatched()),
            (Names{"LeaveCall", "JoinCall", "SetCallTicket", "SetCallState"}));
  EXPECT_EQ(std::get<actions::LeaveCall>(host.dispatched()[0]), (actions::LeaveCall{kVoice, kMe}));
  EXPECT_EQ(std::get<actions::JoinCall>(host.dispatched()[1]), (actions::JoinCall{kVoice2, kMe}));
  EXPECT_EQ(session.state().channel, kVoice2);
  // The document agrees: we are a member of the second call only.
  EXPECT_TRUE(host.call_members(kVoice).empty());
  // The ticket from SetCallTicket is stored on our member entry in the second call.
  ASSERT_EQ(host.call_members(kVoice2).size(), 1u);
  EXPECT_EQ(host.call_members(kVoice2)[0].ticket, "ticket:me");
}

// A second session on the same host with a loopback transport still dispatches SetCallTicket,
// carrying that transport's own ticket.
TEST_F(CallFixture, TheLoopbackTicketIsPublishedToo) {
  media::LoopbackTransport loopback;
  CallSession s{host, loopback, audio, video};
  s.join_call(kVoice);
  EXPECT_EQ(std::get<actions::SetCallTicket>(host.dispatched()[1]).ticket, "sim://local");
}

// With writes refused, none of these dispatch, change the local state, ask the desktop for a
// screen or play a cue.
TEST_F(CallFixture, WithoutWritePermissionJoinTogglesAndShareDoNothing) {
  host.set_can_write(false);
  session.join_call(kVoice);
  session.toggle_mute();
  session.toggle_deafen();
  session.toggle_audio_only();
  session.share_screen();
  EXPECT_TRUE(host.dispatched().empty());
  EXPECT_EQ(session.state(), LocalCallState{});
  EXPECT_EQ(video.requests, 0);
  EXPECT_TRUE(audio.log.cues.empty());
}

// Each case gets a fresh host and session so the toggles of one case cannot carry into the next.
TEST_F(CallFixture, ToggleInterplay) {
  struct Case {
    const char* name;
    std::vector<void (CallSession::*)()> toggles;
    bool muted, deafened, audio_only;
  };
  // Deafening also mutes; unmuting while deafened clears both; undeafening alone leaves the mute
  // it added.
  const Case cases[] = {
      {"mute", {&CallSession::toggle_mute}, true, false, false},
      {"deafen mutes", {&CallSession::toggle_deafen}, true, true, false},
      {"mute, deafen, unmute",
       {&CallSession::toggle_mute, &CallSession::toggle_deafen, &CallSession::toggle_mute},
       false,
       false,
       false},
      {"undeafen keeps muted",
       {&CallSession::toggle_deafen, &CallSession::toggle_deafen},
       true,
       false,
       false},
      {"audio only", {&CallSession::toggle_audio_only}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::DocumentCallHost h{harness::make_call_workspace(), kMe};
    CallSession s{h, transport, audio, video};
    s.join_call(kVoice);
    h.clear_dispatched();
    // Calls each listed member-function pointer on s in order.
    for (auto t : c.toggles) (s.*t)();
    EXPECT_EQ(s.state().muted, c.muted);
    EXPECT_EQ(s.state().deafened, c.deafened);
    EXPECT_EQ(s.state().audio_only, c.audio_only);
    // Every toggle publishes; the last one carries the final state, talking = not muted.
    ASSERT_EQ(h.dispatched().size(), c.toggles.size());
    EXPECT_EQ(std::get<actions::SetCallState>(h.dispatched().back()),
              (actions::SetCallState{kVoice, kMe, !c.muted, c.muted, c.deafened, c.audio_only}));
    // The local user is the only member, so index 0 is us.
    const auto member = h.call_members(kVoice).at(0);
    EXPECT_EQ(member.talking, !c.muted);
    EXPECT_EQ(member.muted, c.muted);
  }
}

// Leaving keeps mute and audio-only for the next join but drops deafen, as the SetCallState after
// rejoining shows.
TEST_F(CallFixture, LeaveThenRejoinKeepsMuteAndAudioOnlyButNotDeafenOrSharing) {
  join();
  session.toggle_deafen();  // also mutes
  session.toggle_audio_only();
  host.clear_dispatched();

  session.leave_call();
  EXPECT_EQ(action_names(host.dispatched()), Names{"LeaveCall"});
  EXPECT_FALSE(transport.is_published(MediaKind::Microphone));
  EXPECT_EQ(audio.log.cues.back(), CallCue::Leave);
  EXPECT_FALSE(session.state().in_call);
  EXPECT_TRUE(host.call_members(kVoice).empty());
  host.clear_dispatched();
  // leave_call outside a call dispatches nothing.
  session.leave_call();  // not in a call: nothing
  EXPECT_TRUE(host.dispatched().empty());

  session.join_call(kVoice);
  EXPECT_TRUE(session.state().muted);
  EXPECT_TRUE(session.state().audio_only);
  EXPECT_FALSE(session.state().deafened);
  // Talking false because still muted; deafened false even though it was on before leaving.
  EXPECT_EQ(std::get<actions::SetCallState>(host.dispatched().back()),
            (actions::SetCallState{kVoice, kMe, false, true, false, true}));
}

// Only members of our channel with a ticket are connected, and only their microphone is
// subscribed; bob has no ticket and cat is in kVoice2.
TEST_F(CallFixture, ConnectsToEveryOtherMemberWithATicketEveryFrame) {
  add_member("u_ann", kVoice, "ticket:ann");
  add_member("u_bob", kVoice);                 // no ticket yet
  add_member("u_cat", kVoice2, "ticket:cat");  // another call
  join();
  EXPECT_EQ(transport.connects, Names{"ticket:ann"});
  EXPECT_EQ(transport.subscriptions(),
            (std::vector<std::pair<std::string, MediaKind>>{{"u_ann", MediaKind::Microphone}}));
  frame();
  frame();
  // One connect on join and one per frame: 1 + 2 = 3, all to ticket:ann.
  EXPECT_EQ(transport.connects.size(), 3u);  // retried each frame; the transport dedupes
  // Once bob has a ticket he is connected too, and his ticket is the last connect.
  add_member("u_bob", kVoice, "bad-ticket");
  frame();
  EXPECT_EQ(transport.connects.back(), "bad-ticket");
  const auto stats = session.stats();
  // Two peers, ann and bob; cat is not one. Bob's connect fails here, so he is unconnected and
  // carries an error.
  ASSERT_EQ(stats.peers.size(), 2u);
  EXPECT_EQ(stats.peers[0].user, "u_ann");
  EXPECT_TRUE(stats.peers[0].connected);
  EXPECT_FALSE(stats.peers[1].connected);
  EXPECT_TRUE(stats.peers[1].last_error.has_value());
}

// u_zed and u_amy share, u_amy is muted, and the local user mutes after joining.
TEST_F(CallFixture, RosterAndPresenter) {
  add_member("u_zed", kVoice, std::nullopt, /*muted=*/false, /*sharing=*/true);
  add_member("u_amy", kVoice, std::nullopt, /*muted=*/true, /*sharing=*/true);
  add_member("u_bo", kVoice, std::nullopt, /*muted=*/false);
  join();
  session.toggle_mute();
  // Local user first; then talking members, then by id. A talking flag with muted set does not
  // count as speaking.
  const std::vector<RosterEntry> expected = {
      {kMe, false, true, false, false},
      {"u_bo", true, false, false, false},
      {"u_zed", true, false, false, true},
      {"u_amy", false, true, false, true},
  };
  EXPECT_EQ(session.call_roster(), expected);
  // The first sharing member in read-model order, unless we share.
  EXPECT_EQ(session.presenter(), "u_zed");
  // An answer already waiting with node 7 starts sharing inside share_screen itself.
  video.answer = ScreenCaptureAnswer{7, ""};
  session.share_screen();
  EXPECT_EQ(session.presenter(), kMe);
}

// With no answer yet the request stays pending, and sharing only starts when a later frame finds
// the answer.
TEST_F(CallFixture, ShareControl) {
  join();
  video.answer = std::nullopt;  // the desktop has not answered yet
  session.share_screen();
  session.share_screen();  // pending: no second request
  EXPECT_EQ(video.requests, 1);
  EXPECT_FALSE(session.state().sharing);

  video.answer = ScreenCaptureAnswer{42, ""};
  // begin_frame polls the answer, starts node 42 and dispatches SetScreenShare.
  frame();  // polled at the start of the frame, then published
  EXPECT_EQ(video.started_nodes, std::vector<std::uint32_t>{42});
  EXPECT_TRUE(session.state().sharing);
  EXPECT_EQ(std::get<actions::SetScreenShare>(host.dispatched().at(0)),
            (actions::SetScreenShare{kVoice, kMe, true}));
  EXPECT_TRUE(session.take_surface_changed());
  host.clear_dispatched();

  // While sharing, share_screen stops at once, with no request to the desktop.
  session.share_screen();  // stops at once
  EXPECT_FALSE(session.state().sharing);
  EXPECT_EQ(video.stops, 1);
  EXPECT_EQ(std::get<actions::SetScreenShare>(host.dispatched().at(0)).sharing, false);
}

// A request pending when the user leaves is answered afterwards, but nothing is started; a failed
// answer records its message under a "screen capture: " prefix.
TEST_F(CallFixture, ScreenAnswerAfterLeavingStartsNothingAndFailuresShareNothing) {
  join();
  session.share_screen();
  session.leave_call();
  video.answer = ScreenCaptureAnswer{9, ""};
  frame();
  EXPECT_TRUE(video.started_nodes.empty());
  EXPECT_FALSE(session.state().sharing);

  join();
  video.answer = ScreenCaptureAnswer{std::nullopt, "the user cancelled"};
  session.share_screen();
  EXPECT_TRUE(video.started_nodes.empty());
  EXPECT_FALSE(session.state().sharing);
  EXPECT_EQ(session.stats().last_error, "screen capture: the user cancelled");
}

// Switching channels ends the share first, so it is not carried into the new call.
TEST_F(CallFixture, SwitchingCallsWhileSharingStopsTheScreen) {
  join();
  video.answer = ScreenCaptureAnswer{3, ""};
  session.share_screen();
  ASSERT_TRUE(session.state().sharing);
  session.join_call(kVoice2);
  EXPECT_FALSE(session.state().sharing);
  EXPECT_EQ(video.stops, 1);
}

// Unlike leave_call, this plays no cue, but it still dispatches LeaveCall, unpublishes, and drops
// capture and playback.
TEST_F(CallFixture, LeavingOnExitDispatchesLeaveAndDropsMediaWithoutACue) {
  add_member("u_ann", kVoice, "ticket:ann");
  join();
  // A waiting packet and an arrival from ann make one capture and one playback exist, so their
  // teardown can be checked.
  audio.log.waiting.push_back(opus_packet());
  transport.inbound.push_back(incoming("u_ann", MediaKind::Microphone, 0, 0));
  frame();
  ASSERT_EQ(audio.log.captures_alive, 1);
  ASSERT_EQ(audio.playbacks(), 1u);
  const auto cues = audio.log.cues.size();

  session.leave_on_exit();
  EXPECT_EQ(action_names(host.dispatched()), Names{"LeaveCall"});
  EXPECT_FALSE(session.state().in_call);
  EXPECT_EQ(audio.log.captures_alive, 0);
  EXPECT_EQ(audio.playbacks(), 0u);
  EXPECT_EQ(audio.log.cues.size(), cues);
  EXPECT_TRUE(transport.published().empty());
  host.clear_dispatched();
  // A second exit call outside a call dispatches nothing.
  session.leave_on_exit();
  EXPECT_TRUE(host.dispatched().empty());
}

// The call is found in the document itself, since the model below has no entry for a channel in
// another workspace.
TEST_F(CallFixture, MembersOfACallInAnotherWorkspaceAreStillFound) {
  add_member("u_far", std::string(harness::kOtherWorkspaceVoice), "ticket:far");
  join(std::string(harness::kOtherWorkspaceVoice));
  // The read model lists only the selected workspace's calls.
  for (const auto& call : host.model().calls) {
    EXPECT_NE(call.channel, harness::kOtherWorkspaceVoice);
  }
  // Ann's peer is still connected and appears after us in the roster.
  EXPECT_EQ(transport.connects, Names{"ticket:far"});
  ASSERT_EQ(session.call_roster().size(), 2u);
  EXPECT_EQ(session.call_roster()[1].user, "u_far");
}

}  // namespace
}  // namespace chat::calls::testing
