#include "platform/zarn_ui/sync/sync_document.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/zarn_ui/sync/wire.h"

namespace zarn_ui::sync {

namespace {

// Length of the chunk at the front of `bytes`, for the two chunk frames the engine may write:
// Automerge's (magic, 4 check bytes, type, LEB128 length) and the engine's own earlier one
// ("ZCRD", kind, LEB128 length, 4 check bytes).
std::optional<std::size_t> chunk_length(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kAutomerge[4] = {0x85, 0x6f, 0x4a, 0x83};
  static constexpr std::uint8_t kOwn[4] = {'Z', 'C', 'R', 'D'};
  if (bytes.size() < 4) return std::nullopt;
  wire::Reader r(bytes);
  std::size_t header = 0;
  std::optional<std::uint64_t> len;
  if (std::memcmp(bytes.data(), kAutomerge, 4) == 0) {
    if (!r.take(9)) return std::nullopt;
    len = r.uleb();
    header = bytes.size() - r.remaining();
  } else if (std::memcmp(bytes.data(), kOwn, 4) == 0) {
    if (!r.take(5)) return std::nullopt;
    len = r.uleb();
    if (!r.take(4)) return std::nullopt;
    header = bytes.size() - r.remaining();
  } else {
    return std::nullopt;
  }
  if (!len || *len > r.remaining()) return std::nullopt;
  return header + static_cast<std::size_t>(*len);
}

// Hashes are uniform already: their first bytes make a hash key.
struct FirstBytes {
  std::size_t operator()(const crdt::ChangeHash& h) const {
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

struct ChangeHeader {
  crdt::ChangeHash hash;
  std::vector<crdt::ChangeHash> deps;
};

// The hash and deps of one plain change chunk (whose hash its bytes give); nullopt for other
// chunks and for bytes that do not check.
std::optional<ChangeHeader> read_change_header(std::span<const std::uint8_t> chunk) {
  static constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};
  if (chunk.size() < 9 || std::memcmp(chunk.data(), kMagic, 4) != 0 || chunk[8] != 1)
    return std::nullopt;
  ChangeHeader c;
  crypto_hash_sha256(c.hash.bytes.data(), chunk.data() + 8, chunk.size() - 8);
  if (std::memcmp(c.hash.bytes.data(), chunk.data() + 4, 4) != 0) return std::nullopt;
  wire::Reader r(chunk);
  (void)r.take(9);
  if (!r.uleb()) return std::nullopt;
  auto ndeps = r.uleb();
  if (!ndeps || *ndeps > r.remaining() / 32) return std::nullopt;
  c.deps.resize(*ndeps);
  for (auto& d : c.deps) std::memcpy(d.bytes.data(), r.take(32)->data(), 32);
  return c;
}

}  // namespace

CrdtSyncDocument::CrdtSyncDocument(crdt::Document& doc)
    : doc_(doc),
      changes_since_(
          [&doc](std::span<const crdt::ChangeHash> heads) { return doc.changes_since(heads); }),
      apply_([&doc](std::span<const std::uint8_t> bytes) { return doc.apply_changes(bytes); }) {}

std::size_t CrdtSyncDocument::SlotTraits::home(const Slot& s, std::size_t mask, unsigned) {
  std::size_t v;
  std::memcpy(&v, s.hash.data(), sizeof v);
  return v & mask;
}

std::optional<std::size_t> CrdtSyncDocument::position(const crdt::ChangeHash& hash) const {
  const Slot* s = index_.find(Slot{hash.bytes, 0});
  if (s == nullptr) return std::nullopt;
  return std::size_t{s->at} - 1;
}

void CrdtSyncDocument::add_node(const crdt::ChangeHash& hash, Node node) {
  index_.put(Slot{hash.bytes, static_cast<std::uint32_t>(order_.size() + 1)});
  order_.push_back(hash);
  nodes_.push_back(std::move(node));
}

bool CrdtSyncDocument::extend() {
  if (!seen_revision_) return false;
  const std::size_t count = doc_.change_count();
  if (count < order_.size()) return false;
  if (count == order_.size()) return doc_.heads() == seen_heads_;
  return add_changes(changes_since_(seen_heads_), count - order_.size());
}

bool CrdtSyncDocument::add_changes(Bytes fresh, std::size_t expected) {
  struct Added {
    crdt::ChangeHash hash;
    std::vector<std::size_t> deps;
    std::size_t begin, end;
  };
  std::vector<Added> added;
  std::unordered_map<crdt::ChangeHash, std::size_t, FirstBytes> added_index;
  std::size_t offset = 0;
  while (offset < fresh.size()) {
    const std::span<const std::uint8_t> rest = std::span(fresh).subspan(offset);
    auto len = chunk_length(rest);
    if (!len) return false;
    auto header = read_change_header(rest.subspan(0, *len));
    if (!header || position(header->hash) || added_index.contains(header->hash)) return false;
    Added a;
    a.hash = header->hash;
    for (const auto& d : header->deps) {
      if (auto at = position(d)) {
        a.deps.push_back(*at);
      } else if (auto it = added_index.find(d); it != added_index.end()) {
        a.deps.push_back(order_.size() + it->second);
      } else {
        return false;
      }
    }
    a.begin = offset;
    a.end = offset + *len;
    added_index.emplace(a.hash, added.size());
    added.push_back(std::move(a));
    offset += *len;
  }
  if (added.size() != expected) return false;
  const std::size_t batch = batches_.size();
  batches_.push_back(std::move(fresh));
  for (auto& a : added) add_node(a.hash, Node{std::move(a.deps), batch, a.begin, a.end});
  return true;
}

bool CrdtSyncDocument::catch_up() {
  if (!extend()) return false;
  seen_revision_ = doc_.revision();
  seen_heads_ = doc_.heads();
  return true;
}

void CrdtSyncDocument::refresh() {
  if (seen_revision_ == doc_.revision()) return;
  // Most moves of the revision add a few changes at the end of the history: read only those.
  if (!catch_up()) rebuild();
}

void CrdtSyncDocument::absorb() {
  // Read each poll's changes as they land, so the end of an arrival does not read them all at
  // once; but a whole rebuild per poll would cost more than one at the end, so only extend.
  if (!seen_revision_ || seen_revision_ == doc_.revision()) return;
  (void)catch_up();
}

void CrdtSyncDocument::rebuild() {
  // Reading the changes commits nothing on its own, but encoding them does; the host commits
  // before it syncs, so this sees only sealed changes.
  std::vector<crdt::ChangeInfo> infos = doc_.changes();
  Bytes all = changes_since_({});
  order_.clear();
  nodes_.clear();
  index_.clear();
  index_.reserve(infos.size());
  batches_.clear();
  std::size_t offset = 0;
  for (const auto& info : infos) {
    Node n;
    for (const auto& d : info.deps)
      if (auto at = position(d)) n.deps.push_back(*at);
    auto len = chunk_length(std::span(all).subspan(offset));
    n.chunk_begin = offset;
    n.chunk_end = len ? offset + *len : offset;
    offset = n.chunk_end;
    add_node(info.hash, std::move(n));
  }
  batches_.push_back(std::move(all));
  seen_revision_ = doc_.revision();
  seen_heads_ = doc_.heads();
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::heads() {
  auto h = doc_.heads();
  std::sort(h.begin(), h.end());
  return h;
}

bool CrdtSyncDocument::has_change(const crdt::ChangeHash& hash) {
  refresh();
  return position(hash).has_value();
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::missing_deps(
    std::span<const crdt::ChangeHash> heads) {
  refresh();
  std::vector<crdt::ChangeHash> out;
  std::vector<crdt::ChangeHash> stack(heads.begin(), heads.end());
  std::set<crdt::ChangeHash> visited;
  while (!stack.empty()) {
    const crdt::ChangeHash h = stack.back();
    stack.pop_back();
    if (!visited.insert(h).second || position(h)) continue;
    if (auto w = waiting_.find(h); w != waiting_.end()) {
      stack.insert(stack.end(), w->second.begin(), w->second.end());
    } else {
      out.push_back(h);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::change_hashes_since(
    std::span<const crdt::ChangeHash> heads) {
  refresh();
  // Every change is an ancestor of our heads; the answer is those that are not also ancestors
  // of `heads`. Positions are a causal order, so walking both ancestries down from the newest
  // position decides each change when the walk passes it, and the walk stops once nothing
  // reached from our side alone is left: asked about what came since a large arrival began,
  // it visits what arrived, not the whole history before it.
  constexpr std::uint8_t kOurs = 1, kTheirs = 2;
  std::vector<std::uint8_t> reached(order_.size(), 0);
  std::size_t ours_only = 0;  // changes reached from our side alone, not yet passed
  const auto reach = [&](std::size_t i, std::uint8_t side) {
    const std::uint8_t before = reached[i];
    reached[i] = before | side;
    if (before != kOurs && reached[i] == kOurs) ++ours_only;
    if (before == kOurs && reached[i] != kOurs) --ours_only;
  };
  for (const auto& h : seen_heads_)
    if (auto at = position(h)) reach(*at, kOurs);
  for (const auto& h : heads)
    if (auto at = position(h)) reach(*at, kTheirs);
  std::vector<std::size_t> since;
  for (std::size_t i = order_.size(); ours_only > 0 && i-- > 0;) {
    const std::uint8_t side = reached[i];
    if (side == 0) continue;
    if (side == kOurs) {
      --ours_only;
      since.push_back(i);
    }
    for (std::size_t d : nodes_[i].deps) reach(d, side);
  }
  std::vector<crdt::ChangeHash> out;
  out.reserve(since.size());
  for (auto it = since.rbegin(); it != since.rend(); ++it) out.push_back(order_[*it]);
  return out;
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::deps_of(const crdt::ChangeHash& hash) {
  refresh();
  std::vector<crdt::ChangeHash> out;
  if (auto at = position(hash))
    for (std::size_t d : nodes_[*at].deps) out.push_back(order_[d]);
  return out;
}

std::optional<Bytes> CrdtSyncDocument::encoded_change(const crdt::ChangeHash& hash) {
  refresh();
  auto at = position(hash);
  if (!at) return std::nullopt;
  const Node& n = nodes_[*at];
  if (n.chunk_end == n.chunk_begin) return std::nullopt;
  const Bytes& batch = batches_[n.batch];
  return Bytes(batch.begin() + static_cast<std::ptrdiff_t>(n.chunk_begin),
               batch.begin() + static_cast<std::ptrdiff_t>(n.chunk_end));
}

zarn::Result<void> CrdtSyncDocument::apply_changes(std::span<const std::uint8_t> bytes) {
  const bool current = seen_revision_ == doc_.revision();
  const std::size_t before = doc_.change_count();
  auto applied = apply_(bytes);
  // When exactly the changes given were added, they are what to add here: reading them back
  // from the document would look for what came since our heads, and, those heads being some
  // applies old, walk the whole history to find it.
  const std::size_t count = doc_.change_count();
  if (current && count > before && add_changes(Bytes(bytes.begin(), bytes.end()), count - before)) {
    seen_revision_ = doc_.revision();
    seen_heads_ = doc_.heads();
  }
  if (doc_.queued_changes() == 0) {
    waiting_.clear();
    return applied;
  }
  // Some wait for deps (a peer's bloom filter may have hidden one from it): note which, so
  // missing_deps names what they wait for.
  refresh();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto rest = bytes.subspan(offset);
    auto len = chunk_length(rest);
    if (!len) break;
    offset += *len;
    auto change = read_change_header(rest.subspan(0, *len));
    if (change && !position(change->hash)) waiting_[change->hash] = std::move(change->deps);
  }
  std::erase_if(waiting_, [&](const auto& w) { return position(w.first).has_value(); });
  return applied;
}

}  // namespace zarn_ui::sync
