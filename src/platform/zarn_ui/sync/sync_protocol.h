// The Automerge sync protocol over a SyncDocument: generate the next message for a peer and
// take in the peer's message, following Automerge's rules so that we converge with any
// Automerge peer and never repeat ourselves on a quiet connection. Call both from the thread
// that owns the document; `state` belongs to one peer.
#pragma once

#include <optional>

#include "platform/base/result.h"
#include "platform/zarn_ui/sync/sync_document.h"
#include "platform/zarn_ui/sync/sync_message.h"
#include "platform/zarn_ui/sync/sync_state.h"

namespace zarn_ui::sync {

// Changes in one message stop once they pass this many bytes; the rest follow in later rounds.
inline constexpr std::size_t kMaxChangeBytesPerMessage = 4u << 20;

// Nothing when the peer already holds everything we would say, or a message of ours still
// awaits its answer.
std::optional<SyncMessage> generate_sync_message(SyncDocument& doc, SyncState& state);

// Applies the message's changes and updates what we know of the peer. A failure (changes that
// do not decode) leaves the document as the engine left it and the state untouched.
zarn::Result<void> receive_sync_message(SyncDocument& doc, SyncState& state,
                                        const SyncMessage& message);

// The rest of receiving, for a caller that applied the message's changes itself (a slice at a
// time, say); `before` are our heads before the first of them was applied.
void settle_sync_message(SyncDocument& doc, SyncState& state, const SyncMessage& message,
                         std::vector<crdt::ChangeHash> before);

}  // namespace zarn_ui::sync
