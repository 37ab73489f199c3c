// Saving, loading and exchanging changes between replicas.
#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "platform/crdt/detail/formats.h"

namespace crdt {

using detail::Action;
using detail::ChangeRec;
using detail::DecodedChange;
using detail::DocState;
using detail::Op;
using detail::OpId;

namespace {

zarn::Error err(std::string m) {
  return zarn::make_error(std::move(m));
}

}  // namespace

namespace detail {

zarn::Result<void> apply_change_ops(DocState& d, std::vector<Op>& ops, std::uint32_t actor) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    Op& op = ops[i];
    const detail::Object* o = op.action == Action::SeqInsert || op.action == Action::TextInsert
                                  ? d.object(op.obj)
                                  : nullptr;
    const bool text = o && o->type == ObjType::Text;
    if (op.action == Action::TextInsert && !text) {
      // Characters decoded as a run into what is not a text: its elements one by one.
      for (Op& one : detail::one_char_inserts(op, actor)) ZARN_TRY(d.apply_op(one, actor, false));
      continue;
    }
    if (op.action == Action::SeqInsert && text) {
      // Automerge writes one insert per character of a text (a change chunk decodes them as a
      // run already; a document chunk's rows come one by one); the engine keeps a run of them.
      auto ch = detail::one_char_insert(op);
      if (!ch) return err("text holds something other than characters");
      op.action = Action::TextInsert;
      op.text.assign(1, *ch);
      while (i + 1 < ops.size()) {
        const Op& next = ops[i + 1];
        if (next.action != Action::SeqInsert || next.obj != op.obj ||
            next.counter != op.counter + op.text.size() ||
            next.elem != OpId{next.counter - 1, actor} || !next.pred.empty())
          break;
        auto nc = detail::one_char_insert(next);
        if (!nc) break;
        op.text.push_back(*nc);
        ++i;
      }
    }
    ZARN_TRY(d.apply_op(op, actor, false));
  }
  return zarn::ok();
}

}  // namespace detail

namespace {

// Applies a change whose deps are all present. On failure the state may hold part of it;
// the caller rebuilds.
zarn::Result<void> apply_decoded(DocState& d, DecodedChange& c) {
  if (c.ops_later) {
    // Decoded and checked once already: the same bytes decode the same way again.
    std::size_t pos = 0;
    auto chunk = detail::read_chunk(c.encoded, pos, nullptr);
    if (!chunk) return std::move(chunk).take_error();
    auto again = detail::decode_change(*chunk);
    if (!again) return std::move(again).take_error();
    c.ops = std::move(again->ops);
    c.ops_later = false;
  }
  std::vector<std::uint32_t> actor_map;
  for (const ActorId& a : c.actors) actor_map.push_back(d.intern_actor(a));
  const std::uint32_t actor = actor_map[0];
  const auto& mine = d.actor_changes[actor];
  if (c.seq != mine.size() + 1) return err("change sequence number out of order");
  if (!mine.empty()) {
    const ChangeRec& last = d.changes[mine.back()];
    if (c.start_op < last.start_op + last.op_count) return err("change reuses op ids");
  }
  detail::ChangeDraft rec;
  rec.actor = actor;
  rec.seq = c.seq;
  rec.start_op = c.start_op;
  rec.op_count = c.op_count;
  rec.time = c.time;
  rec.message = std::move(c.message);
  for (const ChangeHash& h : c.deps) {
    std::uint32_t dep = *d.hashes().find(h);
    const ChangeRec& dc = d.changes[dep];
    if (c.start_op < dc.start_op + dc.op_count) return err("change ops do not follow its deps");
    if (std::find(rec.deps.begin(), rec.deps.end(), dep) == rec.deps.end()) rec.deps.push_back(dep);
  }
  auto map_id = [&](OpId& id) {
    if (id.counter != 0) id.actor = actor_map[id.actor];
  };
  for (Op& op : c.ops) {
    map_id(op.obj);
    map_id(op.elem);
    for (OpId& p : op.pred) map_id(p);
  }
  // A document chunk stores ops, not bytes: a change encoded other than canonically would come
  // back from one with another hash, so such documents are saved as their changes. Checked
  // before applying, which folds runs of characters in place.
  if (!d.legacy) {
    detail::ChangeDraft probe = rec;
    detail::encode_change(d, probe, c.ops);
    if (probe.hash != c.hash) ++d.noncanonical;
  }
  ZARN_TRY(detail::apply_change_ops(d, c.ops, actor));
  c.ops = std::vector<Op>();  // applied: the rest of a large batch need not hold them
  rec.hash = c.hash;
  rec.hash_known = true;
  rec.encoded = std::move(c.encoded);
  d.add_change(std::move(rec));
  return zarn::ok();
}

// Drops every change from `keep` on and rebuilds the state without their ops.
void truncate(DocState& d, std::size_t keep) {
  while (d.changes.size() > keep) d.pop_change();
  std::vector<bool> has_child(keep, false);
  d.max_op = 0;
  for (const ChangeRec& c : d.changes) {
    for (std::uint32_t dep : d.deps_of(c)) has_child[dep] = true;
    d.max_op = std::max(d.max_op, c.start_op + c.op_count - 1);
  }
  d.heads.clear();
  for (std::size_t i = 0; i < keep; ++i)
    if (!has_child[i]) d.heads.push_back(static_cast<std::uint32_t>(i));
  d.rebuild(keep);
}

// Whether applying `incoming` needs the hash of a change whose hash is not known yet (after a
// load that left them to be rebuilt when asked): a dep outside the known hashes and the batch,
// or a change that may already be present.
bool needs_all_hashes(DocState& d, const std::vector<DecodedChange>& incoming) {
  std::unordered_set<ChangeHash, detail::ChangeHashHash> batch;
  for (const DecodedChange& c : incoming) batch.insert(c.hash);
  for (const DecodedChange& c : d.queue) batch.insert(c.hash);
  for (const std::vector<DecodedChange>* list :
       {&incoming, const_cast<const std::vector<DecodedChange>*>(&d.queue)})
    for (const DecodedChange& c : *list) {
      auto a = d.actor_index.find(c.actor);
      if (a != d.actor_index.end() && c.seq <= d.actor_changes[a->second].size()) return true;
      for (const ChangeHash& h : c.deps)
        if (!d.hashes().contains(h) && !batch.count(h)) return true;
    }
  return false;
}

// Queues decoded changes and applies every one whose deps are present, all or nothing.
// Linear in the number of changes and deps whatever order they arrive in.
zarn::Result<void> receive(DocState& d, std::vector<DecodedChange> incoming) {
  if (incoming.empty()) return zarn::ok();
  if (d.hashes().size() < d.changes.size() && needs_all_hashes(d, incoming)) d.materialize();
  const std::size_t keep = d.changes.size();

  // Changes held back earlier stay in the queue while the batch applies. Applying one rewrites
  // it, so each is copied just before and a rejected batch puts those copies back: copying the
  // whole queue on every call made each piece of a large out-of-order arrival slower than the
  // one before.
  std::vector<DecodedChange>& queue = d.queue;
  const std::size_t queued = queue.size();
  std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
  seen.reserve(queued + incoming.size());
  for (const DecodedChange& c : queue) seen.insert(c.hash);
  std::vector<DecodedChange> fresh;
  for (DecodedChange& c : incoming)
    if (!d.hashes().contains(c.hash) && seen.insert(c.hash).second) fresh.push_back(std::move(c));
  const std::size_t total = queued + fresh.size();
  auto at = [&](std::size_t i) -> DecodedChange& {
    return i < queued ? queue[i] : fresh[i - queued];
  };

  std::unordered_map<ChangeHash, std::vector<std::size_t>, detail::ChangeHashHash> waiters;
  std::vector<std::size_t> missing(total, 0);
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < total; ++i) {
    for (const ChangeHash& h : at(i).deps)
      if (!d.hashes().contains(h)) {
        ++missing[i];
        waiters[h].push_back(i);
      }
    if (missing[i] == 0) ready.push_back(i);
  }
  std::vector<bool> done(total, false);
  std::vector<std::pair<std::size_t, DecodedChange>> queued_before;
  while (!ready.empty()) {
    std::size_t i = ready.front();
    ready.pop_front();
    DecodedChange& change = at(i);
    const ChangeHash hash = change.hash;
    if (i < queued) queued_before.emplace_back(i, change);
    auto r = apply_decoded(d, change);
    if (!r) {
      truncate(d, keep);
      for (auto& [k, original] : queued_before) queue[k] = std::move(original);
      return err("change rejected: " + r.error());
    }
    done[i] = true;
    auto w = waiters.find(hash);
    if (w == waiters.end()) continue;
    for (std::size_t j : w->second)
      if (--missing[j] == 0) ready.push_back(j);
  }
  std::vector<DecodedChange> rest;
  rest.reserve(total);
  for (std::size_t i = 0; i < total; ++i)
    if (!done[i]) rest.push_back(std::move(at(i)));
  d.queue = std::move(rest);
  return zarn::ok();
}

// Memory a batch keeps in decoded ops; past that, each change's ops are checked and let go,
// and decoded again when it is applied. A whole history arriving at once (a new device's first
// sync) kept decoded took gigabytes; decoding twice costs as much again as the rest of applying.
constexpr std::size_t kDecodedBytesKept = std::size_t{64} << 20;

std::size_t decoded_bytes(const std::vector<Op>& ops) {
  std::size_t n = ops.size() * sizeof(Op);
  for (const Op& op : ops) n += op.text.size() * sizeof(char32_t) + op.key.size();
  return n;
}

zarn::Result<std::vector<DecodedChange>> decode_changes(std::span<const detail::AmChunk> chunks) {
  std::vector<DecodedChange> out;
  out.reserve(chunks.size());
  std::size_t kept = 0;
  for (const auto& c : chunks) {
    if (c.type == detail::AmChunkType::Document)
      return err("a document chunk can only be the first chunk of a load");
    auto dc = detail::decode_change(c);
    if (!dc) return err("bad change: " + dc.error());
    kept += decoded_bytes(dc->ops);
    if (kept > kDecodedBytesKept) {
      dc->ops = std::vector<Op>();  // `= {}` would keep the capacity
      dc->ops_later = true;
    }
    out.push_back(std::move(*dc));
  }
  return out;
}

bool starts_with(ByteView bytes, const char* magic) {
  return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, magic);
}

// The engine's earlier format: its own snapshot and change chunks. Loads them with the old
// hashes, then re-encodes every change as an Automerge change.
zarn::Result<void> load_legacy(ByteView bytes, DocState& state) {
  auto chunks = detail::split_chunks(bytes);
  if (!chunks) return std::move(chunks).take_error();
  std::span<const detail::Chunk> rest = *chunks;
  DocState* impl = &state;
  impl->legacy = true;
  if (!rest.empty() && rest.front().kind == detail::ChunkKind::Snapshot) {
    if (detail::snapshot_check(rest.front().body) != rest.front().check)
      return err("snapshot checksum does not match its content");
    ZARN_TRY(detail::decode_snapshot(rest.front().body, *impl));
    rest = rest.subspan(1);
  } else {
    impl->create_object(OpId{}, ObjType::Map);
  }
  std::vector<DecodedChange> decoded;
  for (const auto& c : rest) {
    if (c.kind != detail::ChunkKind::Change)
      return err("a snapshot can only be the first chunk of a load");
    auto dc = detail::decode_legacy_change(c);
    if (!dc) return err("bad change: " + dc.error());
    decoded.push_back(std::move(*dc));
  }
  ZARN_TRY(receive(*impl, std::move(decoded)));
  impl->legacy = false;
  impl->queue.clear();  // waiting on old hashes that no longer exist
  impl->forget_encodings();
  impl->materialize();
  return zarn::ok();
}

}  // namespace

Bytes Document::save() {
  return save_with_facts().bytes;
}

Document::Saved Document::save_with_facts() {
  auto& d = *impl_;
  d.commit_pending();
  d.materialize();
  d.saved_changes = d.changes.size();
  Saved out;
  if (d.noncanonical == 0 && !d.changes.empty()) {
    LoadFacts facts;
    out.bytes = detail::encode_document(d, &facts);
    out.facts = std::move(facts);
  } else {
    for (const auto& c : d.changes) {
      const ByteView e = d.encoded_of(c);
      out.bytes.insert(out.bytes.end(), e.begin(), e.end());
    }
  }
  // Changes still waiting for their deps are kept too, so a save loses nothing received.
  for (auto& q : d.queue) {
    out.bytes.insert(out.bytes.end(), q.encoded.begin(), q.encoded.end());
    q.saved = true;
  }
  return out;
}

Bytes Document::save_incremental() {
  impl_->commit_pending();
  Bytes out;
  auto& d = *impl_;
  for (std::size_t i = d.saved_changes; i < d.changes.size(); ++i) {
    if (d.changes[i].encoded == ChangeRec::kNone) d.materialize();
    const ByteView e = d.encoded_of(d.changes[i]);
    out.insert(out.end(), e.begin(), e.end());
  }
  d.saved_changes = d.changes.size();
  for (auto& q : d.queue) {
    if (q.saved) continue;
    out.insert(out.end(), q.encoded.begin(), q.encoded.end());
    q.saved = true;
  }
  return out;
}

zarn::Result<Document> Document::load(ByteView bytes, std::optional<ActorId> actor) {
  return load(bytes, actor, nullptr);
}

bool Document::loaded_with_facts() const {
  return impl_->loaded_with_facts;
}

zarn::Result<Document> Document::load(ByteView bytes, std::optional<ActorId> actor,
                                      const LoadFacts* facts) {
  std::unique_ptr<Impl> impl;
  if (starts_with(bytes, "ZCRD")) {
    impl = std::make_unique<Impl>();
    ZARN_TRY(load_legacy(bytes, *impl));
  } else {
    auto chunks = detail::split_am_chunks(bytes);
    if (!chunks) return std::move(chunks).take_error();
    std::span<const detail::AmChunk> rest = *chunks;
    impl = std::make_unique<Impl>();
    if (!rest.empty() && rest.front().type == detail::AmChunkType::Document) {
      // Facts for exactly these bytes skip the rebuild of every change; facts for other bytes,
      // or facts that turn out not to fit, leave it to the full check.
      bool loaded = false;
      if (facts) {
        loaded = detail::decode_document(rest.front(), *impl, facts).has_value();
        if (!loaded) impl = std::make_unique<Impl>();
      }
      if (!loaded) ZARN_TRY(detail::decode_document(rest.front(), *impl));
      impl->loaded_with_facts = loaded;
      rest = rest.subspan(1);
    } else {
      impl->create_object(OpId{}, ObjType::Map);
    }
    auto decoded = decode_changes(rest);
    if (!decoded) return std::move(decoded).take_error();
    ZARN_TRY(receive(*impl, std::move(*decoded)));
  }
  impl->self = impl->intern_actor(actor ? *actor : ActorId::random());
  impl->saved_changes = impl->changes.size();
  for (auto& q : impl->queue) q.saved = true;
  const bool legacy = starts_with(bytes, "ZCRD");
  Document doc(std::move(impl));
  if (legacy) {
    // An old file is rewritten in the current format once opened. One whose conversion the
    // current format cannot read back would be lost at that first save: refuse it while the
    // original is still intact.
    if (auto again = load(doc.save()); !again)
      return zarn::make_error("the old document does not convert: " + again.error());
  }
  return doc;
}

zarn::Result<void> Document::merge(Document& other) {
  if (&other == this) return zarn::ok();
  other.impl_->commit_pending();
  impl_->commit_pending();
  return apply_changes(other.changes_since(heads()));
}

Bytes Document::changes_since(std::span<const ChangeHash> heads) {
  auto& d = *impl_;
  d.commit_pending();
  d.materialize();
  // Heads read from this document cover every change it held then; later ones are appended
  // after them. A caller asking for what changed since it read the heads (an action's commit,
  // each line of a long script) gets those without a walk over the whole history.
  for (const auto& read : d.read_heads) {
    if (read.heads.empty() || read.changes > d.changes.size() ||
        !std::equal(heads.begin(), heads.end(), read.heads.begin(), read.heads.end())) {
      continue;
    }
    Bytes out;
    for (std::size_t i = read.changes; i < d.changes.size(); ++i) {
      const ByteView e = d.encoded_of(d.changes[i]);
      out.insert(out.end(), e.begin(), e.end());
    }
    return out;
  }
  std::vector<bool> seen(d.changes.size(), false);
  std::vector<std::uint32_t> stack;
  for (const ChangeHash& h : heads) {
    if (const std::uint32_t* i = d.hashes().find(h)) stack.push_back(*i);
  }
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    for (std::uint32_t dep : d.deps_of(d.changes[i])) stack.push_back(dep);
  }
  Bytes out;
  for (std::size_t i = 0; i < d.changes.size(); ++i) {
    if (seen[i]) continue;
    const ByteView e = d.encoded_of(d.changes[i]);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

zarn::Result<void> Document::apply_changes(ByteView bytes) {
  impl_->commit_pending();
  auto chunks = detail::split_am_chunks(bytes);
  if (!chunks) return std::move(chunks).take_error();
  std::span<const detail::AmChunk> rest = *chunks;
  // A whole document, as a sync peer sends one to a peer that holds nothing, brings its changes.
  std::unique_ptr<Impl> whole;
  if (!rest.empty() && rest.front().type == detail::AmChunkType::Document) {
    whole = std::make_unique<Impl>();
    ZARN_TRY(detail::decode_document(rest.front(), *whole));
    rest = rest.subspan(1);
  }
  auto decoded = decode_changes(rest);
  if (!decoded) return std::move(decoded).take_error();
  if (!whole) return receive(*impl_, std::move(*decoded));
  if (impl_->changes.empty() && impl_->queue.empty()) {
    // Nothing here yet: take the document as loaded rather than re-encoding and applying every
    // change one by one. Whatever fails leaves this document as it was.
    whole->self = whole->intern_actor(actor());
    ZARN_TRY(receive(*whole, std::move(*decoded)));
    whole->saved_changes = 0;  // none of it is in this document's file yet
    *this = Document(std::move(whole));
    return zarn::ok();
  }
  Document other(std::move(whole));
  const Bytes missing = other.changes_since(heads());
  auto missing_chunks = detail::split_am_chunks(missing);
  if (!missing_chunks) return std::move(missing_chunks).take_error();
  auto brought = decode_changes(*missing_chunks);
  if (!brought) return std::move(brought).take_error();
  std::move(decoded->begin(), decoded->end(), std::back_inserter(*brought));
  return receive(*impl_, std::move(*brought));
}

}  // namespace crdt
