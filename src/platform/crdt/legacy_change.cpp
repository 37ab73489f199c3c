// The engine's earlier change chunks: one change in a canonical row encoding, hashed over the
// body. Still read (and, while an old file loads, written) so old files can be migrated.

#include <algorithm>

#include "platform/crdt/detail/formats.h"
#include "platform/crdt/detail/sha256.h"

namespace crdt::detail {
namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'C', 'R', 'D'};

zarn::Error err(std::string m) {
  return zarn::make_error(std::move(m));
}

// Wraps the SHA-256 of a change body as a ChangeHash; the same hash identifies the change and
// supplies its four check bytes.
ChangeHash sha256(ByteView body) {
  ChangeHash h;
  h.bytes = detail::sha256_of(body);
  return h;
}

bool is_map_action(Action a) {
  return a == Action::MapPut || a == Action::MapDel || a == Action::MapInc;
}

}  // namespace

// A frame is the magic bytes, a kind byte, the body length as unsigned LEB128, four check bytes,
// then the body; split_chunks reads this layout back. check4 must point to at least four bytes.
void write_frame(Bytes& out, ChunkKind kind, ByteView body, const std::uint8_t* check4) {
  Writer w;
  w.raw(kMagic, 4);
  w.u8(static_cast<std::uint8_t>(kind));
  w.uleb(body.size());
  w.raw(check4, 4);
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
  out.insert(out.end(), body.begin(), body.end());
}

// Cuts a buffer into back-to-back frames. A bad magic, an unknown kind or a truncated field fails
// the whole buffer, so no partial list is returned. Each body refers into bytes, which
// reseal_legacy relies on.
zarn::Result<std::vector<Chunk>> split_chunks(ByteView bytes) {
  std::vector<Chunk> out;
  Reader r(bytes);
  while (!r.done()) {
    CRDT_READ(magic, r.take(4));
    if (!std::equal(magic.begin(), magic.end(), kMagic)) return err("not a document chunk");
    CRDT_READ(kind, r.u8());
    if (kind != 1 && kind != 2) return err("unknown chunk kind");
    CRDT_READ(len, r.uleb());
    CRDT_READ(check, r.take(4));
    CRDT_READ(body, r.take(len));
    Chunk c{static_cast<ChunkKind>(kind), body, {}};
    std::copy(check.begin(), check.end(), c.check.begin());
    out.push_back(c);
  }
  return out;
}

// Recomputes each chunk's check bytes in place, from snapshot_check for snapshots and from the
// first four bytes of the body's SHA-256 for changes. A buffer that does not split cleanly is left
// untouched.
void reseal_legacy(Bytes& bytes) {
  auto chunks = split_chunks(bytes);
  if (!chunks) return;
  for (const Chunk& c : *chunks) {
    std::array<std::uint8_t, 4> check;
    if (c.kind == ChunkKind::Snapshot) {
      check = snapshot_check(c.body);
    } else {
      ChangeHash h = sha256(c.body);
      std::copy_n(h.bytes.begin(), 4, check.begin());
    }
    // The check bytes sit right before the body.
    std::size_t at = static_cast<std::size_t>(c.body.data() - bytes.data()) - 4;
    std::copy(check.begin(), check.end(), bytes.begin() + at);
  }
}

// Writes one tag byte, then whatever that tag needs; read_payload is the inverse.
void write_payload(Writer& w, const Payload& p) {
  // A payload that makes an object carries no scalar. Its tag is MakeMap plus the ObjType value,
  // so the Make tags must follow MakeMap in ObjType order, matching how read_payload maps them
  // back.
  if (p.make) {
    if (p.table)
      w.u8(static_cast<std::uint8_t>(Tag::MakeTable));
    else
      w.u8(static_cast<std::uint8_t>(Tag::MakeMap) + static_cast<std::uint8_t>(*p.make));
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          w.u8(static_cast<std::uint8_t>(Tag::Null));
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.u8(static_cast<std::uint8_t>(Tag::Str));
          w.str(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.u8(static_cast<std::uint8_t>(Tag::Int));
          w.sleb(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.u8(static_cast<std::uint8_t>(Tag::Uint));
          w.uleb(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.u8(static_cast<std::uint8_t>(Tag::F64));
          w.f64(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.u8(static_cast<std::uint8_t>(v ? Tag::True : Tag::False));
        } else if constexpr (std::is_same_v<T, Counter>) {
          w.u8(static_cast<std::uint8_t>(Tag::Counter));
          w.sleb(v.value);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          w.u8(static_cast<std::uint8_t>(Tag::Timestamp));
          w.sleb(v.millis);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          w.u8(static_cast<std::uint8_t>(Tag::Bytes));
          w.uleb(v.size());
          w.raw(v.data(), v.size());
        } else {
          w.u8(static_cast<std::uint8_t>(Tag::Unknown));
          w.u8(v.type_code);
          w.uleb(v.bytes.size());
          w.raw(v.bytes.data(), v.bytes.size());
        }
      },
      p.scalar);
}

// Reads one tagged value. Any tag outside the listed cases fails, and strings are checked as UTF-8
// here.
zarn::Result<Payload> read_payload(Reader& r) {
  CRDT_READ(tag, r.u8());
  Payload p;
  switch (static_cast<Tag>(tag)) {
    case Tag::Null:
      p.scalar = Null{};
      break;
    case Tag::Str: {
      CRDT_READ(s, r.str());
      if (!utf8_decode(s)) return err("string value is not valid UTF-8");
      p.scalar = std::move(s);
      break;
    }
    case Tag::Int: {
      CRDT_READ(v, r.sleb());
      p.scalar = v;
      break;
    }
    case Tag::Uint: {
      CRDT_READ(v, r.uleb());
      p.scalar = v;
      break;
    }
    case Tag::F64: {
      CRDT_READ(v, r.f64());
      p.scalar = v;
      break;
    }
    case Tag::False:
      p.scalar = false;
      break;
    case Tag::True:
      p.scalar = true;
      break;
    case Tag::Counter: {
      CRDT_READ(v, r.sleb());
      p.scalar = Counter{v};
      break;
    }
    case Tag::Timestamp: {
      CRDT_READ(v, r.sleb());
      p.scalar = Timestamp{v};
      break;
    }
    case Tag::MakeMap:
      p.make = ObjType::Map;
      break;
    case Tag::MakeList:
      p.make = ObjType::List;
      break;
    case Tag::MakeText:
      p.make = ObjType::Text;
      break;
    // A table reads as a map with the table flag set, which write_payload turns back into
    // MakeTable.
    case Tag::MakeTable:
      p.make = ObjType::Map;
      p.table = true;
      break;
    case Tag::Bytes: {
      CRDT_READ(n, r.uleb());
      CRDT_READ(b, r.take(n));
      p.scalar = Bytes(b.begin(), b.end());
      break;
    }
    case Tag::Unknown: {
      CRDT_READ(code, r.u8());
      CRDT_READ(n, r.uleb());
      CRDT_READ(b, r.take(n));
      if (code < 10 || code > 15) return err("unknown value type out of range");
      p.scalar = UnknownScalar{code, Bytes(b.begin(), b.end())};
      break;
    }
    default:
      return err("unknown value tag");
  }
  return p;
}

// Encodes one change into the legacy body: ops are sorted by counter, chains of typed characters
// are merged, actors are renumbered, and the body is hashed. The hash and the framed bytes are
// stored in rec. ops is taken by value because it is sorted and consumed.
void encode_legacy_change(const DocState& doc, ChangeDraft& rec, std::vector<Op> ops) {
  auto by_counter = [](const Op& a, const Op& b) { return a.counter < b.counter; };
  if (!std::is_sorted(ops.begin(), ops.end(), by_counter))
    std::sort(ops.begin(), ops.end(), by_counter);
  std::vector<Op> norm;
  norm.reserve(ops.size());
  for (Op& op : ops) {
    // A text insert folds into the previous one when both target the same object, its counter
    // follows the previous characters and it sits right after the character before it, by the
    // change's actor. Example: 'a' at counter 5, then 'b' at counter 6 with elem 5, become one
    // insert "ab" at 5.
    if (op.action == Action::TextInsert && !norm.empty()) {
      Op& last = norm.back();
      if (last.action == Action::TextInsert && last.obj == op.obj &&
          last.counter + last.text.size() == op.counter &&
          op.elem == OpId{op.counter - 1, rec.actor}) {
        last.text += op.text;
        continue;
      }
    }
    norm.push_back(std::move(op));
  }

  // Actor references: 0 is the change's actor, then every other one sorted by bytes.
  std::vector<std::uint32_t> others;
  // Collects the actor of every non-null id (counter 0 means none) other than the change's own
  // actor.
  auto note = [&](OpId id) {
    if (id.counter != 0 && id.actor != rec.actor) others.push_back(id.actor);
  };
  for (const Op& op : norm) {
    note(op.obj);
    note(op.elem);
    for (const OpId& p : op.pred) note(p);
  }
  // Sorting by actor bytes rather than local index keeps the table, and so the hash, independent
  // of the document's own actor numbering.
  std::sort(others.begin(), others.end(),
            [&](std::uint32_t a, std::uint32_t b) { return doc.actors[a] < doc.actors[b]; });
  others.erase(std::unique(others.begin(), others.end()), others.end());
  // Gives 0 for the change's actor, otherwise one plus the actor's place in others. Example:
  // others holding actors with bytes B < D gives B 1 and D 2.
  auto ref_of = [&](std::uint32_t actor) -> std::uint64_t {
    if (actor == rec.actor) return 0;
    return 1 + (std::lower_bound(others.begin(), others.end(), actor,
                                 [&](std::uint32_t a, std::uint32_t b) {
                                   return doc.actors[a] < doc.actors[b];
                                 }) -
                others.begin());
  };

  Writer w;
  w.raw(doc.actors[rec.actor].bytes.data(), 16);
  w.uleb(rec.seq);
  w.uleb(rec.start_op);
  w.sleb(rec.time);
  w.str(rec.message);
  std::vector<ChangeHash> deps;
  // Dependencies are written as sorted hashes, so the order of rec.deps does not change the body.
  for (std::uint32_t d : rec.deps) deps.push_back(doc.hash_of(d));
  std::sort(deps.begin(), deps.end());
  w.uleb(deps.size());
  for (const auto& d : deps) w.raw(d.bytes.data(), 32);
  w.uleb(others.size());
  for (std::uint32_t a : others) w.raw(doc.actors[a].bytes.data(), 16);
  w.uleb(norm.size());
  // An id is its counter, followed by the actor reference only when the counter is nonzero; decode
  // reads the same shape.
  auto ref = [&](OpId id) {
    w.uleb(id.counter);
    if (id.counter != 0) w.uleb(ref_of(id.actor));
  };
  for (Op& op : norm) {
    w.u8(static_cast<std::uint8_t>(op.action));
    ref(op.obj);
    // Map ops address a key; sequence ops address an element id.
    if (is_map_action(op.action))
      w.str(op.key);
    else
      ref(op.elem);
    switch (op.action) {
      case Action::MapPut:
      case Action::SeqInsert:
      case Action::SeqSet:
        write_payload(w, op.payload);
        break;
      case Action::MapInc:
        // Increments store the bare delta; the payload must hold an int64, or std::get throws.
        w.sleb(std::get<std::int64_t>(op.payload.scalar));
        break;
      case Action::TextInsert: {
        std::string s;
        for (char32_t c : op.text) utf8_append(s, c);
        w.str(s);
        break;
      }
      default:
        break;
    }
    // Predecessors are sorted with doc.id_less so their order cannot affect the hash.
    std::sort(op.pred.begin(), op.pred.end(), [&](OpId a, OpId b) { return doc.id_less(a, b); });
    w.uleb(op.pred.size());
    for (const OpId& p : op.pred) ref(p);
  }
  // The hash covers only the body; its first four bytes become the frame's check bytes.
  rec.hash = sha256(w.bytes());
  rec.hash_known = true;
  rec.encoded.clear();
  write_frame(rec.encoded, ChunkKind::Change, w.bytes(), rec.hash.bytes.data());
}

// Validates a change chunk against its hash, then reads the header, actor table and ops, giving
// each op a counter counted on from start_op.
zarn::Result<DecodedChange> decode_legacy_change(const Chunk& chunk) {
  if (chunk.kind != ChunkKind::Change) return err("expected a change chunk");
  DecodedChange c;
  c.hash = sha256(chunk.body);
  if (!std::equal(chunk.check.begin(), chunk.check.end(), c.hash.bytes.begin()))
    return err("change checksum does not match its content");
  Reader r(chunk.body);
  CRDT_READ(actor, r.take(16));
  std::copy(actor.begin(), actor.end(), c.actor.bytes.begin());
  // Actor table entry 0 is the change's own actor, matching ref_of in the encoder.
  c.actors.push_back(c.actor);
  CRDT_READ(seq, r.uleb());
  CRDT_READ(start, r.uleb());
  // A start op of 0 would give the first op counter 0, which references read as the null id.
  if (seq == 0 || start == 0) return err("change seq and start op must be positive");
  c.seq = seq;
  c.start_op = start;
  CRDT_READ(time, r.sleb());
  c.time = time;
  CRDT_READ(message, r.str());
  c.message = std::move(message);
  CRDT_READ(ndeps, r.count(32));
  for (std::uint64_t i = 0; i < ndeps; ++i) {
    CRDT_READ(d, r.take(32));
    ChangeHash h;
    std::copy(d.begin(), d.end(), h.bytes.begin());
    c.deps.push_back(h);
  }
  CRDT_READ(nactors, r.count(16));
  for (std::uint64_t i = 0; i < nactors; ++i) {
    CRDT_READ(a, r.take(16));
    ActorId id;
    std::copy(a.begin(), a.end(), id.bytes.begin());
    c.actors.push_back(id);
  }
  CRDT_READ(nops, r.count(4));
  c.ops.reserve(nops);
  std::uint64_t counter = start;
  // Counter 0 is the null id with no actor. Otherwise the counter must be below limit, the current
  // op's counter, so an op can name only earlier ops, and the actor index must be within the
  // table.
  auto read_ref = [&](std::uint64_t limit) -> zarn::Result<OpId> {
    CRDT_READ(ctr, r.uleb());
    if (ctr == 0) return OpId{};
    if (ctr >= limit) return err("op refers to a later op");
    CRDT_READ(a, r.uleb());
    if (a >= c.actors.size()) return err("actor reference out of range");
    return OpId{ctr, static_cast<std::uint32_t>(a)};
  };
  for (std::uint64_t i = 0; i < nops; ++i) {
    Op op;
    op.counter = counter;
    CRDT_READ(act, r.u8());
    if (act < 1 || act > 7) return err("unknown op action");
    op.action = static_cast<Action>(act);
    CRDT_READ(obj, read_ref(counter));
    op.obj = obj;
    if (is_map_action(op.action)) {
      CRDT_READ(key, r.str());
      op.key = std::move(key);
    } else {
      CRDT_READ(elem, read_ref(counter));
      op.elem = elem;
      // Inserts may name the null element, meaning the sequence start; set and delete need a
      // target.
      if (elem.counter == 0 && (op.action == Action::SeqSet || op.action == Action::SeqDel))
        return err("set or delete without a target element");
    }
    switch (op.action) {
      case Action::MapPut:
      case Action::SeqInsert:
      case Action::SeqSet: {
        CRDT_READ(p, read_payload(r));
        op.payload = std::move(p);
        break;
      }
      case Action::MapInc: {
        CRDT_READ(v, r.sleb());
        op.payload.scalar = v;
        break;
      }
      case Action::TextInsert: {
        CRDT_READ(s, r.str());
        auto text = utf8_decode(s);
        // An empty string is rejected along with invalid UTF-8.
        if (!text || text->empty()) return err("text insert is empty or not valid UTF-8");
        op.text = std::move(*text);
        break;
      }
      default:
        break;
    }
    CRDT_READ(npred, r.count(1));
    for (std::uint64_t k = 0; k < npred; ++k) {
      CRDT_READ(p, read_ref(counter));
      // A predecessor must name a real op, so the null id that read_ref allows is refused here.
      if (p.counter == 0) return err("pred names no op");
      op.pred.push_back(p);
    }
    // Refuses a width that would wrap the 64-bit counter before it is added.
    if (op.width() > ~std::uint64_t{0} - counter) return err("op counter overflows");
    counter += op.width();
    c.ops.push_back(std::move(op));
  }
  if (!r.done()) return err("trailing bytes after change");
  if (c.ops.empty()) return err("change without ops");
  // op_count is the total width of all ops. Example: start 10 with widths 1 and 3 ends at counter
  // 14, giving 4.
  c.op_count = counter - start;
  c.encoded.clear();
  // Re-frames the body with the hash's check bytes, so c.encoded is the canonical frame for this
  // body.
  write_frame(c.encoded, ChunkKind::Change, chunk.body, c.hash.bytes.data());
  return c;
}

}  // namespace crdt::detail
