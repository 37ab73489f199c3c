// A large arrival from another device is applied over many frames while the window keeps
// running: this device's own message shows at once meanwhile, and every arrived message shows
// once the arrival ends. The other device dials this one over QUIC on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "actions/chat_action.h"
#include "actions/dispatch.h"
#include "app/chat_app_fixture.h"
#include "app/sync_setup.h"
#include "document/access.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/seed.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_document.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace chat::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace zs = zarn_ui::sync;

// Scans the read model's messages in order for one id.
bool shows(const document::ReadModel& model, const std::string& id) {
  for (const auto& m : model.messages)
    if (m.id == id) return true;
  return false;
}

class BulkArrival : public ChatAppTest {
 protected:
  BulkArrival() {
    SyncFeatureOptions o;
    // Only the sync bind variable gets an answer: loopback port 0, so the system picks a free
    // port. Every other lookup reads as unset.
    o.env = [](const char* name) -> const char* {
      return std::string_view(name) == kSyncBindVar ? "127.0.0.1:0" : nullptr;
    };
    app.sync_feature().set_options(std::move(o));
    app.set_interactive(true);
    frame();
  }
  void frame() {
    // Each frame stamps the host with the real clock before syncing, since the transfer runs in
    // real time across the loop's sleeps.
    host.time = Clock::now();
    sync();
  }
};

TEST_F(BulkArrival, OwnMessagesShowAtOnceAndEveryArrivalShowsAtTheEnd) {
  auto* service = app.sync_feature().service();
  ASSERT_NE(service, nullptr);
  ASSERT_FALSE(service->ticket().empty());
  const std::string channel = app.model().current_channel;
  const std::size_t before = app.model().messages.size();

  // The other device: this workspace plus 3,000 messages, one change each.
  constexpr int kArriving = 3000;
  // Forking this device's document gives the remote the same workspace and channels, so the only
  // difference is the new messages.
  crdt::Document remote = doc_host->doc().fork();
  {
    using namespace document;
    const crdt::ObjId list =
        ensure_list(remote, ensure_map(remote, crdt::ObjId::root(), kMessages), channel);
    for (int i = 0; i < kArriving; ++i) {
      const crdt::ObjId m = append_map(remote, list, "insert msg");
      put_str(remote, m, "id", "m_far" + std::to_string(i));
      put_str(remote, m, "author", "u_far");
      put_int(remote, m, "ts", document::kDemoNow + i);
      put_str(remote, m, "parent", "");
      (void)remote.splice_text(ensure_text(remote, m, "text"), 0, 0, "far " + std::to_string(i));
      // One commit per message makes 3,000 separate changes, enough that applying them spans many
      // frames.
      remote.commit();
    }
  }
  auto rt = p2p::Runtime::start(1);
  ASSERT_TRUE(rt);
  zs::CrdtSyncDocument rs(remote);
  zs::SyncSession rsession(rs);
  p2p::EndpointConfig c;
  c.bind = "127.0.0.1:0";
  // The remote binds its own loopback endpoint for the document the service shares, then dials the
  // service's ticket.
  auto t = zs::QuicTransport::bind((*rt)->io(), c, service->document());
  ASSERT_TRUE(t);
  (*t)->connect(service->ticket());
  rsession.add_transport(std::move(*t));

  const auto deadline = Clock::now() + 60s;
  // Each step polls the remote session, runs one local frame and then sleeps 1 ms.
  auto step = [&] {
    rsession.poll();
    frame();
    std::this_thread::sleep_for(1ms);
  };
  while (service->session().changes_in_progress() == 0 && Clock::now() < deadline) step();
  ASSERT_GT(service->session().changes_in_progress(), 0u) << "the arrival never started";

  // Mid-arrival, this device sends: the next frame shows it.
  actions::SendMessage mine;
  mine.channel = channel;
  mine.id = "m_mine";
  mine.author = "u_me";
  mine.ts = document::kDemoNow;
  mine.text = "sent while the history arrives";
  ASSERT_TRUE(
      actions::dispatch_chat_action(*doc_host, mine, std::nullopt, zarn_ui::Origin::Person));
  frame();
  EXPECT_TRUE(shows(app.model(), "m_mine"));
  // The arrival is still in progress here, so the own message showed before the arrival finished,
  // not after it.
  EXPECT_GT(service->session().changes_in_progress(), 0u) << "the arrival ended too soon to tell";

  while (app.model().messages.size() < before + kArriving + 1 && Clock::now() < deadline) step();
  EXPECT_EQ(app.model().messages.size(), before + kArriving + 1);
  EXPECT_TRUE(shows(app.model(), "m_far" + std::to_string(kArriving - 1)));
}

}  // namespace
}  // namespace chat::app
