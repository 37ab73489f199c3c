// Two devices as two processes: the other device is a process of its own that keeps its
// document in a file, syncs with us over QUIC, is killed in the middle of a burst and started
// again on the same file, address and key.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace zarn_ui::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

TEST(SyncBetweenProcesses, PeerKilledMidBurstComesBackWithNothingLost) {
  char tmpl[] = "/tmp/zarn-sync-peer-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::string file = (dir / "workspace.automerge").string();
  const DocumentId id = DocumentId::random();
  const std::string seed(64, '7');
  const std::string port = std::to_string(free_udp_port());

  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  crdt::Document doc;
  CrdtSyncDocument sync(doc);
  SyncSession session(sync);
  p2p::EndpointConfig config;
  config.bind = "127.0.0.1:0";
  // A killed peer sends no goodbye: its connection ends when the idle timeout passes, which is
  // shortened here so the test need not sit out the default.
  config.connection.idle_timeout_ns = 2'000'000'000;
  config.connection.keep_alive_ns = 500'000'000;
  QuicTransportOptions options;
  options.min_backoff = 50ms;
  options.max_backoff = 200ms;
  auto quic = QuicTransport::bind((*runtime)->io(), config, id, options);
  ASSERT_TRUE(quic);
  QuicTransport* transport = quic->get();
  session.add_transport(std::move(*quic));
  auto poll = [&] { (void)session.poll(); };

  {
    testing::Child peer({ZARN_SYNC_PEER_BIN, file, id.url(), seed, port, "300"});
    auto ticket = peer.read_line(20s);
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(transport->connect(*ticket));
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(doc.put(crdt::ObjId::root(), "ours" + std::to_string(i), std::int64_t{i}));
      doc.commit();
    }
    // Kill it once its changes have started to arrive, while ours are still on their way.
    ASSERT_TRUE(testing::wait_until([&] { return doc.change_count() > 100; }, 20s, poll));
  }  // SIGKILL

  // Its 300 changes were saved before it served them; it comes back with them and whatever of
  // ours it saved, and the rest follows.
  testing::Child again({ZARN_SYNC_PEER_BIN, file, id.url(), seed, port, "5"});
  ASSERT_TRUE(again.read_line(20s));
  ASSERT_TRUE(testing::wait_until([&] { return doc.change_count() == 405 && session.in_sync(); },
                                  30s, poll));
  for (int i = 0; i < 50; ++i) {  // let it save what it applied
    poll();
    std::this_thread::sleep_for(2ms);
  }
  again.kill();
  auto saved = zarn_ui::persist::open_migrating({"test"}, {}, file);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)->doc().change_count(), 405u);
  EXPECT_EQ((*saved)->doc().heads(), doc.heads());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zarn_ui::sync
