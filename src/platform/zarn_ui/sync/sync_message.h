// SyncMessage: one message of the Automerge sync protocol, encoded and decoded byte for byte as
// Automerge does: type byte (0x42, or 0x43 when the changes hold a whole document), sorted heads,
// needs, "have" entries (last-sync heads plus a bloom filter), change chunks, and an optional
// trailing flags section. Decoding accepts any bytes and fails with a reason; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document.h"
#include "platform/zarn_ui/sync/bloom_filter.h"

namespace zarn_ui::sync {

using Bytes = std::vector<std::uint8_t>;

struct Have {
  std::vector<crdt::ChangeHash> last_sync;
  BloomFilter bloom;
  bool operator==(const Have&) const = default;
};

// Bits of the flags section.
namespace flag {
inline constexpr std::uint8_t kSyncReset = 1 << 0;
inline constexpr std::uint8_t kReadOnly = 1 << 1;
inline constexpr std::uint8_t kSupportsSyncReset = 1 << 2;
}  // namespace flag

struct SyncMessage {
  enum class Version : std::uint8_t { V1 = 0x42, V2 = 0x43 };
  Version version = Version::V1;
  std::vector<crdt::ChangeHash> heads;
  std::vector<crdt::ChangeHash> need;
  std::vector<Have> have;
  std::vector<Bytes> changes;  // each one change chunk (V2: one document chunk)
  // The flags section: absent for peers that predate it. Its presence also announces that the
  // sender accepts V2 messages.
  std::optional<std::uint8_t> flags;
  bool operator==(const SyncMessage&) const = default;
};

// Hash lists are written in the order given; the protocol functions keep them sorted.
Bytes encode_sync_message(const SyncMessage& message);
zarn::Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> bytes);

}  // namespace zarn_ui::sync
