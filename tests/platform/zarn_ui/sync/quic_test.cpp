// Two devices syncing directly over QUIC on loopback: convergence, a peer killed mid-sync and
// brought back under the same ticket, and a peer holding another document.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace zarn_ui::sync {
namespace {

using namespace std::chrono_literals;

struct Device {
  crdt::Document doc;
  CrdtSyncDocument sync{doc};
  std::unique_ptr<SyncSession> session;
  QuicTransport* quic = nullptr;
  std::vector<std::string> errors;

  void poll() {
    if (!session) return;
    auto r = session->poll();
    errors.insert(errors.end(), r.errors.begin(), r.errors.end());
  }

  void start(asio::io_context& io, const DocumentId& id, p2p::EndpointConfig config) {
    session = std::make_unique<SyncSession>(sync);
    QuicTransportOptions o;
    o.min_backoff = 50ms;
    o.max_backoff = 200ms;
    auto t = QuicTransport::bind(io, std::move(config), id, o);
    ASSERT_TRUE(t) << t.error();
    quic = t->get();
    session->add_transport(std::move(*t));
  }
  void stop() {
    session.reset();
    quic = nullptr;
  }
  void write(int from, int count) {
    for (int i = from; i < from + count; ++i) {
      ASSERT_TRUE(doc.put(crdt::ObjId::root(), "k" + std::to_string(i), std::int64_t{i}));
      doc.commit();
    }
  }
};

p2p::EndpointConfig loopback(std::uint16_t port = 0, std::optional<p2p::SecretKey> key = {}) {
  p2p::EndpointConfig c;
  c.bind = "127.0.0.1:" + std::to_string(port);
  c.secret_key = key;
  return c;
}

std::string describe(Device& d) {
  std::string out = "changes " + std::to_string(d.doc.change_count()) + "; peers:";
  if (d.session)
    for (const auto& p : d.session->peers())
      out += " " + p.name.substr(0, 8) + (p.connected ? " up" : " down") +
             (p.in_sync ? " in-sync" : "");
  for (const auto& e : d.errors) out += "\n  " + e;
  return out + "\n";
}

bool converged(Device& a, Device& b) {
  return a.doc.heads() == b.doc.heads() && a.session->in_sync() && b.session->in_sync();
}

TEST(SyncOverQuic, PeersConvergeAndSurviveOneBeingKilled) {
  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  const DocumentId id = DocumentId::random();
  const p2p::SecretKey key = p2p::generate_secret_key();
  Device a, b;
  a.start((*runtime)->io(), id, loopback(0, key));
  b.start((*runtime)->io(), id, loopback());
  const std::string ticket = a.quic->ticket();
  auto parsed = p2p::parse_endpoint_addr(ticket);
  ASSERT_TRUE(parsed);
  const auto port = p2p::parse_socket_addr(std::get<p2p::IpAddr>(parsed->addrs.at(0)).text)->port;

  EXPECT_FALSE(b.quic->connect(b.quic->ticket()));
  EXPECT_FALSE(b.quic->connect("not a ticket"));
  ASSERT_TRUE(b.quic->connect(ticket));
  a.write(0, 40);
  b.write(100, 10);
  auto both = [&] {
    a.poll();
    b.poll();
  };
  ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 20s, both))
      << describe(a) << describe(b);
  EXPECT_EQ(a.doc.change_count(), 50u);
  // A quiet connection stays quiet: once the last answers are in, nothing more crosses.
  auto traffic = [](Device& d) {
    const auto p = d.session->peers().at(0);
    return p.messages_sent + p.messages_received;
  };
  for (int i = 0; i < 20; ++i) {
    both();
    std::this_thread::sleep_for(2ms);
  }
  const auto before_a = traffic(a), before_b = traffic(b);
  for (int i = 0; i < 50; ++i) {
    both();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(traffic(a), before_a);
  EXPECT_EQ(traffic(b), before_b);

  // Kill a in the middle of a burst from b; bring it back on the same address and key. b
  // redials by itself, and nothing either side committed is lost.
  b.write(200, 300);
  for (int i = 0; i < 3; ++i) both();
  a.stop();
  a.write(600, 2);  // a keeps working offline
  a.start((*runtime)->io(), id, loopback(port, key));
  ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 30s, both))
      << describe(a) << describe(b);
  EXPECT_EQ(a.doc.change_count(), 352u);
  EXPECT_EQ(a.doc.get(crdt::ObjId::root(), "k499")->as_int(), 499);
  EXPECT_EQ(b.doc.get(crdt::ObjId::root(), "k601")->as_int(), 601);
  // b still knows a as one peer: the same name after the reconnect.
  EXPECT_EQ(b.session->peers().size(), 1u);
  // What b keeps for a across runs restores into a new session as the same, disconnected peer.
  SyncSession later(b.sync);
  later.restore_states(b.session->saved_states());
  ASSERT_EQ(later.peers().size(), 1u);
  EXPECT_EQ(later.peers()[0].name, b.session->peers()[0].name);
  EXPECT_FALSE(later.peers()[0].connected);
}

TEST(SyncOverQuic, DevicesThatDialEachOtherKeepOneConnection) {
  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  const DocumentId id = DocumentId::random();
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    Device a, b;
    a.start((*runtime)->io(), id, loopback());
    b.start((*runtime)->io(), id, loopback());
    a.write(0, 20);
    b.write(100, 20);
    ASSERT_TRUE(a.quic->connect(b.quic->ticket()));
    ASSERT_TRUE(b.quic->connect(a.quic->ticket()));
    auto both = [&] {
      a.poll();
      b.poll();
    };
    ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 20s, both))
        << describe(a) << describe(b);
    // Let any second connection be settled, then check the sides still agree and stay in sync.
    for (int i = 0; i < 20; ++i) {
      both();
      std::this_thread::sleep_for(5ms);
    }
    a.write(200, 1);
    ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 20s, both))
        << describe(a) << describe(b);
    EXPECT_EQ(b.doc.change_count(), 41u);
    EXPECT_EQ(a.session->peers().size(), 1u);
    EXPECT_EQ(b.session->peers().size(), 1u);
  }
}

TEST(SyncOverQuic, PeerWithAnotherDocumentIsRefused) {
  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  Device a, b;
  a.start((*runtime)->io(), DocumentId::random(), loopback());
  b.start((*runtime)->io(), DocumentId::random(), loopback());
  a.write(0, 3);
  ASSERT_TRUE(b.quic->connect(a.quic->ticket()));
  std::vector<std::string> errors;
  auto both = [&] {
    for (auto* d : {&a, &b}) {
      auto r = d->session->poll();
      errors.insert(errors.end(), r.errors.begin(), r.errors.end());
    }
  };
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
          return e.find("different document") != std::string::npos;
        });
      },
      10s, both));
  EXPECT_EQ(b.doc.change_count(), 0u);
  EXPECT_TRUE(b.session->peers().empty());
}

// Reads and discards what our transport sends back to a hand-made peer.
class Ignore final : public p2p::StreamHandler {
 public:
  zarn::Result<void> on_stream_data(std::int64_t, std::span<const std::uint8_t>, bool) override {
    return zarn::ok();
  }
};

Bytes record(std::uint32_t len, std::span<const std::uint8_t> body) {
  Bytes out;
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(len >> shift));
  for (std::uint8_t b : body) out.push_back(b);
  return out;
}

Bytes record(std::string_view text) {
  return record(static_cast<std::uint32_t>(text.size()),
                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(SyncOverQuic, BadInputFromAPeerDropsItsConnectionAndLosesNothing) {
  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  const DocumentId id = DocumentId::random();
  Device a;
  a.start((*runtime)->io(), id, loopback());
  a.write(0, 5);
  const auto heads = a.doc.heads();
  auto raw = p2p::Endpoint::bind((*runtime)->io(), loopback(), {});
  ASSERT_TRUE(raw);
  const std::string hello = id.text() + " a-hand-made-peer";

  struct Case {
    const char* name;
    Bytes bytes;        // sent after the hello
    const char* error;  // what our side reports
  };
  const Bytes garbage = {0x42, 0xff, 0xff};
  const std::vector<Case> cases = {
      {"malformed sync message", record(3, garbage), "sync message"},
      {"change that does not decode",
       [] {
         SyncMessage m;
         m.changes = {Bytes{'Z', 'C', 'R', 'D', 2, 3, 0, 0, 0, 0, 1, 2, 3}};
         auto b = encode_sync_message(m);
         return record(static_cast<std::uint32_t>(b.size()), b);
       }(),
       "refused"},
      {"record too large", record(0xffffffffu, {}), "too large: 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.errors.clear();
    auto closed = std::make_shared<std::promise<std::string>>();
    (*raw)->dial(
        *p2p::parse_endpoint_addr(a.quic->ticket()), kSyncAlpn,
        [&, closed, bytes = c.bytes](auto conn) {
          ASSERT_TRUE(conn);
          auto cn = *conn;
          cn->set_stream_handler(std::make_unique<Ignore>());
          cn->set_closed_callback([closed](const std::string& why) { closed->set_value(why); });
          auto stream = cn->open_uni_stream();
          ASSERT_TRUE(stream);
          ASSERT_TRUE(cn->write(*stream, record(hello)));
          ASSERT_TRUE(cn->write(*stream, bytes));
        });
    auto gone = closed->get_future();
    ASSERT_TRUE(testing::wait_until([&] { return gone.wait_for(0s) == std::future_status::ready; },
                                    20s, [&] { a.poll(); }))
        << describe(a);
    EXPECT_TRUE(std::any_of(a.errors.begin(), a.errors.end(), [&](const std::string& e) {
      return e.find(c.error) != std::string::npos;
    })) << describe(a);
    EXPECT_EQ(a.doc.heads(), heads);
    EXPECT_EQ(a.doc.change_count(), 5u);
  }
}

}  // namespace
}  // namespace zarn_ui::sync

namespace zarn_ui::sync {
namespace {

// A big arrival under a time budget is taken a slice per poll, and every slice lands; presence
// broadcasts reach the other side and never touch the document.
TEST(SyncOverQuic, LargeArrivalIsAppliedInSlicesAndPresenceCrosses) {
  auto rt = p2p::Runtime::start(2);
  ASSERT_TRUE(rt);
  const DocumentId id = DocumentId::random();
  Device a, b;
  a.start((*rt)->io(), id, loopback());
  b.start((*rt)->io(), id, loopback());
  a.write(0, 3000);
  ASSERT_TRUE(b.quic->connect(a.quic->ticket()));

  std::size_t sliced_polls = 0;
  std::vector<EphemeralMessage> heard;
  auto both = [&] {
    a.poll();
    auto r = b.session->poll(PollLimits{64, std::chrono::microseconds(1000)});
    if (b.session->changes_in_progress() > 0) ++sliced_polls;
    for (auto& e : r.ephemeral) heard.push_back(std::move(e));
  };
  ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 60s, both))
      << describe(a) << describe(b);
  EXPECT_EQ(b.doc.change_count(), 3000u);
  EXPECT_GT(sliced_polls, 0u) << "3000 changes in one poll of a 1 ms budget";

  const auto heads = b.doc.heads();
  a.session->broadcast_ephemeral({0xa1, 0x61, 0x75, 0x61, 0x61});
  ASSERT_TRUE(testing::wait_until([&] { return !heard.empty(); }, 10s, both));
  EXPECT_EQ(heard.front().data, (Bytes{0xa1, 0x61, 0x75, 0x61, 0x61}));
  EXPECT_EQ(b.doc.heads(), heads);
  a.stop();
  b.stop();
}

// However long one change takes to apply, a poll past its budget stops after the change under
// way (the frame it runs in overruns by one change at most), and every poll makes progress.
TEST(SyncOverQuic, APollPastItsBudgetStopsAfterTheChangeUnderWay) {
  auto rt = p2p::Runtime::start(2);
  ASSERT_TRUE(rt);
  const DocumentId id = DocumentId::random();
  Device a;
  a.start((*rt)->io(), id, loopback());
  a.write(0, 40);

  // The receiving side takes longer over each change than a whole poll's budget.
  crdt::Document doc;
  CrdtSyncDocument slow(
      doc, [&](std::span<const crdt::ChangeHash> heads) { return doc.changes_since(heads); },
      [&](std::span<const std::uint8_t> bytes) {
        std::this_thread::sleep_for(3ms);
        return doc.apply_changes(bytes);
      });
  SyncSession session(slow);
  auto t = QuicTransport::bind((*rt)->io(), loopback(), id, {});
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE((*t)->connect(a.quic->ticket()));
  session.add_transport(std::move(*t));

  // Changes taken per poll while a message's changes wait, counted down its remaining ones.
  std::size_t polls_in_arrival = 0;
  std::map<std::size_t, std::size_t> taken;  // changes taken in a poll -> polls
  auto both = [&] {
    a.poll();
    const std::size_t waiting = session.changes_in_progress();
    (void)session.poll(PollLimits{64, std::chrono::microseconds(1000)});
    if (waiting == 0) return;
    ++polls_in_arrival;
    ++taken[waiting - session.changes_in_progress()];
  };
  ASSERT_TRUE(testing::wait_until([&] { return doc.heads() == a.doc.heads() && session.in_sync(); },
                                  30s, both))
      << describe(a);
  EXPECT_EQ(doc.change_count(), 40u);
  EXPECT_GT(polls_in_arrival, 0u);
  EXPECT_EQ(taken, (std::map<std::size_t, std::size_t>{{1, polls_in_arrival}}))
      << "each poll whose budget one change outlasts takes exactly one";
  a.stop();
}

}  // namespace
}  // namespace zarn_ui::sync
