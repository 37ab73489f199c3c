// Snapshot chunks: the whole op set in document order, split into columns of LEB128 values
// (counters delta-coded), large columns deflated. Change hashes are not stored except for the
// heads; changes are rebuilt from the ops when someone asks for them.
#include <zlib.h>

#include <algorithm>
#include <map>

#include "platform/crdt/detail/formats.h"

namespace crdt::detail {
namespace {

// Written as the first byte of the body; decode_snapshot() rejects any other value.
constexpr std::uint8_t kVersion = 1;
// Columns shorter than this are stored raw; longer ones are deflated only when that actually
// shrinks them.
constexpr std::size_t kDeflateMin = 256;
// zlib cannot expand data by more than about 1032:1.
constexpr std::uint64_t kMaxRatio = 1100;
// Element op code for a delete whose only pred is the inserted value; saves the pred column.
constexpr std::uint8_t kPlainDelete = 8;

// Each value is written as a column's id byte, so this numbering is part of the stored format. The
// decoder rejects ids at or above kColCount and any id seen twice.
enum Col : std::uint8_t {
  kChActor,
  kChStart,
  kChCount,
  kChTime,
  kChMsg,
  kChDeps,
  kObjId,
  kObjType,
  kMapKeys,
  kMapId,
  kMapAct,
  kMapVal,
  kMapPred,
  kSeqRuns,
  kRunId,
  kRunLen,
  kRunOrigin,
  kText,
  kListVal,
  kExElem,
  kExId,
  kExAct,
  kExVal,
  kExPred,
  kMarks,  // per sequence (when the document has marks): count, then index, flags, name, value
  kColCount
};

zarn::Error err(std::string m) {
  return zarn::make_error("snapshot: " + std::move(m));
}

// Ops of a change at or past this counter (per actor) are left out of an encoding.
std::vector<std::uint64_t> bounds(const DocState& d, std::size_t keep) {
  // Holds one bound per actor: the highest start_op + op_count among the first keep changes. An
  // actor with no kept change gets 0, so none of its ops pass the kept test.
  std::vector<std::uint64_t> b(d.actors.size(), 0);
  for (std::size_t i = 0; i < keep; ++i) {
    const auto& c = d.changes[i];
    b[c.actor] = std::max(b[c.actor], c.start_op + c.op_count);
  }
  return b;
}

void write_pred(Writer& w, OpId own, const std::vector<OpId>& pred) {
  // Each pred is stored as its actor index and its distance back from the op's own counter; op 10
  // with pred 7 stores 3. The decoder requires that distance to be at least 1 and below the op's
  // counter.
  w.uleb(pred.size());
  for (const OpId& p : pred) {
    w.uleb(p.actor);
    w.uleb(own.counter - p.counter);
  }
}

}  // namespace

// Encodes the first keep changes of d and only the ops that fall inside them, so keep may be
// smaller than d.changes.size().
Bytes encode_snapshot(const DocState& d, std::size_t keep) {
  const auto bound = bounds(d, keep);
  // Counter 0 stands for the root object or an absent id, so it always counts as kept.
  auto kept = [&](OpId id) { return id.counter == 0 || id.counter < bound[id.actor]; };
  Writer col[kColCount];

  // Changes.
  std::uint64_t prev_start = 0;
  std::int64_t prev_time = 0;
  for (std::size_t i = 0; i < keep; ++i) {
    const auto& c = d.changes[i];
    col[kChActor].uleb(c.actor);
    // Start counters are delta-coded against the previous change, which may belong to another
    // actor; the delta can therefore be negative and is written signed.
    col[kChStart].sleb(static_cast<std::int64_t>(c.start_op - prev_start));
    col[kChCount].uleb(c.op_count);
    // The difference is taken in unsigned arithmetic so it wraps instead of overflowing; the
    // decoder adds it back the same way.
    col[kChTime].sleb(static_cast<std::int64_t>(static_cast<std::uint64_t>(c.time) -
                                                static_cast<std::uint64_t>(prev_time)));
    col[kChMsg].str(d.message_of(c));
    col[kChDeps].uleb(c.ndeps);
    // Deps are written as backward distances from change i. The decoder accepts only 1 through i,
    // so every dep must be an earlier change.
    for (std::uint32_t dep : d.deps_of(c)) col[kChDeps].uleb(i - dep);
    prev_start = c.start_op;
    prev_time = c.time;
  }

  // Objects in id order; index 0 is the root.
  std::vector<OpId> order;
  for (const auto& [id, o] : d.objects)
    if (id.counter != 0 && kept(id)) order.push_back(id);
  // Sorts by counter, then actor. The decoder rejects objects that are not strictly ascending in
  // this order, and check_makes() compares in the same order.
  std::sort(order.begin(), order.end(), [](OpId a, OpId b) {
    return a.counter != b.counter ? a.counter < b.counter : a.actor < b.actor;
  });
  // The root goes first and no id is written for it. Object index 0 in kMapKeys therefore means
  // the root, and 1 means the first stored object.
  order.insert(order.begin(), OpId{});
  std::uint64_t prev_ctr = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    col[kObjId].uleb(order[i].actor);
    col[kObjId].sleb(static_cast<std::int64_t>(order[i].counter - prev_ctr));
    prev_ctr = order[i].counter;
    col[kObjType].u8(static_cast<std::uint8_t>(d.object(order[i])->type));
  }

  // These delta bases carry across objects. The decoder's prev_run and prev_ex persist across
  // sequences in the same way, so both sides must walk the objects in this order.
  std::uint64_t prev_obj = 0;
  std::uint64_t prev_map = 0;
  std::uint64_t prev_run = 0;
  std::uint64_t prev_ex = 0;
  for (std::size_t oi = 0; oi < order.size(); ++oi) {
    const Object& o = *d.object(order[oi]);
    if (o.type == ObjType::Map) {
      for (const auto& [key, ops] : o.keys) {
        // Keys whose ops were all cut away are skipped, so the count written always matches the
        // ops that follow.
        std::size_t n =
            std::count_if(ops.begin(), ops.end(), [&](const MapOp& m) { return kept(m.id); });
        if (n == 0) continue;
        // Each key records how many objects forward it lies from the previous key's object, then
        // the key text, then its op count.
        col[kMapKeys].uleb(oi - prev_obj);
        prev_obj = oi;
        col[kMapKeys].str(key);
        col[kMapKeys].uleb(n);
        for (const MapOp& m : ops) {
          if (!kept(m.id)) continue;
          col[kMapId].uleb(m.id.actor);
          col[kMapId].sleb(static_cast<std::int64_t>(m.id.counter - prev_map));
          prev_map = m.id.counter;
          col[kMapAct].u8(static_cast<std::uint8_t>(m.action));
          // MapPut writes a payload and MapInc a signed increment to kMapVal. Other actions write
          // nothing there, and the decoder reads the same way.
          if (m.action == Action::MapPut) write_payload(col[kMapVal], m.payload);
          if (m.action == Action::MapInc)
            col[kMapVal].sleb(std::get<std::int64_t>(m.payload.scalar));
          write_pred(col[kMapPred], m.id, m.pred);
        }
      }
      continue;
    }
    // Runs, merged back across visibility splits and cut where the kept ops end.
    std::vector<Run> out;
    // Describes one element that needs entries in the kEx columns: either its extra ops (ex set)
    // or a lone plain delete (ex null, deleter in plain).
    struct ExEntry {
      std::uint64_t index;
      const ElemExtra* ex;  // or a plain delete:
      OpId plain;
    };
    std::vector<ExEntry> extras;
    std::vector<std::pair<std::uint64_t, const MarkOp*>> marks;
    // Counts only the elements actually written, so it is the position the decoder will see.
    std::uint64_t index = 0;
    o.seq->for_each_run([&](const Run& r) {
      // Runs are cut at the actor's bound. A run starting at counter 5 with length 10, under a
      // bound of 9, writes only 4 elements; a run starting at or past the bound is dropped whole.
      std::uint64_t b = bound[r.start.actor];
      if (r.start.counter >= b) return;
      std::uint32_t len =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(r.len, b - r.start.counter));
      // Element-by-element work is needed only when the object has extra ops or the run is
      // deleted.
      if (!o.extras.empty() || r.deleted)
        for (std::uint32_t k = 0; k < len; ++k) {
          // A nonzero dels entry is the element's plain deleter. Such an element is not examined
          // for marks or extras, whether or not its deleter is kept.
          if (r.deleted && r.dels[k].counter != 0) {
            if (kept(r.dels[k])) extras.push_back({index + k, nullptr, r.dels[k]});
            continue;
          }
          // A deleted element with no plain deleter that appears in the mark table goes to the
          // marks column, not the extras.
          if (r.deleted && !d.marks.empty()) {
            auto m = d.marks.find(r.id_at(k));
            if (m != d.marks.end()) {
              marks.emplace_back(index + k, &m->second);
              continue;
            }
          }
          if (o.extras.empty()) continue;
          auto it = o.extras.find(r.id_at(k));
          if (it != o.extras.end()) extras.push_back({index + k, &it->second, {}});
        }
      index += len;
      // Joins this piece to the previous run when it continues the same actor's counters and
      // follows that run's last element. This undoes the splits made at visibility changes:
      // (a,5,len 3) followed by (a,8,len 2, origin a7) becomes (a,5,len 5).
      if (!out.empty()) {
        Run& last = out.back();
        if (last.start.actor == r.start.actor && last.start.counter + last.len == r.start.counter &&
            r.origin == last.id_at(last.len - 1)) {
          last.len += len;
          if (o.type == ObjType::Text)
            last.chars.append(r.chars, 0, len);
          else
            last.values.insert(last.values.end(), r.values.begin(), r.values.begin() + len);
          return;
        }
      }
      Run piece;
      piece.start = r.start;
      piece.origin = r.origin;
      piece.len = len;
      if (o.type == ObjType::Text)
        piece.chars = r.chars.substr(0, len);
      else
        piece.values.assign(r.values.begin(), r.values.begin() + len);
      out.push_back(std::move(piece));
    });
    col[kSeqRuns].uleb(out.size());
    std::string utf8;
    for (const Run& r : out) {
      col[kRunId].uleb(r.start.actor);
      col[kRunId].sleb(static_cast<std::int64_t>(r.start.counter - prev_run));
      prev_run = r.start.counter;
      col[kRunLen].uleb(r.len);
      // Origin 0 means none. Otherwise the actor index plus one is written, then the backward
      // counter distance from the run start, which the decoder requires to be positive and below
      // the start counter.
      if (r.origin.counter == 0) {
        col[kRunOrigin].uleb(0);
      } else {
        col[kRunOrigin].uleb(r.origin.actor + 1);
        col[kRunOrigin].uleb(r.start.counter - r.origin.counter);
      }
      if (o.type == ObjType::Text) {
        utf8.clear();
        // The text of all runs in all sequences goes into one UTF-8 column. The decoder takes each
        // run's length in code points back out of a shared view.
        for (std::size_t j = 0; j < r.chars.size(); ++j) utf8_append(utf8, r.chars[j]);
        col[kText].raw(utf8.data(), utf8.size());
      } else {
        for (const Payload& p : r.values) write_payload(col[kListVal], p);
      }
    }
    // A plain delete counts as one op. An extras entry counts only its kept ops, and entries with
    // none are omitted.
    auto kept_ops = [&](const ExEntry& e) -> std::size_t {
      if (!e.ex) return 1;
      return std::count_if(e.ex->ops.begin(), e.ex->ops.end(),
                           [&](const ElemOp& op) { return kept(op.id); });
    };
    std::size_t with_ops = 0;
    for (const ExEntry& e : extras) with_ops += kept_ops(e) > 0;
    // The count comes before the entries and must equal the number written below, which is why it
    // is computed in a separate pass.
    col[kExElem].uleb(with_ops);
    std::uint64_t prev_index = 0;
    for (const ExEntry& entry : extras) {
      std::size_t n = kept_ops(entry);
      if (n == 0) continue;
      // Element indices ascend, so each is written as a delta; the decoder accepts a zero delta
      // only for the first entry.
      col[kExElem].uleb(entry.index - prev_index);
      prev_index = entry.index;
      col[kExElem].uleb(n);
      if (!entry.ex) {
        col[kExId].uleb(entry.plain.actor);
        col[kExId].sleb(static_cast<std::int64_t>(entry.plain.counter - prev_ex));
        prev_ex = entry.plain.counter;
        // A plain delete stores only its id and this action code, with no value and no pred.
        col[kExAct].u8(kPlainDelete);
        continue;
      }
      for (const ElemOp& e : entry.ex->ops) {
        if (!kept(e.id)) continue;
        col[kExId].uleb(e.id.actor);
        col[kExId].sleb(static_cast<std::int64_t>(e.id.counter - prev_ex));
        prev_ex = e.id.counter;
        col[kExAct].u8(static_cast<std::uint8_t>(e.action));
        if (e.action == Action::SeqSet) write_payload(col[kExVal], e.payload);
        write_pred(col[kExPred], e.id, e.pred);
      }
    }
    if (!d.marks.empty()) {
      // Written for every sequence once the document has any marks, even as a zero count, because
      // the decoder reads one count per sequence whenever this column exists.
      col[kMarks].uleb(marks.size());
      std::uint64_t prev_mark = 0;
      for (const auto& [at, m] : marks) {
        col[kMarks].uleb(at - prev_mark);
        prev_mark = at;
        // Bit 1 means begin and bit 2 means expand. The name is stored only for a begin mark; the
        // value is stored as a scalar payload that makes no object.
        col[kMarks].u8(static_cast<std::uint8_t>((m->begin ? 1 : 0) | (m->expand ? 2 : 0)));
        if (m->begin) col[kMarks].str(m->name);
        write_payload(col[kMarks], Payload{m->value, std::nullopt, false});
      }
    }
  }

  Writer w;
  w.u8(kVersion);
  w.uleb(d.actors.size());
  // Each actor id is 16 raw bytes, and its position in this list is the actor index used
  // everywhere else.
  for (const auto& a : d.actors) w.raw(a.bytes.data(), 16);
  w.uleb(keep);
  std::vector<std::uint32_t> heads;
  {
    // Heads are the kept changes that no kept change lists as a dep; only their hashes are stored.
    std::vector<bool> has_child(keep, false);
    for (std::size_t i = 0; i < keep; ++i)
      for (std::uint32_t dep : d.deps_of(d.changes[i])) has_child[dep] = true;
    for (std::size_t i = 0; i < keep; ++i)
      if (!has_child[i]) heads.push_back(static_cast<std::uint32_t>(i));
  }
  w.uleb(heads.size());
  for (std::uint32_t h : heads) {
    w.uleb(h);
    w.raw(d.hash_of(h).bytes.data(), 32);
  }
  // The root is implicit, so it is left out of the object count.
  w.uleb(order.size() - 1);
  // Only non-empty columns are written; the decoder treats any absent column as empty.
  w.uleb(std::count_if(std::begin(col), std::end(col), [](Writer& c) { return c.size() > 0; }));
  for (int c = 0; c < kColCount; ++c) {
    const Bytes& raw = col[c].bytes();
    if (raw.empty()) continue;
    Bytes packed;
    // Deflate is kept only if it produced output shorter than the raw column. Each column header
    // holds its id, a deflated flag, the raw length and the stored length.
    bool deflated = raw.size() >= kDeflateMin;
    if (deflated) {
      packed = deflate_bytes(raw);
      deflated = !packed.empty() && packed.size() < raw.size();
    }
    w.u8(static_cast<std::uint8_t>(c));
    w.u8(deflated ? 1 : 0);
    w.uleb(raw.size());
    const Bytes& stored = deflated ? packed : raw;
    w.uleb(stored.size());
    w.raw(stored.data(), stored.size());
  }
  Bytes chunk;
  write_frame(chunk, ChunkKind::Snapshot, w.bytes(), snapshot_check(w.bytes()).data());
  return chunk;
}

std::array<std::uint8_t, 4> snapshot_check(ByteView body) {
  // zlib's starting value for a CRC-32.
  uLong crc = crc32(0, nullptr, 0);
  // crc32() takes 32-bit lengths; feed large bodies in pieces.
  for (std::size_t off = 0; off < body.size();) {
    std::size_t n = std::min<std::size_t>(body.size() - off, 1u << 30);
    crc = crc32(crc, body.data() + off, static_cast<uInt>(n));
    off += n;
  }
  std::array<std::uint8_t, 4> out;
  // The checksum is stored lowest byte first.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return out;
}

namespace {

// Claims op ids against the change ranges so each op belongs to exactly one change slot.
class Coverage {
 public:
  // offsets_[i] is where change i's first op sits in bits_, so op counts 3 and 5 give offsets 0
  // and 3 and 8 bits. limit caps the bitmap size; comparing against limit - total cannot
  // underflow, because total never exceeds limit.
  zarn::Result<void> init(const DocState& d, std::uint64_t limit) {
    offsets_.reserve(d.changes.size());
    std::uint64_t total = 0;
    for (const auto& c : d.changes) {
      offsets_.push_back(total);
      if (c.op_count > limit - total) return err("changes claim more ops than the data holds");
      total += c.op_count;
    }
    bits_.assign(total, false);
    total_ = total;
    return zarn::ok();
  }
  // Claims width consecutive counters of one actor, starting at id, possibly across several
  // changes. With changes covering counters 1–3 and 4–8, claiming 2 with width 4 takes 2–3 from
  // the first change and 4–5 from the second. Any counter already claimed is an error.
  zarn::Result<void> claim(const DocState& d, OpId id, std::uint64_t width) {
    while (width > 0) {
      std::optional<std::uint32_t> ci;
      // Ops of one object mostly come from one change; try the last hit first.
      for (std::uint32_t guess : {last_, last_ + 1}) {
        if (guess >= d.changes.size()) continue;
        const auto& c = d.changes[guess];
        if (c.actor == id.actor && id.counter >= c.start_op &&
            id.counter - c.start_op < c.op_count) {
          ci = guess;
          break;
        }
      }
      if (!ci) ci = d.change_of(id);
      if (!ci) return err("op id outside every change");
      last_ = *ci;
      const auto& c = d.changes[*ci];
      std::uint64_t off = id.counter - c.start_op;
      std::uint64_t n = std::min(width, c.op_count - off);
      for (std::uint64_t k = 0; k < n; ++k) {
        auto bit = bits_[offsets_[*ci] + off + k];
        if (bit) return err("op id used twice");
        bit = true;
      }
      claimed_ += n;
      width -= n;
      id.counter += n;
    }
    return zarn::ok();
  }
  // True once every op of every change has been claimed; claim() rejects duplicates, so each was
  // claimed exactly once.
  bool complete() const { return claimed_ == total_; }

 private:
  std::vector<std::uint64_t> offsets_;
  std::vector<bool> bits_;
  std::uint64_t total_ = 0;
  std::uint64_t claimed_ = 0;
  // The first guess, ~0u, is out of range, and last_ + 1 wraps to 0, so the first lookup tries
  // change 0.
  std::uint32_t last_ = ~0u;
};

// Reads the object and op columns back into d. Readers advance as values are taken, so maps() and
// then sequence() for each list or text object, in object order, must run in the order the encoder
// wrote them.
struct Decoder {
  DocState& d;
  std::vector<Reader> col;
  std::vector<OpId> objs;
  std::vector<Object*> ptrs;  // parallel to objs
  // Holds the ids and types of ops whose payload creates an object, gathered for check_makes().
  std::vector<std::pair<OpId, ObjType>> makes;
  Coverage cov;
  bool with_marks = false;  // the snapshot has a marks column
  // Delta bases for run ids and element op ids, shared across all sequences as in the encoder.
  std::uint64_t prev_run = 0;
  std::uint64_t prev_ex = 0;

  zarn::Result<OpId> read_id(Reader& r, std::uint64_t& prev) {
    CRDT_READ(actor, r.uleb());
    CRDT_READ(delta, r.sleb());
    if (actor >= d.actors.size()) return err("actor index out of range");
    // The signed delta is added in unsigned arithmetic, so it wraps like the encoder's
    // subtraction. Counter 0 is refused because it stands for none.
    std::uint64_t ctr = prev + static_cast<std::uint64_t>(delta);
    if (ctr == 0) return err("op counter zero");
    prev = ctr;
    return OpId{ctr, static_cast<std::uint32_t>(actor)};
  }
  zarn::Result<std::vector<OpId>> read_pred(Reader& r, OpId own) {
    CRDT_READ(n, r.count(2));
    std::vector<OpId> pred;
    pred.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      CRDT_READ(actor, r.uleb());
      CRDT_READ(delta, r.uleb());
      if (actor >= d.actors.size()) return err("actor index out of range");
      // A pred must be strictly earlier than its op, matching the positive distance write_pred()
      // stores.
      if (delta == 0 || delta >= own.counter) return err("pred out of range");
      pred.push_back(OpId{own.counter - delta, static_cast<std::uint32_t>(actor)});
    }
    return pred;
  }
  // Notes an object-creating op; checked against the object table at the end.
  zarn::Result<void> made(const Payload& p, OpId id) {
    if (p.make) makes.push_back({id, *p.make});
    return zarn::ok();
  }
  // Every stored object must be created by exactly one op with the same id and type. Sorting makes
  // into the counter-then-actor order that objs was checked to follow lets the two lists be
  // compared pairwise; objs[0] is the root, which no op creates.
  zarn::Result<void> check_makes() {
    auto less = [](OpId a, OpId b) {
      return a.counter != b.counter ? a.counter < b.counter : a.actor < b.actor;
    };
    std::sort(makes.begin(), makes.end(),
              [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    if (makes.size() != objs.size() - 1) return err("objects and their creating ops disagree");
    for (std::size_t i = 0; i < makes.size(); ++i)
      if (!(makes[i].first == objs[i + 1]) || makes[i].second != ptrs[i + 1]->type)
        return err("objects and their creating ops disagree");
    return zarn::ok();
  }

  zarn::Result<void> maps() {
    Reader& keys = col[kMapKeys];
    std::uint64_t obj = 0;
    std::uint64_t prev = 0;
    while (!keys.done()) {
      CRDT_READ(delta, keys.uleb());
      // Object indices only move forward, and this bound keeps obj inside objs.
      if (delta > objs.size() - 1 - obj) return err("object index out of range");
      obj += delta;
      Object& o = *ptrs[obj];
      if (o.type != ObjType::Map) return err("map ops on a list or text");
      CRDT_READ(key, keys.str());
      CRDT_READ(n, keys.count(0));
      // Each op takes at least one byte of kMapAct, so n cannot exceed what remains there.
      if (n == 0 || n > col[kMapAct].remaining()) return err("bad op count");
      auto& ops = o.keys[key];
      if (!ops.empty()) return err("key listed twice");
      ops.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        MapOp m;
        CRDT_READ(id, read_id(col[kMapId], prev));
        m.id = id;
        ZARN_TRY(cov.claim(d, id, 1));
        CRDT_READ(act, col[kMapAct].u8());
        m.action = static_cast<Action>(act);
        if (m.action == Action::MapPut) {
          CRDT_READ(p, read_payload(col[kMapVal]));
          m.payload = std::move(p);
          ZARN_TRY(made(m.payload, id));
          // A put starts visible; the pred pass below hides it if a delete or another put names
          // it.
          m.visible = true;
        } else if (m.action == Action::MapInc) {
          CRDT_READ(v, col[kMapVal].sleb());
          m.payload.scalar = v;
        } else if (m.action != Action::MapDel) {
          return err("unknown map action");
        }
        CRDT_READ(pred, read_pred(col[kMapPred], id));
        m.pred = std::move(pred);
        ops.push_back(std::move(m));
      }
      // Preds are resolved only within this key, searching earlier ops first and then later ones.
      // A pred naming a delete or an increment has no effect. An increment on a counter put adds
      // to inc_total with wrapping unsigned arithmetic; any other op hides the put.
      for (std::size_t j = 0; j < ops.size(); ++j) {
        for (const OpId& p : ops[j].pred) {
          std::size_t k = j;
          bool found = false;
          while (k-- > 0)
            if (ops[k].id == p) {
              found = true;
              break;
            }
          if (!found)
            for (k = j + 1; k < ops.size(); ++k)
              if (ops[k].id == p) {
                found = true;
                break;
              }
          if (!found) return err("pred names an op not under this key");
          MapOp& target = ops[k];
          if (target.action != Action::MapPut) continue;
          if (ops[j].action == Action::MapInc) {
            if (std::holds_alternative<Counter>(target.payload.scalar) && !target.payload.make)
              target.inc_total = static_cast<std::int64_t>(
                  static_cast<std::uint64_t>(target.inc_total) +
                  static_cast<std::uint64_t>(std::get<std::int64_t>(ops[j].payload.scalar)));
          } else {
            target.visible = false;
          }
        }
      }
    }
    return zarn::ok();
  }

  // The mark elements of one sequence: hidden, their ops kept in the document's mark table.
  zarn::Result<void> read_marks(const Object& o, const std::vector<Run>& runs,
                                std::uint64_t elements,
                                std::vector<std::pair<std::uint64_t, OpId>>& hidden) {
    // hidden arrives sorted by index. Each mark is merged into it in index order with a counter-0
    // deleter, so mark elements are later split out as deleted pieces.
    Reader& r = col[kMarks];
    CRDT_READ(n, r.count(2));
    if (n == 0) return zarn::ok();
    if (n > elements) return err("more marks than elements");
    std::vector<std::pair<std::uint64_t, OpId>> merged;
    merged.reserve(hidden.size() + n);
    std::size_t h = 0;
    std::uint64_t index = 0;
    std::size_t run_i = 0;
    std::uint64_t run_base = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      CRDT_READ(delta, r.uleb());
      // Indices strictly ascend and stay below elements, which also keeps the forward run search
      // below in range.
      if ((i > 0 && delta == 0) || delta >= elements - index) return err("mark out of range");
      index += delta;
      while (index >= run_base + runs[run_i].len) run_base += runs[run_i++].len;
      const OpId elem = runs[run_i].id_at(static_cast<std::uint32_t>(index - run_base));
      while (h < hidden.size() && hidden[h].first < index) merged.push_back(hidden[h++]);
      // An element cannot be both a mark and the target of element ops or a plain delete.
      if ((h < hidden.size() && hidden[h].first == index) || o.extras.count(elem))
        return err("a mark with element ops");
      CRDT_READ(flags, r.u8());
      if (flags > 3) return err("bad mark flags");
      MarkOp m;
      m.begin = flags & 1;
      m.expand = flags & 2;
      if (m.begin) {
        CRDT_READ(name, r.str());
        m.name = std::move(name);
      }
      CRDT_READ(p, read_payload(r));
      if (p.make) return err("a mark whose value is an object");
      m.value = std::move(p.scalar);
      if (!d.marks.emplace(elem, std::move(m)).second) return err("mark listed twice");
      merged.emplace_back(index, OpId{});
    }
    while (h < hidden.size()) merged.push_back(hidden[h++]);
    hidden = std::move(merged);
    return zarn::ok();
  }

  // Reads one list or text object: its runs, then element ops, then marks, and then appends the
  // runs to o.seq, split at visibility changes. text is shared across calls and consumed from the
  // front.
  zarn::Result<void> sequence(Object& o, ByteView& text) {
    CRDT_READ(nruns, col[kSeqRuns].uleb());
    // Each run takes at least one byte in kRunLen, which bounds nruns before the reserve.
    if (nruns > col[kRunLen].remaining()) return err("run count exceeds the data");
    std::vector<Run> runs;
    runs.reserve(nruns);
    std::uint64_t elements = 0;
    for (std::uint64_t i = 0; i < nruns; ++i) {
      Run r;
      CRDT_READ(id, read_id(col[kRunId], prev_run));
      r.start = id;
      CRDT_READ(len, col[kRunLen].uleb());
      if (len == 0 || len > 0xffffffffu) return err("bad run length");
      r.len = static_cast<std::uint32_t>(len);
      if (id.counter + len < id.counter) return err("run overflows op counters");
      // Each element of a run is its own insert op, so the run claims len consecutive counters.
      ZARN_TRY(cov.claim(d, id, len));
      CRDT_READ(oa, col[kRunOrigin].uleb());
      if (oa != 0) {
        CRDT_READ(delta, col[kRunOrigin].uleb());
        if (oa > d.actors.size() || delta == 0 || delta >= id.counter) return err("bad run origin");
        r.origin = OpId{id.counter - delta, static_cast<std::uint32_t>(oa - 1)};
      }
      if (o.type == ObjType::Text) {
        if (len > text.size()) return err("text column too short");
        std::u32string chars;
        ZARN_TRY(utf8_take(text, len, chars));
        r.chars = chars;
      } else {
        if (len > col[kListVal].remaining()) return err("list values column too short");
        r.values.reserve(len);
        for (std::uint64_t k = 0; k < len; ++k) {
          CRDT_READ(p, read_payload(col[kListVal]));
          // A list value may create an object, and the id of that object is the element's own id.
          ZARN_TRY(made(p, r.id_at(static_cast<std::uint32_t>(k))));
          r.values.push_back(std::move(p));
        }
      }
      elements += len;
      runs.push_back(std::move(r));
    }

    // Element sets and deletes; the visibility of every element follows from them.
    CRDT_READ(nex, col[kExElem].uleb());
    if (nex > elements) return err("more element ops than elements");
    // Elements no value survives on, by index, with their plain deleter (counter 0: none).
    std::vector<std::pair<std::uint64_t, OpId>> hidden;
    std::uint64_t index = 0;
    std::size_t run_i = 0;
    std::uint64_t run_base = 0;
    for (std::uint64_t i = 0; i < nex; ++i) {
      CRDT_READ(delta, col[kExElem].uleb());
      if ((i > 0 && delta == 0) || delta >= elements - index)
        return err("element op target out of range");
      index += delta;
      while (index >= run_base + runs[run_i].len) run_base += runs[run_i++].len;
      OpId elem = runs[run_i].id_at(static_cast<std::uint32_t>(index - run_base));
      CRDT_READ(n, col[kExElem].count(0));
      if (n == 0 || n > col[kExAct].remaining()) return err("bad element op count");
      // A plain delete is recognised by its action code before anything is read, since it carries
      // no pred.
      if (col[kExAct].peek() == kPlainDelete) {
        if (n != 1) return err("plain delete mixed with other element ops");
        CRDT_READ(id, read_id(col[kExId], prev_ex));
        ZARN_TRY(cov.claim(d, id, 1));
        CRDT_READ(act, col[kExAct].u8());
        (void)act;
        hidden.emplace_back(index, id);
        continue;
      }
      ElemExtra ex;
      for (std::uint64_t k = 0; k < n; ++k) {
        ElemOp e;
        CRDT_READ(id, read_id(col[kExId], prev_ex));
        e.id = id;
        ZARN_TRY(cov.claim(d, id, 1));
        CRDT_READ(act, col[kExAct].u8());
        e.action = static_cast<Action>(act);
        if (e.action == Action::SeqSet) {
          if (o.type != ObjType::List) return err("set on a text element");
          CRDT_READ(p, read_payload(col[kExVal]));
          e.payload = std::move(p);
          ZARN_TRY(made(e.payload, id));
          e.visible = true;
        } else if (e.action != Action::SeqDel) {
          return err("unknown element action");
        }
        CRDT_READ(pred, read_pred(col[kExPred], id));
        e.pred = std::move(pred);
        ex.ops.push_back(std::move(e));
      }
      // A pred equal to the element's own id targets the insert and hides the inserted value. Any
      // other pred must name an op on this same element, and hides that op.
      for (const ElemOp& e : ex.ops)
        for (const OpId& p : e.pred) {
          if (p == elem) {
            ex.insert_visible = false;
            continue;
          }
          auto t = std::find_if(ex.ops.begin(), ex.ops.end(),
                                [&](const ElemOp& x) { return x.id == p; });
          if (t == ex.ops.end()) return err("pred names an op not on this element");
          t->visible = false;
        }
      bool vis = ex.insert_visible;
      for (const ElemOp& e : ex.ops) vis = vis || e.visible;
      // The element is hidden when neither the inserted value nor any set survives; the
      // zero-counter deleter marks that there was no plain delete.
      if (!vis) hidden.emplace_back(index, OpId{});
      o.extras.emplace(elem, std::move(ex));
    }
    if (with_marks) ZARN_TRY(read_marks(o, runs, elements, hidden));

    // Rebuild the runs, split where visibility changes.
    if (hidden.size() > elements) return err("more hidden elements than elements");
    std::size_t h = 0;
    std::uint64_t base = 0;
    // A run of 5 elements with hidden indices 1 and 2 becomes three pieces: [0,1) visible, [1,3)
    // deleted with two deleters, and [3,5) visible. A piece that starts after a split takes the
    // preceding element as its origin.
    for (Run& r : runs) {
      std::uint32_t a = 0;
      while (a < r.len) {
        bool del = h < hidden.size() && hidden[h].first == base + a;
        std::uint32_t b = a + 1;
        std::vector<OpId> dels;
        if (del) {
          dels.push_back(hidden[h++].second);
          while (b < r.len && h < hidden.size() && hidden[h].first == base + b)
            dels.push_back(hidden[h++].second), ++b;
        } else {
          // A visible stretch stops at the next hidden index, or at the run end if that index lies
          // beyond it.
          std::uint64_t next = h < hidden.size() ? hidden[h].first - base : r.len;
          b = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, r.len));
        }
        Run piece;
        piece.start = r.id_at(a);
        piece.origin = a == 0 ? r.origin : r.id_at(a - 1);
        piece.len = b - a;
        piece.deleted = del;
        piece.dels = std::move(dels);
        // A run that is not split is moved whole instead of copied.
        if (a == 0 && b == r.len) {
          piece.chars = std::move(r.chars);
          piece.values = std::move(r.values);
        } else if (o.type == ObjType::Text) {
          piece.chars = r.chars.substr(a, b - a);
        } else {
          piece.values.assign(r.values.begin() + a, r.values.begin() + b);
        }
        o.seq->append(std::move(piece));
        a = b;
      }
      base += r.len;
    }
    // Checked only after every piece is appended, so an origin may lie later in the same sequence,
    // but it must lie in this sequence.
    for (const Run& r : runs)
      if (r.origin.counter != 0 && !o.seq->find(r.origin))
        return err("run follows an element that does not exist");
    return zarn::ok();
  }
};

}  // namespace

// Rebuilds d from a snapshot body in this order: actors, heads, column table, changes, objects,
// map keys, sequences. It then checks that no column has bytes left, that creating ops match the
// objects and that every op of every change was found.
zarn::Result<void> decode_snapshot(ByteView body, DocState& d) {
  Reader r(body);
  CRDT_READ(version, r.u8());
  if (version != kVersion) return err("unsupported version");
  CRDT_READ(nactors, r.count(16));
  for (std::uint64_t i = 0; i < nactors; ++i) {
    CRDT_READ(a, r.take(16));
    ActorId id;
    std::copy(a.begin(), a.end(), id.bytes.begin());
    // intern_actor must hand out index i for the i-th actor; any other answer means the id was
    // already present.
    if (d.intern_actor(id) != i) return err("actor listed twice");
  }
  CRDT_READ(nchanges, r.uleb());
  CRDT_READ(nheads, r.count(33));
  std::vector<std::pair<std::uint64_t, ChangeHash>> heads;
  for (std::uint64_t i = 0; i < nheads; ++i) {
    CRDT_READ(idx, r.uleb());
    CRDT_READ(h, r.take(32));
    ChangeHash hash;
    std::copy(h.begin(), h.end(), hash.bytes.begin());
    heads.emplace_back(idx, hash);
  }
  CRDT_READ(nobjects, r.uleb());
  CRDT_READ(ncols, r.count(4));
  // Columns absent from the body stay as empty readers.
  Decoder dec{d, std::vector<Reader>(kColCount, Reader(ByteView{})), {}, {}, {}, {}};
  std::vector<Bytes> storage(kColCount);
  std::vector<bool> have(kColCount, false);
  std::uint64_t total_raw = 0;
  for (std::uint64_t i = 0; i < ncols; ++i) {
    CRDT_READ(id, r.u8());
    CRDT_READ(deflated, r.u8());
    CRDT_READ(raw_len, r.uleb());
    CRDT_READ(stored_len, r.uleb());
    CRDT_READ(stored, r.take(stored_len));
    if (id >= kColCount || have[id] || deflated > 1) return err("bad column header");
    have[id] = true;
    if (deflated) {
      // Bounds the claimed size before inflating: 10 stored bytes may claim at most 11064 raw
      // bytes.
      if (raw_len > stored.size() * kMaxRatio + 64) return err("column expands too far");
      CRDT_READ(raw, inflate_bytes(stored, raw_len));
      storage[id] = std::move(raw);
    } else {
      if (raw_len != stored.size()) return err("column length mismatch");
      storage[id].assign(stored.begin(), stored.end());
    }
    // The sum of decoded column sizes, plus 16, becomes the limit passed to Coverage::init().
    total_raw += storage[id].size();
    dec.col[id] = Reader(storage[id]);
  }
  if (!r.done()) return err("trailing bytes");
  dec.with_marks = have[kMarks];

  // Changes.
  if (nchanges > dec.col[kChCount].remaining()) return err("change count exceeds the data");
  d.changes.reserve(nchanges);
  std::uint64_t prev_start = 0;
  std::int64_t prev_time = 0;
  for (std::uint64_t i = 0; i < nchanges; ++i) {
    ChangeDraft c;
    CRDT_READ(actor, dec.col[kChActor].uleb());
    if (actor >= nactors) return err("change actor out of range");
    c.actor = static_cast<std::uint32_t>(actor);
    CRDT_READ(ds, dec.col[kChStart].sleb());
    c.start_op = prev_start + static_cast<std::uint64_t>(ds);
    CRDT_READ(count, dec.col[kChCount].uleb());
    c.op_count = count;
    // The start must be nonzero, the count must be nonzero and start + count must not overflow.
    if (c.start_op == 0 || count == 0 || count > ~std::uint64_t{0} - c.start_op)
      return err("bad change op range");
    CRDT_READ(dt, dec.col[kChTime].sleb());
    c.time = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_time) +
                                       static_cast<std::uint64_t>(dt));
    CRDT_READ(msg, dec.col[kChMsg].str());
    c.message = std::move(msg);
    CRDT_READ(ndeps, dec.col[kChDeps].count(1));
    for (std::uint64_t k = 0; k < ndeps; ++k) {
      CRDT_READ(delta, dec.col[kChDeps].uleb());
      // A delta from 1 to i means every dep is an earlier change.
      if (delta == 0 || delta > i) return err("change dep out of range");
      std::uint32_t dep = static_cast<std::uint32_t>(i - delta);
      const auto& dc = d.changes[dep];
      // A change's ops must start after the ops of each of its deps.
      if (c.start_op < dc.start_op + dc.op_count) return err("change ops do not follow its deps");
      c.deps.push_back(dep);
    }
    const auto& mine = d.actor_changes[c.actor];
    if (!mine.empty()) {
      const auto& last = d.changes[mine.back()];
      // Each actor's changes must have ascending op ranges that do not overlap.
      if (c.start_op < last.start_op + last.op_count) return err("change op ranges overlap");
    }
    // seq numbers an actor's changes starting from 1.
    c.seq = mine.size() + 1;
    prev_start = c.start_op;
    prev_time = c.time;
    d.add_change(std::move(c));
  }
  {
    // The stored heads must match the heads d derives from the added changes. Only then are their
    // hashes recorded, both on the change and in the hash index.
    std::vector<std::uint32_t> computed = d.heads;
    std::sort(computed.begin(), computed.end());
    std::sort(heads.begin(), heads.end());
    if (computed.size() != heads.size()) return err("heads disagree with the changes");
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (heads[i].first != computed[i]) return err("heads disagree with the changes");
      d.set_hash(computed[i], heads[i].second);
      d.hashes().put(heads[i].second, computed[i]);
    }
  }
  // Coverage needs the final change list, so it is set up only after all changes are added.
  ZARN_TRY(dec.cov.init(d, total_raw + 16));

  // Objects.
  if (nobjects > dec.col[kObjType].remaining()) return err("object count exceeds the data");
  d.objects.reserve(nobjects + 1);
  d.object_index.reserve(nobjects + 1);
  dec.objs.reserve(nobjects + 1);
  dec.ptrs.reserve(nobjects + 1);
  dec.objs.push_back(OpId{});
  // The root is created first, as a map with the null id, matching objs[0].
  dec.ptrs.push_back(d.create_object(OpId{}, ObjType::Map));
  std::uint64_t prev_obj = 0;
  for (std::uint64_t i = 0; i < nobjects; ++i) {
    CRDT_READ(id, dec.read_id(dec.col[kObjId], prev_obj));
    CRDT_READ(type, dec.col[kObjType].u8());
    // Object type values above 2 are not accepted.
    if (type > 2) return err("unknown object type");
    const OpId& last = dec.objs.back();
    if (i > 0 &&
        !(last.counter < id.counter || (last.counter == id.counter && last.actor < id.actor)))
      return err("objects out of order");
    dec.objs.push_back(id);
    dec.ptrs.push_back(d.create_object(id, static_cast<ObjType>(type)));
  }

  // Maps are read before sequences, and sequences in object order, matching how the encoder laid
  // out the shared columns.
  ZARN_TRY(dec.maps());
  ByteView text = storage[kText];
  for (std::size_t i = 1; i < dec.objs.size(); ++i) {
    Object& o = *dec.ptrs[i];
    if (o.type == ObjType::Map) continue;
    ZARN_TRY(dec.sequence(o, text));
  }
  for (int c = 0; c < kColCount; ++c)
    if (c != kText && !dec.col[c].done()) return err("column has trailing data");
  if (!text.empty()) return err("text column has trailing data");
  ZARN_TRY(dec.check_makes());
  if (!dec.cov.complete()) return err("changes claim ops the snapshot lacks");
  // Parents are linked only once every object and op is in place.
  d.link_parents();
  // Marks every loaded change as already saved.
  d.saved_changes = d.changes.size();
  return zarn::ok();
}

// Regroups the ops held in d's objects into one list per change, in the order the objects are
// walked. Only changes flagged in wanted are filled, and wanted is indexed by change.
std::vector<std::vector<Op>> ops_by_change(const DocState& d, const std::vector<bool>& wanted) {
  std::vector<std::vector<Op>> out(d.changes.size());
  // Ops met one after another mostly belong to one change (an object's keys, a run's
  // elements): the last change found is tried first.
  std::optional<std::uint32_t> last;
  ChangeRec last_rec;
  // Checks the cached change record before asking d.change_of(); a hit there also refreshes
  // last_rec.
  const auto change_of = [&](OpId id) -> std::optional<std::uint32_t> {
    if (last && id.actor == last_rec.actor && id.counter >= last_rec.start_op &&
        id.counter - last_rec.start_op < last_rec.op_count)
      return last;
    const auto ci = d.change_of(id);
    if (ci) {
      last = ci;
      last_rec = d.changes[*ci];
    }
    return ci;
  };
  // Returns the change's list, or null when the op has no change or its change is not wanted.
  auto slot = [&](OpId id) -> std::vector<Op>* {
    auto ci = change_of(id);
    if (!ci || !wanted[*ci]) return nullptr;
    return &out[*ci];
  };
  for (const auto& entry : d.objects) {
    const OpId obj = entry.first;
    const Object* o = &entry.second;
    if (o->type == ObjType::Map) {
      for (const auto& [key, ops] : o->keys)
        for (const MapOp& m : ops)
          if (auto* v = slot(m.id))
            v->push_back(
                Op{m.id.counter, m.action, obj, std::string(key), {}, m.payload, {}, m.pred});
      continue;
    }
    o->seq->for_each_run([&](const Run& r) {
      std::uint32_t k = 0;
      while (k < r.len) {
        OpId id = r.id_at(k);
        auto ci = change_of(id);
        if (!ci) break;  // left over from an unfinished change
        // last_rec is the change just found. n stops at whichever comes first, the end of the run
        // or the end of that change.
        const ChangeRec c = last_rec;
        std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(r.len - k, c.start_op + c.op_count - id.counter));
        if (wanted[*ci] && r.deleted && !d.marks.empty()) {
          // Elements one at a time: marks among them are ops of their own.
          auto& v = out[*ci];
          for (std::uint32_t j = k; j < k + n; ++j) {
            const OpId elem = r.id_at(j);
            const OpId origin = j == 0 ? r.origin : r.id_at(j - 1);
            auto m = d.marks.find(elem);
            const bool text = o->type == ObjType::Text;
            // Consecutive text elements that each follow the previous one extend the last
            // TextInsert. After a one-character op at counter 5, element 6 with origin element 5
            // is appended to it.
            if (m == d.marks.end() && text && !v.empty() && v.back().action == Action::TextInsert &&
                v.back().counter + v.back().text.size() == elem.counter &&
                origin == OpId{elem.counter - 1, elem.actor}) {
              v.back().text.push_back(r.chars[j]);
              continue;
            }
            Op op;
            op.counter = elem.counter;
            op.obj = obj;
            op.elem = origin;
            if (m != d.marks.end()) {
              op.action = m->second.begin ? Action::MarkBegin : Action::MarkEnd;
              op.key = m->second.name;
              op.payload.scalar = m->second.value;
              op.expand = m->second.expand;
            } else if (text) {
              op.action = Action::TextInsert;
              op.text.assign(1, r.chars[j]);
            } else {
              op.action = Action::SeqInsert;
              op.payload = r.values[j];
            }
            v.push_back(std::move(op));
          }
        } else if (wanted[*ci]) {
          auto& v = out[*ci];
          if (o->type == ObjType::Text) {
            // An undeleted text stretch becomes one TextInsert whose elem is the element before
            // its first character.
            Op op{id.counter, Action::TextInsert, obj, {}, k == 0 ? r.origin : r.id_at(k - 1),
                  {},         r.chars.u32(k, n),  {}};
            v.push_back(std::move(op));
          } else {
            for (std::uint32_t j = k; j < k + n; ++j)
              v.push_back(Op{r.id_at(j).counter,
                             Action::SeqInsert,
                             obj,
                             {},
                             j == 0 ? r.origin : r.id_at(j - 1),
                             r.values[j],
                             {},
                             {}});
          }
        }
        k += n;
      }
      // Each plain delete becomes a SeqDel on its element, with that element as its only pred,
      // which is the form the encoder writes as kPlainDelete.
      if (r.deleted)
        for (std::uint32_t j = 0; j < r.len; ++j)
          if (r.dels[j].counter != 0)
            if (auto* v = slot(r.dels[j]))
              v->push_back(
                  Op{r.dels[j].counter, Action::SeqDel, obj, {}, r.id_at(j), {}, {}, {r.id_at(j)}});
    });
    // Extra element ops keep their own action, payload and preds.
    for (const auto& [elem, ex] : o->extras)
      for (const ElemOp& e : ex.ops)
        if (auto* v = slot(e.id))
          v->push_back(Op{e.id.counter, e.action, obj, {}, elem, e.payload, {}, e.pred});
  }
  return out;
}

}  // namespace crdt::detail
