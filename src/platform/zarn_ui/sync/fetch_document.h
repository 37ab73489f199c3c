// Fetching a whole document for a device that joins a workspace: a fresh, empty document syncs
// with the server and/or the peers until one that holds the document is in sync with it. Blocks
// the calling thread (chatctl, or a worker of the application's); the document it returns is
// the caller's, touched by no other thread.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/p2p/endpoint.h"
#include "platform/zarn_ui/sync/document_url.h"

namespace zarn_ui::sync {

struct FetchOptions {
  DocumentId document;
  std::string server_url;          // empty: none
  std::vector<std::string> peers;  // tickets
  p2p::EndpointConfig quic;        // used when there are peers
  std::chrono::milliseconds timeout{60'000};
  const std::atomic<bool>* cancel = nullptr;  // set to stop early
};

// Fails with the reason: nobody holds the document, the time ran out, cancelled, or a
// transport could not start.
zarn::Result<crdt::Document> fetch_document(const FetchOptions& options);

}  // namespace zarn_ui::sync
