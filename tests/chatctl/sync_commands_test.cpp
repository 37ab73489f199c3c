// chatctl url and chatctl sync against a real QUIC peer on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "chatctl/sync_commands.h"
#include "app/sync_setup.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace chat::chatctl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::ensure_document_url;
using app::kDocumentUrlFileName;

// Gives each test its own directory from mkdtemp under /tmp; the destructor removes it with
// everything in it and ignores removal errors.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zarn-chatctl-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(ChatctlUrl, MintsOnceThenKeepsTheUrlAndRefusesAGarbledFile) {
  TempDir dir;
  const fs::path doc = dir.path / "workspace.automerge";
  // The first call writes the URL file beside the document; the second must read that file back
  // and return the same id instead of minting a new one.
  auto first = ensure_document_url(doc);
  ASSERT_TRUE(first) << first.error();
  auto second = ensure_document_url(doc);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  std::ifstream in(dir.path / kDocumentUrlFileName);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, first->url());

  { std::ofstream(dir.path / kDocumentUrlFileName) << "automerge:not-a-valid-id\n"; }
  // Once the URL file holds an id that cannot be parsed, ensure_document_url fails, run_url exits
  // with status 1, and the file keeps its content.
  EXPECT_FALSE(ensure_document_url(doc));
  EXPECT_EQ(run_url(doc), 1);
  std::ifstream again(dir.path / kDocumentUrlFileName);
  std::getline(again, line);
  EXPECT_EQ(line, "automerge:not-a-valid-id");  // never overwritten
}

TEST(ChatctlSync, SyncsTheFileWithAPeerAndSavesIt) {
  TempDir dir;
  const fs::path doc_path = dir.path / "workspace.automerge";
  auto id = ensure_document_url(doc_path);
  ASSERT_TRUE(id);
  {  // the file holds two changes of its own
    // Put, commit, then put and save: the reopened file later counts 7 changes, the 5 from the
    // peer plus 2 here, so the save also records the second, uncommitted put.
    auto h = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE((*h)->doc().put(crdt::ObjId::root(), "mine", std::int64_t{1}));
    (*h)->doc().commit();
    ASSERT_TRUE((*h)->doc().put(crdt::ObjId::root(), "mine2", std::int64_t{2}));
    ASSERT_TRUE((*h)->save());
  }

  // The peer: another device holding other changes of the same document.
  auto runtime = p2p::Runtime::start(2);
  ASSERT_TRUE(runtime);
  crdt::Document peer_doc;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(peer_doc.put(crdt::ObjId::root(), "p" + std::to_string(i), std::int64_t{i}));
    peer_doc.commit();
  }
  zarn_ui::sync::CrdtSyncDocument peer_sync(peer_doc);
  zarn_ui::sync::SyncSession peer(peer_sync);
  p2p::EndpointConfig config;
  // Port 0 lets the system choose a free loopback port; the ticket below carries the bound address
  // that run_sync dials.
  config.bind = "127.0.0.1:0";
  auto quic = zarn_ui::sync::QuicTransport::bind((*runtime)->io(), config, *id);
  ASSERT_TRUE(quic);
  const std::string ticket = (*quic)->ticket();
  peer.add_transport(std::move(*quic));

  std::vector<std::string_view> args = {"--peer", ticket, "--timeout", "20"};
  // run_sync blocks until it completes or times out, so it runs on another thread while this
  // thread keeps polling the peer session that has to answer it.
  auto result = std::async(std::launch::async, [&] { return run_sync(doc_path, args); });
  while (result.wait_for(5ms) != std::future_status::ready) (void)peer.poll();
  EXPECT_EQ(result.get(), 0);
  // Extra polls after run_sync returns let the peer take in whatever arrived last; the check that
  // peer_doc holds "mine2" depends on them.
  for (int i = 0; i < 20; ++i) (void)peer.poll();

  auto reopened = zarn_ui::persist::open_migrating({"test"}, {}, doc_path);
  ASSERT_TRUE(reopened) << reopened.error();
  // 2 changes written locally plus 5 from the peer.
  EXPECT_EQ((*reopened)->doc().change_count(), 7u);
  EXPECT_EQ((*reopened)->doc().get(crdt::ObjId::root(), "p4")->as_int(), 4);
  EXPECT_EQ(peer_doc.get(crdt::ObjId::root(), "mine2")->as_int(), 2);
}

// Makes one committed change and checks whether the engine's incremental save starts with the
// expected four-byte prefix; the server test below is skipped when it does not.
bool engine_writes_automerge_changes() {
  crdt::Document d;
  EXPECT_TRUE(d.put(crdt::ObjId::root(), "k", std::int64_t{1}));
  d.commit();
  const auto bytes = d.save_incremental();
  return bytes.size() > 4 && bytes[0] == 0x85 && bytes[1] == 0x6f && bytes[2] == 0x4a &&
         bytes[3] == 0x83;
}

TEST(ChatctlSync, TwoDevicesMeetThroughTheServer) {
  // The server applies what it relays, so it takes only Automerge's change format.
  if (!engine_writes_automerge_changes())
    GTEST_SKIP() << "the document engine does not write Automerge change chunks yet";
  zarn_ui::sync::testing::SyncServer server;
  ASSERT_TRUE(server.running());
  TempDir one, two;
  const fs::path doc1 = one.path / "workspace.automerge", doc2 = two.path / "workspace.automerge";
  auto id = ensure_document_url(doc1);
  ASSERT_TRUE(id);
  // Copying the URL file puts both files on the same document id, so both run_sync calls exchange
  // changes for one document through the server.
  fs::copy_file(one.path / kDocumentUrlFileName, two.path / kDocumentUrlFileName);
  for (const auto& [path, key] : {std::pair{doc1, "one"}, std::pair{doc2, "two"}}) {
    auto h = zarn_ui::persist::open_migrating({"test"}, {}, path);
    ASSERT_TRUE(h);
    ASSERT_TRUE((*h)->doc().put(crdt::ObjId::root(), key, std::int64_t{1}));
    ASSERT_TRUE((*h)->save());
  }
  const std::string url = server.url();
  std::vector<std::string_view> args = {"--server", url, "--timeout", "30"};
  // One, two, one again: after the third run both files hold both changes.
  EXPECT_EQ(run_sync(doc1, args), 0);
  // The second run fetches "one" from the server and sends "two"; only the third run can bring
  // "two" back to doc1.
  EXPECT_EQ(run_sync(doc2, args), 0);
  EXPECT_EQ(run_sync(doc1, args), 0);
  for (const auto& path : {doc1, doc2}) {
    auto h = zarn_ui::persist::open_migrating({"test"}, {}, path);
    ASSERT_TRUE(h);
    EXPECT_TRUE((*h)->doc().get(crdt::ObjId::root(), "one"));
    EXPECT_TRUE((*h)->doc().get(crdt::ObjId::root(), "two"));
  }
}

TEST(ChatctlSync, TimesOutOrRefusesWithAReason) {
  TempDir dir;
  const fs::path doc = dir.path / "workspace.automerge";
  // A ticket for a key nobody holds, at a port nobody serves.
  const std::string nobody =
      R"({"id":")" + std::string(64, 'a') + R"(","addrs":[{"Ip":"127.0.0.1:9"}]})";
  // Status 1 is a sync that started and failed: no answer before the timeout, a ticket that does
  // not parse, or a server under the reserved .invalid name that never resolves. Status 64 is
  // arguments that do not parse, such as a non-numeric timeout or --peer with no value.
  struct Case {
    std::vector<std::string_view> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--peer", nobody, "--timeout", "0.5"}, 1},
      {{"--peer", "not a ticket"}, 1},
      {{"--server", "http://example.invalid"}, 1},
      {{"--timeout", "soon", "--peer", nobody}, 64},
      {{"--peer"}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    EXPECT_EQ(run_sync(doc, c.args), c.status);
  }
}

}  // namespace
}  // namespace chat::chatctl
