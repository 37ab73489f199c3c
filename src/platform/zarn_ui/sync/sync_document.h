// SyncDocument: what the sync protocol needs of a document, so the protocol can be driven by
// the document engine or by anything else holding change hashes. CrdtSyncDocument adapts a
// crdt::Document. Calls come from the thread that owns the document (the UI thread).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/growing_table.h"
#include "platform/base/result.h"
#include "platform/crdt/document.h"

namespace zarn_ui::sync {

using Bytes = std::vector<std::uint8_t>;

class SyncDocument {
 public:
  virtual ~SyncDocument() = default;
  virtual std::vector<crdt::ChangeHash> heads() = 0;  // sorted
  virtual bool has_change(const crdt::ChangeHash& hash) = 0;
  // Hashes reachable from `heads` that are not here (following queued changes' deps), sorted.
  virtual std::vector<crdt::ChangeHash> missing_deps(std::span<const crdt::ChangeHash> heads) = 0;
  // Every change that is not an ancestor of `heads` (unknown heads ignored), in causal order.
  virtual std::vector<crdt::ChangeHash> change_hashes_since(
      std::span<const crdt::ChangeHash> heads) = 0;
  virtual std::vector<crdt::ChangeHash> deps_of(const crdt::ChangeHash& hash) = 0;
  // One change chunk as Automerge encodes it.
  virtual std::optional<Bytes> encoded_change(const crdt::ChangeHash& hash) = 0;
  // Applies change chunks (concatenated); changes already present are skipped.
  virtual zarn::Result<void> apply_changes(std::span<const std::uint8_t> bytes) = 0;
  // After each poll's share of a large arrival: a chance to bring what is cached up to date a
  // little at a time rather than all at once when the arrival ends.
  virtual void absorb() {}
};

// The adapter over the document engine. It caches the change graph; changes it applies that the
// document takes as they are join the graph at once, and when the document's revision moves
// otherwise it reads only the changes added since (Automerge change chunks, whose hash and deps
// their header gives), and rebuilds from the whole history otherwise. Its storage grows without
// ever copying the whole history in one call, and questions about recent changes walk only
// those: a large arrival costs each frame about what that frame brought.
class CrdtSyncDocument final : public SyncDocument {
 public:
  using ChangesSince = std::function<crdt::Bytes(std::span<const crdt::ChangeHash>)>;
  using Apply = std::function<zarn::Result<void>(std::span<const std::uint8_t>)>;

  // Reads and writes `doc` itself.
  explicit CrdtSyncDocument(crdt::Document& doc);
  // Reads `doc`, and goes through its owner to encode changes and to apply received ones (a
  // document host, which saves them and tells its listeners).
  CrdtSyncDocument(const crdt::Document& doc, ChangesSince changes_since, Apply apply)
      : doc_(doc), changes_since_(std::move(changes_since)), apply_(std::move(apply)) {}

  std::vector<crdt::ChangeHash> heads() override;
  bool has_change(const crdt::ChangeHash& hash) override;
  std::vector<crdt::ChangeHash> missing_deps(std::span<const crdt::ChangeHash> heads) override;
  std::vector<crdt::ChangeHash> change_hashes_since(
      std::span<const crdt::ChangeHash> heads) override;
  std::vector<crdt::ChangeHash> deps_of(const crdt::ChangeHash& hash) override;
  std::optional<Bytes> encoded_change(const crdt::ChangeHash& hash) override;
  zarn::Result<void> apply_changes(std::span<const std::uint8_t> bytes) override;
  void absorb() override;

 private:
  struct Node {
    std::vector<std::size_t> deps;  // earlier positions in order_
    std::size_t batch = 0;          // within batches_
    std::size_t chunk_begin = 0, chunk_end = 0;
  };
  struct Slot {
    std::array<std::uint8_t, 32> hash;
    std::uint32_t at;  // position + 1 in order_; 0: empty slot
  };
  struct SlotTraits {
    static Slot empty() { return Slot{{}, 0}; }
    static bool is_empty(const Slot& s) { return s.at == 0; }
    static bool same_key(const Slot& a, const Slot& b) { return a.hash == b.hash; }
    static std::size_t home(const Slot& s, std::size_t mask, unsigned bits);
  };
  std::optional<std::size_t> position(const crdt::ChangeHash& hash) const;
  void add_node(const crdt::ChangeHash& hash, Node node);
  void refresh();
  bool extend();
  // Adds the changes in `fresh` (chunks whose deps are here or before them) when they are
  // `expected` many and none is here yet; false, adding nothing, otherwise.
  bool add_changes(Bytes fresh, std::size_t expected);
  bool catch_up();  // extend, and note what was seen when it could
  void rebuild();

  const crdt::Document& doc_;
  ChangesSince changes_since_;
  Apply apply_;
  std::optional<std::uint64_t> seen_revision_;
  std::vector<crdt::ChangeHash> seen_heads_;
  std::deque<crdt::ChangeHash> order_;  // causal order: deps come before their dependents
  std::deque<Node> nodes_;
  zarn::GrowingTable<Slot, SlotTraits> index_;
  // Every change's bytes: each read of new changes is kept whole, as it came.
  std::vector<Bytes> batches_;
  // Changes applied that the document holds back until their deps arrive, with those deps. A
  // peer's heads may be such changes; what they wait for is what to ask the peer for.
  std::map<crdt::ChangeHash, std::vector<crdt::ChangeHash>> waiting_;
};

}  // namespace zarn_ui::sync
