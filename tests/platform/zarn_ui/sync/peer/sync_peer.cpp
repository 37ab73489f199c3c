// A second device for the sync tests, as a process of its own: it opens a document file (with
// its lock), adds changes, serves it over QUIC and keeps syncing until it is killed.
// Usage: zarn_sync_peer FILE DOCUMENT_ID KEY_SEED_HEX PORT CHANGES
// Prints its ticket on one line once its own changes are saved.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

using namespace zarn_ui::sync;

int main(int argc, char** argv) {
  if (argc != 6) return 64;
  auto id = parse_document_url(argv[2]);
  const std::string seed_hex = argv[3];
  if (!id || seed_hex.size() != 64) return 64;
  p2p::SecretKey key;
  for (std::size_t i = 0; i < 32; ++i)
    key.seed[i] = static_cast<std::uint8_t>(std::stoi(seed_hex.substr(2 * i, 2), nullptr, 16));
  const int changes = std::stoi(argv[5]);

  auto handle = zarn_ui::persist::open_migrating({"sync-peer"}, {}, argv[1]);
  if (!handle) {
    std::cerr << handle.error() << "\n";
    return 1;
  }
  crdt::Document& doc = (*handle)->doc();
  const std::size_t base = doc.change_count();
  for (int i = 0; i < changes; ++i) {
    if (!doc.put(crdt::ObjId::root(), "h" + std::to_string(base + i), std::int64_t{i})) return 1;
    doc.commit();
  }
  if (!(*handle)->save()) return 1;

  auto runtime = p2p::Runtime::start(2);
  if (!runtime) return 1;
  CrdtSyncDocument sync(doc);
  SyncSession session(sync);
  p2p::EndpointConfig config;
  config.bind = std::string("127.0.0.1:") + argv[4];
  config.secret_key = key;
  auto quic = QuicTransport::bind((*runtime)->io(), config, *id);
  if (!quic) {
    std::cerr << quic.error() << "\n";
    return 1;
  }
  std::cout << (*quic)->ticket() << std::endl;
  session.add_transport(std::move(*quic));
  for (;;) {
    if (session.poll().document_changed && !(*handle)->save()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
