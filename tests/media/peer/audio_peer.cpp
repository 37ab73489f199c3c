// The second member of a call for the two-process audio tests: a PeerTransport and a CallAudio
// run by a media pump that sleeps until a captured packet, an arriving frame or a command wakes
// it. Line protocol: prints "ticket <json>" once bound; reads "connect <ticket>", "mute",
// "unmute", "stats" (answered with one "stats ..." line) and "quit".
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "media/call_audio.h"
#include "media/peer_transport.h"

namespace {

using namespace chat::media;

constexpr const char* kSource = "u_peer";

void ring(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

int run(std::shared_ptr<chat::media::gst::StateJobs>& jobs) {
  PeerTransport::Options options;
  options.bind = "127.0.0.1:0";
  auto transport = PeerTransport::create(options);
  if (!transport) {
    std::fprintf(stderr, "audio_peer: %s\n", transport.error().c_str());
    return 1;
  }
  auto& media = *transport.value();
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  media.set_arrival_waker([wake] { ring(wake); });
  CallAudio audio;
  jobs = audio.state_jobs();
  audio.set_packet_waker([wake] { ring(wake); });
  LocalAudio local{.muted = false, .deafened = false, .can_write = true};
  std::uint64_t sequence = 0, received = 0;

  std::cout << "ticket " << media.ticket() << std::endl;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
    ::poll(fds, 2, 20);
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);

    if (fds[0].revents & (POLLIN | POLLHUP)) {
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
      if (command == "connect") {
        std::string ticket;
        std::getline(line >> std::ws, ticket);
        media.connect(ticket);
      } else if (command == "mute" || command == "unmute") {
        local.muted = command == "mute";
      } else if (command == "stats") {
        const AudioStats s = audio.stats();
        std::cout << "stats sent=" << s.sent << " received=" << received << " pushed=" << s.pushed
                  << " decoded=" << s.decoded << std::endl;
      } else if (command == "quit") {
        audio.stop();
        ::close(wake);
        return 0;
      }
    }

    audio.capture(local, [&](std::vector<std::uint8_t> packet) {
      MediaFrame f{.source = kSource,
                   .payload = std::move(packet),
                   .timestamp = microphone_timestamp(sequence),
                   .sequence = sequence,
                   .kind = MediaKind::Microphone};
      ++sequence;
      media.send(f);
      return true;
    });
    for (const MediaFrame& f : media.drain()) {
      if (f.kind != MediaKind::Microphone) continue;
      ++received;
      audio.receive(f.source, f.payload, local);
    }
  }
  ::close(wake);
  return 0;
}

}  // namespace

int main() {
  std::shared_ptr<chat::media::gst::StateJobs> jobs;
  const int rc = run(jobs);
  // Every pipeline torn down, GStreamer's leak tracer (when on) reports at deinitialisation.
  if (jobs && !jobs->wait_idle(std::chrono::seconds(10))) return 2;
  gst_deinit();
  return rc;
}
