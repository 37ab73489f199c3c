#include "platform/zarn_ui/sync/sync_state.h"

#include <cstring>

#include "platform/zarn_ui/sync/wire.h"

namespace zarn_ui::sync {

namespace {
constexpr std::uint8_t kStateType = 0x43;
}

SyncState SyncState::restarted() const {
  SyncState s;
  s.shared_heads = shared_heads;
  // A restored state behaves as one that heard an empty "have": Automerge does the same, so the
  // first message after a reconnect answers with what the peer lacks since the shared heads.
  s.their_have = std::vector<Have>{};
  return s;
}

Bytes encode_sync_state(const SyncState& state) {
  Bytes out{kStateType};
  wire::put_uleb(out, state.shared_heads.size());
  for (const auto& h : state.shared_heads) out.insert(out.end(), h.bytes.begin(), h.bytes.end());
  return out;
}

zarn::Result<SyncState> decode_sync_state(std::span<const std::uint8_t> bytes) {
  wire::Reader r(bytes);
  auto type = r.byte();
  if (!type || *type != kStateType) return zarn::make_error("sync state: wrong type");
  auto n = r.uleb();
  if (!n || *n > r.remaining() / 32) return zarn::make_error("sync state: bad heads");
  SyncState base;
  base.shared_heads.resize(static_cast<std::size_t>(*n));
  for (auto& h : base.shared_heads) std::memcpy(h.bytes.data(), r.take(32)->data(), 32);
  return base.restarted();
}

}  // namespace zarn_ui::sync
