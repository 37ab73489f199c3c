// Two of our sync sessions meet through the real sync server, which the test starts; faults
// are the server dying mid-sync and coming back.
#include <gtest/gtest.h>

#include <future>

#include "platform/zarn_ui/sync/change_store.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/repo_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace zarn_ui::sync {
namespace {

using namespace std::chrono_literals;

struct Client {
  crdt::Document doc;
  CrdtSyncDocument sync{doc};
  SyncSession session{sync};
  std::vector<std::string> errors;

  Client(const std::string& url, const DocumentId& id) {
    RepoTransportOptions o;
    o.server_url = url;
    o.document = id;
    o.min_backoff = 50ms;
    o.max_backoff = 400ms;
    auto t = RepoTransport::start(o);
    EXPECT_TRUE(t) << t.error();
    if (t) session.add_transport(std::move(*t));
  }
  void poll() {
    auto r = session.poll();
    errors.insert(errors.end(), r.errors.begin(), r.errors.end());
  }
  void write(int from, int count) {
    for (int i = from; i < from + count; ++i) {
      ASSERT_TRUE(doc.put(crdt::ObjId::root(), "k" + std::to_string(i), std::int64_t{i}));
      doc.commit();
    }
  }
};

std::string describe(Client& c) {
  std::string out = "changes " + std::to_string(c.doc.change_count()) + "; peers:";
  for (const auto& p : c.session.peers())
    out += " " + p.name + (p.connected ? " up" : " down") + (p.in_sync ? " in-sync" : "") +
           (p.unavailable ? " unavailable" : "");
  for (const auto& e : c.errors) out += "\n  " + e;
  return out + "\n";
}

bool connected(Client& c) {
  auto peers = c.session.peers();
  return !peers.empty() && peers[0].connected;
}

bool converged(Client& a, Client& b) {
  return a.doc.heads() == b.doc.heads() && a.session.in_sync() && b.session.in_sync();
}

TEST(SyncThroughServer, TwoSessionsConvergeAndSurviveTheServerDying) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  const DocumentId id = DocumentId::random();
  Client a(server.url(), id);
  Client b(server.url(), id);
  a.write(0, 20);
  b.write(100, 5);
  auto both = [&] {
    a.poll();
    b.poll();
  };
  ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 20s, both))
      << describe(a) << describe(b);
  EXPECT_EQ(b.doc.change_count(), 25u);

  // The server dies while a burst is on its way; nothing committed is lost, and the sessions
  // pick up again when it is back.
  a.write(20, 300);
  for (int i = 0; i < 3; ++i) both();
  server.kill();
  b.write(400, 3);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        for (const auto& p : a.session.peers())
          if (p.connected) return false;
        return true;
      },
      10s, both));
  ASSERT_TRUE(server.restart());
  ASSERT_TRUE(testing::wait_until([&] { return converged(a, b); }, 30s, both));
  EXPECT_EQ(a.doc.change_count(), 328u);
  EXPECT_EQ(b.doc.get(crdt::ObjId::root(), "k319")->as_int(), 319);
  EXPECT_EQ(a.doc.get(crdt::ObjId::root(), "k402")->as_int(), 402);

  // Quiet connections stay quiet: nothing more crosses once in sync.
  const auto heads = a.doc.heads();
  for (int i = 0; i < 20; ++i) {
    both();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(a.doc.heads(), heads);
  EXPECT_TRUE(converged(a, b));
}

// The server comes back without what it stored: what we believed it held must go out again,
// together with what was written while it was away, so that a client that arrives afterwards
// sees all of it.
TEST(SyncThroughServer, AServerThatLostItsStorageGetsEverythingBack) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  const DocumentId id = DocumentId::random();
  Client a(server.url(), id);
  a.write(0, 20);
  auto poll = [&] { a.poll(); };
  ASSERT_TRUE(testing::wait_until([&] { return a.session.in_sync(); }, 20s, poll)) << describe(a);

  server.kill();
  a.write(20, 3);
  ASSERT_TRUE(testing::wait_until([&] { return !connected(a); }, 10s, poll));
  ASSERT_TRUE(server.restart(testing::SyncServer::Storage::Wiped));
  ASSERT_TRUE(testing::wait_until([&] { return a.session.in_sync(); }, 20s, poll)) << describe(a);

  auto js = std::async(std::launch::async, [&] {
    return testing::run_node("repo_client.mjs", {server.url(), id.url(), "theirs", "yes"});
  });
  while (js.wait_for(5ms) != std::future_status::ready) poll();
  auto out = js.get();
  ASSERT_TRUE(out);
  for (const char* key : {"\"k0\":0", "\"k19\":19", "\"k22\":22"})
    EXPECT_NE(out->find(key), std::string::npos) << key << " in " << *out;
}

TEST(SyncThroughServer, ReferenceRepoClientSyncsWithUs) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  const DocumentId id = DocumentId::random();
  Client a(server.url(), id);
  a.write(0, 3);
  auto poll = [&] { a.poll(); };
  ASSERT_TRUE(testing::wait_until([&] { return a.session.in_sync(); }, 20s, poll)) << describe(a);
  // A client written with the reference Repo finds our document, adds to it and reads it back.
  auto js = std::async(std::launch::async, [&] {
    return testing::run_node("repo_client.mjs", {server.url(), id.url(), "theirs", "yes"});
  });
  while (js.wait_for(5ms) != std::future_status::ready) poll();
  auto out = js.get();
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("\"k2\":2"), std::string::npos) << *out;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        // The reference library writes a string as a text object.
        auto v = a.doc.get(crdt::ObjId::root(), "theirs");
        auto text = v ? v->as_obj(crdt::ObjType::Text) : std::nullopt;
        return text && a.doc.text(*text) == "yes";
      },
      20s, poll))
      << describe(a);
}

// A client whose document is a store of Automerge changes made by the reference library.
struct StoreClient {
  testing::ChangeStore store;
  SyncSession session{store};
  std::vector<std::string> errors;

  StoreClient(const std::string& url, const DocumentId& id, const std::string& prefix, int n)
      : store(testing::ChangeStore::from_reference(
            testing::run_node("make_changes.mjs", {prefix, std::to_string(n)}).value_or("[]"))) {
    RepoTransportOptions o;
    o.server_url = url;
    o.document = id;
    o.min_backoff = 50ms;
    o.max_backoff = 400ms;
    auto t = RepoTransport::start(o);
    EXPECT_TRUE(t) << t.error();
    if (t) session.add_transport(std::move(*t));
  }
  void poll() {
    auto r = session.poll();
    errors.insert(errors.end(), r.errors.begin(), r.errors.end());
  }
  std::string describe() {
    std::string out = "changes " + std::to_string(store.size()) + ";";
    for (const auto& p : session.peers())
      out += std::string(p.connected ? " up" : " down") + (p.in_sync ? " in-sync" : "");
    for (const auto& e : errors) out += "\n  " + e;
    return out + "\n";
  }
};

TEST(SyncThroughServer, AutomergeChangesMeetThroughTheServerAndSurviveItDying) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  const DocumentId id = DocumentId::random();
  StoreClient a(server.url(), id, "a", 30);
  StoreClient b(server.url(), id, "b", 10);
  ASSERT_EQ(a.store.size(), 30u);
  auto all_in_sync = [](std::initializer_list<StoreClient*> cs, std::size_t size) {
    for (auto* c : cs)
      if (c->store.size() != size || !c->session.in_sync()) return false;
    return true;
  };
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return all_in_sync({&a, &b}, 40);
      },
      30s,
      [&] {
        a.poll();
        b.poll();
      }))
      << a.describe() << b.describe();
  EXPECT_EQ(a.store.heads(), b.store.heads());

  // A third client arrives with a burst; the server dies while it is being passed on.
  StoreClient c(server.url(), id, "c", 200);
  auto all = [&] {
    a.poll();
    b.poll();
    c.poll();
  };
  ASSERT_TRUE(testing::wait_until([&] { return c.store.size() > 200; }, 30s, all)) << c.describe();
  server.kill();
  ASSERT_TRUE(server.restart());
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return all_in_sync({&a, &b, &c}, 240);
      },
      60s, all))
      << a.describe() << b.describe() << c.describe();
}

TEST(SyncThroughServer, ReferenceRepoClientAndWeShareADocument) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  // The reference client creates the document on the server.
  auto created = testing::run_node("repo_client.mjs", {server.url(), "create", "hello", "world"});
  ASSERT_TRUE(created);
  const std::string url = created->substr(0, created->find('\n'));
  auto id = parse_document_url(url);
  ASSERT_TRUE(id) << url;
  StoreClient ours(server.url(), *id, "z", 5);
  auto poll = [&] { ours.poll(); };
  ASSERT_TRUE(testing::wait_until([&] { return ours.store.size() > 5 && ours.session.in_sync(); },
                                  30s, poll))
      << ours.describe();
  const std::size_t merged = ours.store.size();
  // It finds the document again, sees our changes and adds one of its own.
  auto js = std::async(std::launch::async, [&] {
    return testing::run_node("repo_client.mjs", {server.url(), url, "theirs", "yes"});
  });
  while (js.wait_for(5ms) != std::future_status::ready) poll();
  auto out = js.get();
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("\"z4\":4"), std::string::npos) << *out;
  EXPECT_NE(out->find("\"hello\":\"world\""), std::string::npos) << *out;
  ASSERT_TRUE(testing::wait_until(
      [&] { return ours.store.size() == merged + 1 && ours.session.in_sync(); }, 30s, poll))
      << ours.describe();
}

TEST(SyncThroughServer, JoinsAndReconnectsAfterTheServerDies) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  Client c(server.url(), DocumentId::random());
  auto poll = [&] { c.poll(); };
  ASSERT_TRUE(testing::wait_until([&] { return connected(c); }, 10s, poll)) << describe(c);
  EXPECT_EQ(c.session.peers()[0].name.rfind("storage-server-", 0), 0u);
  server.kill();
  ASSERT_TRUE(testing::wait_until([&] { return !connected(c); }, 10s, poll)) << describe(c);
  ASSERT_TRUE(server.restart());
  // Backoff is capped at 400 ms here, so the handshake is back well within the limit.
  ASSERT_TRUE(testing::wait_until([&] { return connected(c); }, 10s, poll)) << describe(c);
  EXPECT_EQ(c.session.peers().size(), 1u);  // the same peer again, not a second one
}

TEST(SyncThroughServer, UnknownDocumentIsReportedUnavailable) {
  testing::SyncServer server;
  ASSERT_TRUE(server.running());
  Client empty(server.url(), DocumentId::random());
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto peers = empty.session.peers();
        return !peers.empty() && peers[0].unavailable;
      },
      10s, [&] { empty.poll(); }))
      << describe(empty);
}

TEST(SyncThroughServer, MisbehavingServersGetAClearErrorAndARetry) {
  struct Case {
    const char* mode;
    const char* error;
  };
  for (const Case& c :
       {Case{"silent", "did not answer the join"},
        Case{"garbage", "bad message: repo message: malformed CBOR"}, Case{"text", "text frame"},
        Case{"cut", "closed the connection before joining"}}) {
    SCOPED_TRACE(c.mode);
    testing::SyncServer server(c.mode);
    ASSERT_TRUE(server.running());
    crdt::Document doc;
    CrdtSyncDocument sync(doc);
    SyncSession session(sync);
    RepoTransportOptions o;
    o.server_url = server.url();
    o.document = DocumentId::random();
    o.min_backoff = 50ms;
    o.join_timeout = 300ms;
    auto transport = RepoTransport::start(o);
    ASSERT_TRUE(transport);
    session.add_transport(std::move(*transport));
    // The fault repeats on every retry: seeing it twice shows the client came back for more.
    int seen = 0;
    ASSERT_TRUE(testing::wait_until([&] { return seen >= 2; }, 10s,
                                    [&] {
                                      for (const auto& e : session.poll().errors)
                                        seen += e.find(c.error) != std::string::npos;
                                    }));
    EXPECT_TRUE(session.peers().empty());
  }
}

TEST(SyncThroughServer, BadServerUrlsAreRefused) {
  for (const char* url : {"http://127.0.0.1:1", "", "ws://"}) {
    SCOPED_TRACE(url);
    RepoTransportOptions o;
    o.server_url = url;
    EXPECT_FALSE(RepoTransport::start(o));
  }
}

}  // namespace
}  // namespace zarn_ui::sync
