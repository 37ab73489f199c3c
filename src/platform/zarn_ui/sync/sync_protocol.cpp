#include "platform/zarn_ui/sync/sync_protocol.h"

#include <algorithm>
#include <map>
#include <set>

namespace zarn_ui::sync {

namespace {

using crdt::ChangeHash;
using Hashes = std::vector<ChangeHash>;

void sort_unique(Hashes& h) {
  std::sort(h.begin(), h.end());
  h.erase(std::unique(h.begin(), h.end()), h.end());
}

bool contains(const Hashes& sorted, const ChangeHash& h) {
  return std::binary_search(sorted.begin(), sorted.end(), h);
}

Have make_have(SyncDocument& doc, const Hashes& last_sync) {
  Hashes since = doc.change_hashes_since(last_sync);
  return Have{last_sync, BloomFilter::from_hashes(since)};
}

// Changes the peer lacks: its explicit needs we can serve, then every change since its
// last-sync heads that no bloom filter claims, together with everything that depends on one of
// those (a peer cannot hold a change without its deps). Nothing its heads cover is looked at:
// it holds those, and after a large arrival from it they are all the changes since.
Hashes hashes_to_send(SyncDocument& doc, const std::vector<Have>& have, const Hashes& need,
                      const Hashes& their_heads) {
  Hashes wanted;
  for (const auto& h : need)
    if (doc.has_change(h)) wanted.push_back(h);
  if (have.empty()) return wanted;

  Hashes last_sync;
  for (const Have& h : have)
    last_sync.insert(last_sync.end(), h.last_sync.begin(), h.last_sync.end());
  last_sync.insert(last_sync.end(), their_heads.begin(), their_heads.end());
  sort_unique(last_sync);
  Hashes since = doc.change_hashes_since(last_sync);

  // A change built directly on one of the peer's heads is not there, whatever a filter claims:
  // were it, that head would not be a head. Trusting such a false claim about the first change
  // of a new line of history would hold back everything after it until the peer asks.
  Hashes heads_sorted = their_heads;
  sort_unique(heads_sorted);
  std::set<ChangeHash> send;
  for (const auto& h : since) {
    bool claimed = false;
    for (const Have& hv : have) claimed = claimed || hv.bloom.contains(h);
    if (claimed && !heads_sorted.empty())
      for (const auto& d : doc.deps_of(h)) claimed = claimed && !contains(heads_sorted, d);
    if (!claimed) send.insert(h);
  }
  // The dependents graph matters only when something is unclaimed; after a large arrival the
  // peer usually claims all of it, and building the graph would cost more than the rest.
  std::map<ChangeHash, Hashes> dependents;
  if (!send.empty())
    for (const auto& h : since)
      for (const auto& d : doc.deps_of(h)) dependents[d].push_back(h);
  std::vector<ChangeHash> stack(send.begin(), send.end());
  while (!stack.empty()) {
    ChangeHash h = stack.back();
    stack.pop_back();
    if (auto it = dependents.find(h); it != dependents.end())
      for (const auto& dep : it->second)
        if (send.insert(dep).second) stack.push_back(dep);
  }
  Hashes out;
  for (const auto& h : wanted)
    if (!send.contains(h)) out.push_back(h);
  for (const auto& h : since)
    if (send.contains(h)) out.push_back(h);
  return out;
}

Hashes advance_heads(const Hashes& old_heads, const Hashes& new_heads, const Hashes& shared) {
  Hashes out;
  for (const auto& h : new_heads)
    if (!contains(old_heads, h)) out.push_back(h);
  for (const auto& h : shared)
    if (contains(new_heads, h)) out.push_back(h);
  sort_unique(out);
  return out;
}

}  // namespace

std::optional<SyncMessage> generate_sync_message(SyncDocument& doc, SyncState& state) {
  Hashes our_heads = doc.heads();
  sort_unique(our_heads);

  // Ask only for what reaching their advertised heads takes; asking for deps of stray queued
  // changes could stall both sides on a request neither can serve.
  Hashes our_need;
  if (state.their_heads) our_need = doc.missing_deps(*state.their_heads);
  sort_unique(our_need);

  // Until every need is among their heads, a bloom filter would make them send what we cannot
  // apply yet; wait for the needs first.
  std::vector<Have> our_have;
  const Hashes their_heads = state.their_heads ? *state.their_heads : Hashes{};
  const bool needs_covered = std::all_of(our_need.begin(), our_need.end(), [&](const auto& h) {
    return std::find(their_heads.begin(), their_heads.end(), h) != their_heads.end();
  });
  if (needs_covered) our_have.push_back(make_have(doc, state.shared_heads));

  // They summarised from heads we never saw: we lost data since we last synced. Reset them.
  if (state.their_have && !state.their_have->empty()) {
    const Have& first = state.their_have->front();
    if (!std::all_of(first.last_sync.begin(), first.last_sync.end(),
                     [&](const auto& h) { return doc.has_change(h); })) {
      SyncMessage reset;
      reset.heads = our_heads;
      reset.have.push_back(Have{});
      return reset;
    }
  }

  Hashes to_send;
  if (!state.peer_read_only && state.their_have && state.their_need) {
    for (const auto& h : hashes_to_send(doc, *state.their_have, *state.their_need, their_heads))
      if (!state.sent_hashes.contains(h)) to_send.push_back(h);
  }
  // A large history goes out over several rounds: one message holding all of it could exceed
  // what a peer accepts or can take in at once. What is left goes with the next message, once
  // the peer has answered this one; causal order keeps every batch applicable.
  std::vector<Bytes> changes;
  Hashes sent;
  std::size_t batch_bytes = 0;
  for (const auto& h : to_send) {
    if (batch_bytes >= kMaxChangeBytesPerMessage) break;
    if (auto bytes = doc.encoded_change(h)) {
      batch_bytes += bytes->size();
      changes.push_back(std::move(*bytes));
      sent.push_back(h);
    }
  }

  const bool heads_unchanged = state.last_sent_heads == our_heads;
  const bool heads_equal = state.their_heads && *state.their_heads == our_heads;
  if (heads_unchanged && state.have_responded) {
    if (heads_equal && changes.empty()) return std::nullopt;
    if (state.in_flight) return std::nullopt;
  }

  state.have_responded = true;
  state.last_sent_heads = our_heads;
  state.sent_hashes.insert(sent.begin(), sent.end());
  state.in_flight = true;

  // The flags section announces that we take V2 messages: a peer answers a document that holds
  // nothing yet (a device joining) with the whole document in one chunk, rather than every
  // change on its own.
  SyncMessage m;
  m.flags = std::uint8_t{0};
  m.heads = std::move(our_heads);
  m.need = std::move(our_need);
  m.have = std::move(our_have);
  m.changes = std::move(changes);
  return m;
}

zarn::Result<void> receive_sync_message(SyncDocument& doc, SyncState& state,
                                        const SyncMessage& message) {
  Hashes before = doc.heads();
  sort_unique(before);

  if (!message.changes.empty()) {
    Bytes joined;
    for (const Bytes& c : message.changes) joined.insert(joined.end(), c.begin(), c.end());
    ZARN_TRY(doc.apply_changes(joined));
  }
  settle_sync_message(doc, state, message, before);
  return zarn::ok();
}

void settle_sync_message(SyncDocument& doc, SyncState& state, const SyncMessage& message,
                         std::vector<crdt::ChangeHash> before) {
  sort_unique(before);
  state.in_flight = false;
  if (message.flags) {
    state.peer_sent_flags = true;
    state.peer_supports_reset = (*message.flags & flag::kSupportsSyncReset) != 0;
    if (*message.flags & flag::kSyncReset) state.sent_hashes.clear();
    state.peer_read_only = (*message.flags & flag::kReadOnly) != 0;
  }

  Hashes message_heads = message.heads;
  sort_unique(message_heads);

  if (!message.changes.empty()) {
    Hashes after = doc.heads();
    sort_unique(after);
    state.shared_heads = advance_heads(before, after, state.shared_heads);
  }

  // Forget sent changes their heads already cover; what stays may still need sending.
  Hashes known_heads;
  for (const auto& h : message_heads)
    if (doc.has_change(h)) known_heads.push_back(h);
  if (!known_heads.empty() && !state.sent_hashes.empty()) {
    Hashes not_covered = doc.change_hashes_since(known_heads);
    std::set<ChangeHash> kept;
    std::set<ChangeHash> uncovered(not_covered.begin(), not_covered.end());
    for (const auto& h : state.sent_hashes)
      if (uncovered.contains(h)) kept.insert(h);
    state.sent_hashes = std::move(kept);
  }

  if (message.changes.empty() && message_heads == before) state.last_sent_heads = message_heads;

  if (known_heads.size() == message_heads.size()) {
    state.shared_heads = message_heads;
    // An empty head list means the peer lost everything: start over with it.
    if (message_heads.empty()) {
      state.last_sent_heads.clear();
      state.sent_hashes.clear();
    }
  } else {
    Hashes merged = state.shared_heads;
    merged.insert(merged.end(), known_heads.begin(), known_heads.end());
    sort_unique(merged);
    state.shared_heads = std::move(merged);
  }

  state.their_have = message.have;
  state.their_heads = std::move(message_heads);
  state.their_need = message.need;
}

}  // namespace zarn_ui::sync
