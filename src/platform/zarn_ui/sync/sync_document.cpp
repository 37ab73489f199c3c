#include "platform/zarn_ui/sync/sync_document.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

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

}  // namespace

CrdtSyncDocument::CrdtSyncDocument(crdt::Document& doc)
    : doc_(doc),
      changes_since_(
          [&doc](std::span<const crdt::ChangeHash> heads) { return doc.changes_since(heads); }),
      apply_([&doc](std::span<const std::uint8_t> bytes) { return doc.apply_changes(bytes); }) {}

std::size_t CrdtSyncDocument::HashKey::operator()(const crdt::ChangeHash& h) const {
  std::size_t v;
  std::memcpy(&v, h.bytes.data(), sizeof v);
  return v;
}

bool CrdtSyncDocument::extend() {
  if (!seen_revision_) return false;
  const std::size_t count = doc_.change_count();
  if (count < order_.size()) return false;
  if (count == order_.size()) return doc_.heads() == seen_heads_;
  Bytes fresh = changes_since_(seen_heads_);
  static constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};
  struct Added {
    crdt::ChangeHash hash;
    std::vector<std::size_t> deps;
    std::size_t begin, end;
  };
  std::vector<Added> added;
  std::unordered_map<crdt::ChangeHash, std::size_t, HashKey> added_index;
  std::size_t offset = 0;
  while (offset < fresh.size()) {
    const std::span<const std::uint8_t> rest = std::span(fresh).subspan(offset);
    auto len = chunk_length(rest);
    // Only a plain change chunk names its hash by its bytes.
    if (!len || *len < 9 || std::memcmp(rest.data(), kMagic, 4) != 0 || rest[8] != 1) return false;
    Added a;
    crypto_hash_sha256(a.hash.bytes.data(), rest.data() + 8, *len - 8);
    if (std::memcmp(a.hash.bytes.data(), rest.data() + 4, 4) != 0) return false;
    wire::Reader r(rest.subspan(0, *len));
    (void)r.take(9);
    if (!r.uleb()) return false;
    auto ndeps = r.uleb();
    if (!ndeps || *ndeps > r.remaining() / 32) return false;
    for (std::uint64_t i = 0; i < *ndeps; ++i) {
      crdt::ChangeHash d;
      auto bytes = r.take(32);
      std::memcpy(d.bytes.data(), bytes->data(), 32);
      if (auto it = index_.find(d); it != index_.end()) {
        a.deps.push_back(it->second);
      } else if (auto at = added_index.find(d); at != added_index.end()) {
        a.deps.push_back(order_.size() + at->second);
      } else {
        return false;
      }
    }
    a.begin = chunks_.size() + offset;
    a.end = a.begin + *len;
    added_index.emplace(a.hash, added.size());
    added.push_back(std::move(a));
    offset += *len;
  }
  if (added.size() != count - order_.size()) return false;
  chunks_.insert(chunks_.end(), fresh.begin(), fresh.end());
  for (auto& a : added) {
    index_.emplace(a.hash, order_.size());
    order_.push_back(a.hash);
    nodes_.push_back(Node{std::move(a.deps), a.begin, a.end});
  }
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
  // Read each slice's changes as it lands, so the end of an arrival does not read them all at
  // once; but a whole rebuild per slice would cost more than one at the end, so only extend.
  if (!seen_revision_ || seen_revision_ == doc_.revision()) return;
  (void)catch_up();
}

void CrdtSyncDocument::rebuild() {
  // Reading the changes commits nothing on its own, but encoding them does; the host commits
  // before it syncs, so this sees only sealed changes.
  std::vector<crdt::ChangeInfo> infos = doc_.changes();
  chunks_ = changes_since_({});
  order_.clear();
  nodes_.clear();
  index_.clear();
  order_.reserve(infos.size());
  nodes_.resize(infos.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    order_.push_back(infos[i].hash);
    index_.emplace(infos[i].hash, i);
    for (const auto& d : infos[i].deps) {
      auto it = index_.find(d);
      if (it != index_.end()) nodes_[i].deps.push_back(it->second);
    }
    auto len = chunk_length(std::span(chunks_).subspan(offset));
    nodes_[i].chunk_begin = offset;
    nodes_[i].chunk_end = len ? offset + *len : offset;
    offset = nodes_[i].chunk_end;
  }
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
  return index_.contains(hash);
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::missing_deps(
    std::span<const crdt::ChangeHash> heads) {
  refresh();
  std::vector<crdt::ChangeHash> out;
  for (const auto& h : heads)
    if (!index_.contains(h)) out.push_back(h);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::change_hashes_since(
    std::span<const crdt::ChangeHash> heads) {
  refresh();
  std::vector<bool> ancestor(order_.size(), false);
  std::vector<std::size_t> stack;
  for (const auto& h : heads)
    if (auto it = index_.find(h); it != index_.end()) stack.push_back(it->second);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    if (ancestor[i]) continue;
    ancestor[i] = true;
    for (std::size_t d : nodes_[i].deps) stack.push_back(d);
  }
  std::vector<crdt::ChangeHash> out;
  for (std::size_t i = 0; i < order_.size(); ++i)
    if (!ancestor[i]) out.push_back(order_[i]);
  return out;
}

std::vector<crdt::ChangeHash> CrdtSyncDocument::deps_of(const crdt::ChangeHash& hash) {
  refresh();
  std::vector<crdt::ChangeHash> out;
  if (auto it = index_.find(hash); it != index_.end())
    for (std::size_t d : nodes_[it->second].deps) out.push_back(order_[d]);
  return out;
}

std::optional<Bytes> CrdtSyncDocument::encoded_change(const crdt::ChangeHash& hash) {
  refresh();
  auto it = index_.find(hash);
  if (it == index_.end()) return std::nullopt;
  const Node& n = nodes_[it->second];
  if (n.chunk_end == n.chunk_begin) return std::nullopt;
  return Bytes(chunks_.begin() + static_cast<std::ptrdiff_t>(n.chunk_begin),
               chunks_.begin() + static_cast<std::ptrdiff_t>(n.chunk_end));
}

zarn::Result<void> CrdtSyncDocument::apply_changes(std::span<const std::uint8_t> bytes) {
  return apply_(bytes);
}

}  // namespace zarn_ui::sync
