// The second member of the two-process call test: a whole application (ChatApp with its own
// document, QUIC transport on loopback and GStreamer call audio) run like the window loop, driven
// by lines on standard input and answering on standard output:
//   started:            "ticket <its ticket>"
//   member USER TICKET  the other member is in the call (as document sync would tell it)
//   join | mute         activates the voice channel | the mute control
//   stats               "stats <call stats JSON>"
//   close               the window closes: "closed in_call=<0|1>" (whether the document still
//                       lists this member in the call)
// End of input: it closes (if not closed yet), waits for its pipelines' teardown and exits.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <gst/gst.h>

#include "calls/gst/gst_audio_media.h"
#include "calls/harness/app/app_call_harness.h"
#include "document/entities.h"

using namespace chat::calls::harness;
using Clock = std::chrono::steady_clock;

namespace {

bool listed(AppMember& m) {
  for (const auto& member : chat::document::read_call_members(m.doc().doc(), kAppVoiceChannel)) {
    if (member.user == m.user()) return true;
  }
  return false;
}

void reply(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string user = argc > 1 ? argv[1] : "u_peer";
  AppCallHarness h;
  auto added = h.add_member(user);
  if (!added) {
    std::cerr << "app_peer: " << added.error() << "\n";
    return 1;
  }
  AppMember& m = **added;
  const auto jobs =
      dynamic_cast<const chat::calls::GstAudioMedia&>(m.calls().audio()).call_audio().state_jobs();
  const std::string channel(kAppVoiceChannel);
  reply("ticket " + m.transport().ticket());

  bool closed = false;
  std::string pending;
  auto next_frame = Clock::now();
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 2) > 0) {
      char buf[4096];
      const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
    }
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string command;
      line >> command;
      if (command == "member") {
        std::string other, ticket;
        line >> other >> ticket;
        m.dispatch_as(other, chat::actions::JoinCall{channel, other});
        m.dispatch_as(other, chat::actions::SetCallTicket{channel, other, ticket});
        m.dispatch_as(other,
                      chat::actions::SetCallState{channel, other, true, false, false, false});
        reply("ok");
      } else if (command == "join") {
        m.activate(chat::views::ControlId::of(chat::views::ControlKind::VoiceChannel, channel));
        reply("ok");
      } else if (command == "mute") {
        m.activate(chat::views::ControlId::of(chat::views::ControlKind::CallMute));
        reply("ok");
      } else if (command == "stats") {
        reply("stats " + m.calls().stats_json());
      } else if (command == "close") {
        m.close();
        closed = true;
        reply(std::string("closed in_call=") + (listed(m) ? "1" : "0"));
      }
    }
    if (closed) continue;
    if (m.wakes().wait(Clock::now())) m.poll();
    if (Clock::now() >= next_frame) {
      m.frame();
      next_frame += std::chrono::microseconds(16'667);
    }
  }
  if (!closed) m.close();
  h.members().clear();
  const bool settled = jobs->wait_idle(std::chrono::seconds(10));
  if (gst_is_initialized()) gst_deinit();
  return settled ? 0 : 3;
}
