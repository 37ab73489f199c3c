// SyncState: what one side knows about one peer during a sync conversation, as Automerge keeps
// it. Only the shared heads outlive a connection: encode/decode persist them in Automerge's
// layout (0x43, then the sorted heads), and a decoded state starts a fresh conversation.
// Value type; owned by whoever owns the conversation (the UI thread in a SyncSession).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_ui/sync/sync_message.h"

namespace zarn_ui::sync {

struct SyncState {
  std::vector<crdt::ChangeHash> shared_heads;  // both sides have these, sorted
  std::vector<crdt::ChangeHash> last_sent_heads;
  std::optional<std::vector<crdt::ChangeHash>> their_heads;
  std::optional<std::vector<crdt::ChangeHash>> their_need;
  std::optional<std::vector<Have>> their_have;
  std::set<crdt::ChangeHash> sent_hashes;  // sent this conversation and not yet acknowledged
  bool in_flight = false;                  // a message of ours awaits an answer
  bool have_responded = false;             // we told them our heads at least once
  bool peer_sent_flags = false;            // they announced the flags section (and V2 support)
  bool peer_supports_reset = false;
  bool peer_read_only = false;

  // The state a reconnect starts from: shared heads kept, the conversation forgotten.
  SyncState restarted() const;
};

Bytes encode_sync_state(const SyncState& state);
zarn::Result<SyncState> decode_sync_state(std::span<const std::uint8_t> bytes);

}  // namespace zarn_ui::sync
