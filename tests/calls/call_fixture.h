// A call session over a real document (actions applied as the host would), with fake media.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/apply.h"
#include "calls/call_session.h"
#include "calls/fakes.h"
#include "calls/harness/document_call_host.h"

namespace chat::calls::testing {

// kMe is the local user of every fixture host; kVoice and kVoice2 copy the harness's two voice
// channels into strings so they compare directly with the channel fields of dispatched actions.
inline const std::string kMe = "u_me";
inline const std::string kVoice{harness::kVoiceChannel};
inline const std::string kVoice2{harness::kOtherVoiceChannel};

// Reduces each dispatched action to its kName through std::visit, so tests can check the order of
// actions as plain strings; this compiles only while every ChatAction alternative has a kName.
inline std::vector<std::string> action_names(const std::vector<actions::ChatAction>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) {
    out.push_back(std::visit([](const auto& v) { return std::string(v.kName); }, a));
  }
  return out;
}

// Members are initialized in declaration order, so host, transport and the three fakes must stay
// above session, which is constructed from them.
class CallFixture : public ::testing::Test {
 protected:
  harness::DocumentCallHost host{harness::make_call_workspace(), kMe};
  FakeTransport transport;
  FakeAudio audio;
  FakeVideo video;
  CallSession session{host, transport, audio, video};

  // Someone else's client puts them into a call.
  void add_member(const std::string& user, const std::string& channel = kVoice,
                  std::optional<std::string> ticket = std::nullopt, bool muted = false,
                  bool sharing = false) {
    // Writes the other user's actions straight into the document, not through session, as a remote
    // client would; commit then refresh makes the host's model see them before the next frame.
    auto& doc = host.doc();
    actions::apply(doc, actions::JoinCall{channel, user});
    // Fields are channel, user, talking, muted, deafened, audio_only; talking is !muted, the same
    // rule the toggle tests check for the local user.
    actions::apply(doc, actions::SetCallState{channel, user, !muted, muted, false, false});
    if (ticket) actions::apply(doc, actions::SetCallTicket{channel, user, *ticket});
    if (sharing) actions::apply(doc, actions::SetScreenShare{channel, user, true});
    doc.commit();
    host.refresh();
  }

  // One frame as the application runs it.
  void frame() {
    // Begin, refresh, pump: anything begin_frame dispatches is in the refreshed model before pump
    // connects and moves media.
    session.begin_frame();
    host.refresh();
    session.pump();
  }

  void join(const std::string& channel = kVoice) {
    // Clearing here leaves host.dispatched() holding only what the test does after joining.
    session.join_call(channel);
    host.clear_dispatched();
  }

  static media::MediaFrame incoming(const std::string& source, media::MediaKind kind,
                                    std::uint64_t seq, std::uint64_t ts_ms,
                                    std::vector<std::uint8_t> payload = opus_packet()) {
    // Splits ts_ms into whole seconds and nanoseconds, e.g. 1500 ms becomes {1, 500'000'000}.
    return {source,
            std::move(payload),
            {ts_ms / 1000, static_cast<std::uint32_t>(ts_ms % 1000) * 1'000'000u},
            seq,
            kind};
  }
};

}  // namespace chat::calls::testing
