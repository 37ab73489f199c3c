// Automerge chunks and change chunks. A change's hash is the SHA-256 of its chunk header (type
// and length) and body, so the encoder reproduces Automerge's choices exactly: ops in counter
// order, one op per text character, the author first in the actor table and the others sorted
// by bytes, preds in Lamport order, empty columns left out.

#include <algorithm>
#include <optional>

#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/detail/sha256.h"

namespace crdt::detail {
namespace {

constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};

// Column specs of a change's ops.
constexpr std::uint32_t kObjActor = col_spec(0, ColType::Actor);
constexpr std::uint32_t kObjCtr = col_spec(0, ColType::Uleb);
constexpr std::uint32_t kKeyActor = col_spec(1, ColType::Actor);
constexpr std::uint32_t kKeyCtr = col_spec(1, ColType::Delta);
constexpr std::uint32_t kKeyStr = col_spec(1, ColType::Str);
constexpr std::uint32_t kInsert = col_spec(3, ColType::Bool);
constexpr std::uint32_t kAction = col_spec(4, ColType::Uleb);
constexpr std::uint32_t kValMeta = col_spec(5, ColType::ValMeta);
constexpr std::uint32_t kValRaw = col_spec(5, ColType::ValRaw);
constexpr std::uint32_t kPredGroup = col_spec(7, ColType::Group);
constexpr std::uint32_t kPredActor = col_spec(7, ColType::Actor);
constexpr std::uint32_t kPredCtr = col_spec(7, ColType::Delta);
constexpr std::uint32_t kExpand = col_spec(9, ColType::Bool);
constexpr std::uint32_t kMarkName = col_spec(10, ColType::Str);

zarn::Error err(std::string m) {
  return zarn::make_error(std::move(m));
}

std::uint8_t action_code(Action a, const Payload& p) {
  if (a == Action::MapDel || a == Action::SeqDel) return kAmDelete;
  if (a == Action::MapInc) return kAmIncrement;
  if (a == Action::MarkBegin || a == Action::MarkEnd) return kAmMark;
  if (p.make) {
    switch (*p.make) {
      case ObjType::Map:
        return p.table ? kAmMakeTable : kAmMakeMap;
      case ObjType::List:
        return kAmMakeList;
      case ObjType::Text:
        return kAmMakeText;
    }
  }
  return kAmPut;
}

void write_header(Bytes& out, AmChunkType type, ByteView data, const ChangeHash* hash) {
  out.insert(out.end(), kMagic, kMagic + 4);
  const std::size_t at = out.size();
  out.resize(at + 4);
  out.push_back(static_cast<std::uint8_t>(type));
  for (std::uint64_t len = data.size();; len >>= 7) {
    out.push_back(static_cast<std::uint8_t>(len < 0x80 ? len : (len & 0x7f) | 0x80));
    if (len < 0x80) break;
  }
  out.insert(out.end(), data.begin(), data.end());
  ChangeHash h = hash ? *hash : chunk_hash(type, data);
  std::copy_n(h.bytes.begin(), 4, out.begin() + at);
}

// The encoders and buffers of one change, kept per thread so that encoding a change (each
// commit, and every change of a load's full check) reuses them instead of allocating a few
// dozen buffers.
struct ChangeScratch {
  RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, action, meta_col, pred_n, pred_actor;
  DeltaEncoder key_ctr, pred_ctr;
  RleEncoder<std::string> key_str, mark_name;
  BoolEncoder insert, expand;
  Bytes raw, data;
  Writer body, table;
  std::vector<std::uint32_t> others;
  std::vector<OpId> pred;
  std::vector<const Op*> order;
  std::string one_char;
  bool busy = false;
  void clear() {
    for (auto* e : {&obj_actor, &obj_ctr, &key_actor, &action, &meta_col, &pred_n, &pred_actor})
      e->clear();
    key_ctr.clear();
    pred_ctr.clear();
    key_str.clear();
    mark_name.clear();
    insert.clear();
    expand.clear();
    raw.clear();
    data.clear();
    body.bytes().clear();
    table.bytes().clear();
    others.clear();
    order.clear();
  }
};

void append_col(Writer& table, Bytes& data, std::uint32_t spec, const Bytes& col,
                std::uint64_t& count) {
  if (col.empty()) return;
  table.uleb(spec);
  table.uleb(col.size());
  data.insert(data.end(), col.begin(), col.end());
  ++count;
}

}  // namespace

ChangeHash chunk_hash(AmChunkType type, ByteView data) {
  std::uint8_t head[11];
  std::size_t n = 0;
  head[n++] = static_cast<std::uint8_t>(type);
  for (std::uint64_t len = data.size();; len >>= 7) {
    head[n++] = static_cast<std::uint8_t>(len < 0x80 ? len : (len & 0x7f) | 0x80);
    if (len < 0x80) break;
  }
  Sha256 st;
  st.update(head, n);
  st.update(data);
  ChangeHash h;
  st.finish(h.bytes.data());
  return h;
}

Bytes make_chunk(AmChunkType type, ByteView data) {
  Bytes out;
  out.reserve(data.size() + 16);
  write_header(out, type, data, nullptr);
  return out;
}

zarn::Result<AmChunk> read_chunk(ByteView bytes, std::size_t& pos, bool* incomplete) {
  if (incomplete) *incomplete = false;
  ByteView rest = bytes.subspan(pos);
  auto short_input = [&](const char* what) -> zarn::Error {
    if (incomplete) *incomplete = true;
    return err(what);
  };
  if (rest.size() < 4) {
    if (!std::equal(rest.begin(), rest.end(), kMagic)) return err("not an Automerge chunk");
    return short_input("chunk header is cut short");
  }
  if (!std::equal(kMagic, kMagic + 4, rest.begin())) return err("not an Automerge chunk");
  Reader r(rest.subspan(4));
  if (r.remaining() < 5) return short_input("chunk header is cut short");
  AmChunk c;
  std::copy_n(rest.begin() + 4, 4, c.checksum.begin());
  (void)r.take(4);
  auto type = r.u8();
  if (!type) return short_input("chunk header is cut short");
  if (*type > 2) return err("unknown chunk type " + std::to_string(*type));
  c.type = static_cast<AmChunkType>(*type);
  const std::size_t len_at = r.pos();
  auto len = r.uleb();
  if (!len) {
    // A varint that runs off the end is a cut header; one that overflows is damage.
    if (r.remaining() == 0 || rest.size() - 8 - len_at < 10)
      return short_input("chunk header is cut short");
    return err("chunk length is malformed");
  }
  if (*len > r.remaining()) return short_input("chunk is cut short");
  c.data = rest.subspan(4 + r.pos(), *len);
  c.whole = rest.subspan(0, 4 + r.pos() + *len);
  pos += c.whole.size();
  return c;
}

zarn::Result<std::vector<AmChunk>> split_am_chunks(ByteView bytes) {
  std::vector<AmChunk> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto c = read_chunk(bytes, pos, nullptr);
    if (!c) return std::move(c).take_error();
    out.push_back(*c);
  }
  return out;
}

void reseal(Bytes& bytes) {
  if (bytes.size() < 4 || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
    reseal_legacy(bytes);
    return;
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t at = pos;
    auto c = read_chunk(bytes, pos, nullptr);
    if (!c) return;
    if (c->type == AmChunkType::Compressed) continue;
    ChangeHash h = chunk_hash(c->type, c->data);
    std::copy_n(h.bytes.begin(), 4, bytes.begin() + at + 4);
  }
}

namespace {

template <class Ops>
void encode_ops(const DocState& doc, ChangeDraft& rec, const Ops& given,
                const OpsSummary* summary) {
  if (doc.legacy) {
    encode_legacy_change(doc, rec, std::vector<Op>(given.begin(), given.end()));
    return;
  }
  // Read in place: callers keep their ops (a received change is applied after it is encoded),
  // and they nearly always come in counter order already.
  auto by_counter = [](const Op& a, const Op& b) { return a.counter < b.counter; };

  static thread_local ChangeScratch shared;
  // Nothing here calls back into encode_change, but a fresh scratch keeps it correct if that
  // ever changes.
  std::optional<ChangeScratch> own;
  ChangeScratch& s = shared.busy ? own.emplace() : shared;
  s.clear();
  s.busy = true;
  struct Release {
    ChangeScratch& s;
    ~Release() { s.busy = false; }
  } release{s};

  // Actor table: the author, then every other actor an op names, sorted by bytes.
  std::vector<std::uint32_t>& others = s.others;
  // Only changes that hold marks write their columns: nothing to do for the others.
  bool with_marks = false;
  // The ops in counter order; left empty when `given` is in that order and known already.
  std::vector<const Op*>& ops = s.order;
  if (summary) {
    // A transaction's ops, summed up as they were made: in counter order, and read only once
    // here (a long change does not fit in cache).
    others = summary->others;
    with_marks = summary->with_marks;
  } else {
    // One pass gathers the order, the other actors and whether any op is a mark.
    bool sorted = true;
    for (const Op& op : given) {
      if (!ops.empty() && by_counter(op, *ops.back())) sorted = false;
      ops.push_back(&op);
      OpsSummary::note(others, op, rec.actor);
      with_marks |= op.is_mark();
    }
    // Ops rebuilt from a document come in document order: an order of pointers is sorted, as
    // an op is far larger than a pointer.
    if (!sorted)
      std::stable_sort(ops.begin(), ops.end(),
                       [&](const Op* a, const Op* b) { return by_counter(*a, *b); });
  }
  auto by_bytes = [&](std::uint32_t a, std::uint32_t b) { return doc.actors[a] < doc.actors[b]; };
  std::sort(others.begin(), others.end(), by_bytes);
  others.erase(std::unique(others.begin(), others.end()), others.end());
  auto ref_of = [&](std::uint32_t actor) -> std::uint64_t {
    if (actor == rec.actor) return 0;
    return 1 + (std::lower_bound(others.begin(), others.end(), actor, by_bytes) - others.begin());
  };

  RleEncoder<std::uint64_t>& obj_actor = s.obj_actor;
  RleEncoder<std::uint64_t>& obj_ctr = s.obj_ctr;
  RleEncoder<std::uint64_t>& key_actor = s.key_actor;
  RleEncoder<std::uint64_t>& action = s.action;
  RleEncoder<std::uint64_t>& meta_col = s.meta_col;
  RleEncoder<std::uint64_t>& pred_n = s.pred_n;
  RleEncoder<std::uint64_t>& pred_actor = s.pred_actor;
  DeltaEncoder& key_ctr = s.key_ctr;
  DeltaEncoder& pred_ctr = s.pred_ctr;
  RleEncoder<std::string>& key_str = s.key_str;
  RleEncoder<std::string>& mark_name = s.mark_name;
  BoolEncoder& insert = s.insert;
  BoolEncoder& expand = s.expand;
  Bytes& raw = s.raw;
  std::vector<OpId>& pred = s.pred;
  std::string& one_char = s.one_char;

  // The object columns of `n` rows of one op's object.
  auto object_cols = [&](const Op& op, std::uint64_t n) {
    if (op.obj.counter == 0) {
      obj_actor.append_null_n(n);
      obj_ctr.append_null_n(n);
    } else {
      obj_actor.append_n(ref_of(op.obj.actor), n);
      obj_ctr.append_n(op.obj.counter, n);
    }
  };
  auto row = [&](const Op& op, OpId elem, bool is_insert, std::uint8_t act, const Scalar& value) {
    object_cols(op, 1);
    if (op.action == Action::MapPut || op.action == Action::MapDel || op.action == Action::MapInc) {
      key_actor.append_null();
      key_ctr.append_null();
      key_str.append(op.key);
    } else if (elem.counter == 0) {
      key_actor.append_null();
      key_ctr.append(0);
      key_str.append_null();
    } else {
      key_actor.append(ref_of(elem.actor));
      key_ctr.append(static_cast<std::int64_t>(elem.counter));
      key_str.append_null();
    }
    insert.append(is_insert);
    action.append(act);
    meta_col.append(encode_value(value, raw));
    if (with_marks) {
      expand.append(op.is_mark() && op.expand);
      if (op.action == Action::MarkBegin)
        mark_name.append(op.key);
      else
        mark_name.append_null();
    }
  };
  auto preds = [&](const Op& op) {
    if (op.pred.size() <= 1) {  // nothing to sort
      pred_n.append(op.pred.size());
      for (const OpId& p : op.pred) {
        pred_actor.append(ref_of(p.actor));
        pred_ctr.append(static_cast<std::int64_t>(p.counter));
      }
      return;
    }
    pred.assign(op.pred.begin(), op.pred.end());
    std::sort(pred.begin(), pred.end(), [&](OpId a, OpId b) { return doc.id_less(a, b); });
    pred_n.append(pred.size());
    for (const OpId& p : pred) {
      pred_actor.append(ref_of(p.actor));
      pred_ctr.append(static_cast<std::int64_t>(p.counter));
    }
  };

  static const Scalar kNull = Null{};
  auto encode = [&](const Op& op) {
    switch (op.action) {
      case Action::TextInsert: {
        // One row per character, each after the previous one; written column by column.
        const std::uint64_t n = op.text.size();
        object_cols(op, n);
        if (op.elem.counter == 0) {
          key_actor.append_null();
          key_ctr.append(0);
        } else {
          key_actor.append(ref_of(op.elem.actor));
          key_ctr.append(static_cast<std::int64_t>(op.elem.counter));
        }
        key_actor.append_n(0, n - 1);
        key_ctr.append_counting(static_cast<std::int64_t>(op.counter), n - 1);
        key_str.append_null_n(n);
        insert.append_n(true, n);
        action.append_n(kAmPut, n);
        // Each character is a one-character string; its metadata is its UTF-8 length, so
        // characters of one length in a row (all of them, in most text) are one run of it.
        const auto meta = [](std::size_t len) {
          return (len << 4) | static_cast<std::uint64_t>(ValType::Str);
        };
        std::size_t same_len = 0;
        std::size_t last_len = 0;
        for (char32_t ch : op.text) {
          std::size_t len;
          if (ch < 0x80) {
            raw.push_back(static_cast<std::uint8_t>(ch));
            len = 1;
          } else {
            one_char.clear();
            utf8_append(one_char, ch);
            raw.insert(raw.end(), one_char.begin(), one_char.end());
            len = one_char.size();
          }
          if (len != last_len && same_len > 0) {
            meta_col.append_n(meta(last_len), same_len);
            same_len = 0;
          }
          last_len = len;
          ++same_len;
        }
        if (same_len > 0) meta_col.append_n(meta(last_len), same_len);
        pred_n.append_n(0, n);
        if (with_marks) {
          expand.append_n(false, n);
          mark_name.append_null_n(n);
        }
        return;
      }
      case Action::MapDel:
      case Action::SeqDel:
        row(op, op.elem, false, kAmDelete, kNull);
        break;
      case Action::MapInc:
        row(op, op.elem, false, kAmIncrement, op.payload.scalar);
        break;
      default:
        row(op, op.elem, op.action == Action::SeqInsert || op.is_mark(),
            action_code(op.action, op.payload), op.payload.make ? kNull : op.payload.scalar);
        break;
    }
    preds(op);
  };
  if (summary) {
    for (const Op& op : given) encode(op);
  } else {
    for (const Op* op : ops) encode(*op);
  }

  Writer& body = s.body;
  // In the order given: Automerge rebuilds a change's deps in the order its document lists them.
  body.uleb(rec.deps.size());
  for (std::uint32_t d : rec.deps) body.raw(doc.hash_of(d).bytes.data(), 32);
  body.uleb(16);
  body.raw(doc.actors[rec.actor].bytes.data(), 16);
  body.uleb(rec.seq);
  body.uleb(rec.start_op);
  body.sleb(rec.time);
  body.str(rec.message);
  body.uleb(others.size());
  for (std::uint32_t a : others) {
    body.uleb(16);
    body.raw(doc.actors[a].bytes.data(), 16);
  }
  Writer& table = s.table;
  Bytes& data = s.data;
  std::uint64_t ncols = 0;
  append_col(table, data, kObjActor, obj_actor.flush(), ncols);
  append_col(table, data, kObjCtr, obj_ctr.flush(), ncols);
  append_col(table, data, kKeyActor, key_actor.flush(), ncols);
  append_col(table, data, kKeyCtr, key_ctr.flush(), ncols);
  append_col(table, data, kKeyStr, key_str.flush(), ncols);
  append_col(table, data, kInsert, insert.flush(), ncols);
  append_col(table, data, kAction, action.flush(), ncols);
  append_col(table, data, kValMeta, meta_col.flush(), ncols);
  append_col(table, data, kValRaw, raw, ncols);
  append_col(table, data, kPredGroup, pred_n.flush(), ncols);
  append_col(table, data, kPredActor, pred_actor.flush(), ncols);
  append_col(table, data, kPredCtr, pred_ctr.flush(), ncols);
  if (with_marks) {
    // Left out when every value is false.
    const Bytes& ex = expand.flush();
    if (expand.any_true()) append_col(table, data, kExpand, ex, ncols);
    append_col(table, data, kMarkName, mark_name.flush(), ncols);
  }
  body.uleb(ncols);
  body.raw(table.bytes().data(), table.size());
  body.raw(data.data(), data.size());

  rec.hash = chunk_hash(AmChunkType::Change, body.bytes());
  rec.hash_known = true;
  rec.encoded.clear();
  rec.encoded.reserve(body.size() + 16);
  write_header(rec.encoded, AmChunkType::Change, body.bytes(), &rec.hash);
}

}  // namespace

void encode_change(const DocState& doc, ChangeDraft& rec, const std::vector<Op>& ops) {
  encode_ops(doc, rec, ops, nullptr);
}
void encode_change(const DocState& doc, ChangeDraft& rec, const PendingOps& ops,
                   const OpsSummary& summary) {
  encode_ops(doc, rec, ops, &summary);
}

std::optional<char32_t> one_char_insert(const Op& op) {
  if (op.action != Action::SeqInsert || op.payload.make) return std::nullopt;
  const auto* s = std::get_if<std::string>(&op.payload.scalar);
  char32_t c;
  if (!s || !utf8_one(reinterpret_cast<const std::uint8_t*>(s->data()), s->size(), &c))
    return std::nullopt;
  return c;
}

std::vector<Op> one_char_inserts(const Op& run, std::uint32_t actor) {
  std::vector<Op> out;
  out.reserve(run.text.size());
  for (std::size_t k = 0; k < run.text.size(); ++k) {
    Op op;
    op.counter = run.counter + k;
    op.action = Action::SeqInsert;
    op.obj = run.obj;
    op.elem = k == 0 ? run.elem : OpId{run.counter + k - 1, actor};
    std::string ch;
    utf8_append(ch, run.text[k]);
    op.payload.scalar = std::move(ch);
    out.push_back(std::move(op));
  }
  return out;
}

zarn::Result<DecodedChange> decode_change(const AmChunk& chunk) {
  Bytes inflated;
  ByteView data = chunk.data;
  if (chunk.type == AmChunkType::Compressed) {
    // DEFLATE expands at most about 1032:1.
    const std::size_t limit =
        std::min<std::size_t>(chunk.data.size() * 1040 + 64, std::size_t{1} << 30);
    CRDT_READ(body, raw_inflate(chunk.data, limit));
    inflated = std::move(body);
    data = inflated;
  } else if (chunk.type != AmChunkType::Change) {
    return err("expected a change chunk");
  }
  DecodedChange c;
  c.hash = chunk_hash(AmChunkType::Change, data);
  if (!std::equal(chunk.checksum.begin(), chunk.checksum.end(), c.hash.bytes.begin()))
    return err("change checksum does not match its content");

  Reader r(data);
  CRDT_READ(ndeps, r.count(32));
  for (std::uint64_t i = 0; i < ndeps; ++i) {
    CRDT_READ(d, r.take(32));
    ChangeHash h;
    std::copy(d.begin(), d.end(), h.bytes.begin());
    c.deps.push_back(h);
  }
  auto read_actor = [&]() -> zarn::Result<ActorId> {
    CRDT_READ(len, r.uleb());
    if (len != 16) return err("actor ids other than 16 bytes are not supported");
    CRDT_READ(a, r.take(16));
    ActorId id;
    std::copy(a.begin(), a.end(), id.bytes.begin());
    return id;
  };
  CRDT_READ(actor, read_actor());
  c.actor = actor;
  c.actors.push_back(actor);
  CRDT_READ(seq, r.uleb());
  CRDT_READ(start, r.uleb());
  if (seq == 0 || start == 0) return err("change seq and start op must be positive");
  if (start > 0xffffffffu) return err("change start op too large");
  c.seq = seq;
  c.start_op = start;
  CRDT_READ(time, r.sleb());
  c.time = time;
  CRDT_READ(message, r.str());
  if (!utf8_valid(message)) return err("change message is not valid UTF-8");
  c.message = std::move(message);
  CRDT_READ(nactors, r.count(17));
  for (std::uint64_t i = 0; i < nactors; ++i) {
    CRDT_READ(a, read_actor());
    c.actors.push_back(a);
  }
  ColumnStorage storage;
  CRDT_READ(cols, read_columns(r, false, storage));
  // Whatever follows the columns is extra data a later version may add; the hash covers it
  // and the original bytes are kept, so it survives.

  RleDecoder<std::uint64_t> obj_actor(column(cols, kObjActor)), obj_ctr(column(cols, kObjCtr)),
      key_actor(column(cols, kKeyActor)), action(column(cols, kAction)),
      meta(column(cols, kValMeta)), pred_n(column(cols, kPredGroup)),
      pred_actor(column(cols, kPredActor));
  DeltaDecoder key_ctr(column(cols, kKeyCtr)), pred_ctr(column(cols, kPredCtr));
  RleDecoder<std::string> key_str(column(cols, kKeyStr)), mark(column(cols, kMarkName));
  BoolDecoder insert(column(cols, kInsert)), expand(column(cols, kExpand));
  Reader raw(column(cols, kValRaw));

  std::uint64_t counter = start;
  std::uint64_t rows = 0;
  const std::uint64_t max_rows = std::max<std::uint64_t>(std::uint64_t{1} << 20, data.size() * 64);
  auto id_of = [&](std::optional<std::uint64_t> a, std::optional<std::int64_t> ctr,
                   const char* what) -> zarn::Result<OpId> {
    if (!a || !ctr) return err(std::string("missing ") + what);
    if (*ctr <= 0 || static_cast<std::uint64_t>(*ctr) >= counter)
      return err(std::string(what) + " names a later op");
    if (*a >= c.actors.size()) return err("actor reference out of range");
    return OpId{static_cast<std::uint64_t>(*ctr), static_cast<std::uint32_t>(*a)};
  };

  while (!action.done()) {
    if (counter > 0xffffffffu) return err("op counter too large");
    Op op;
    op.counter = counter;
    CRDT_READ(oa, obj_actor.next());
    CRDT_READ(oc, obj_ctr.next());
    if (oc && *oc != 0) {
      if (*oc > INT64_MAX) return err("object counter too large");
      CRDT_READ(o,
                id_of(oa, std::optional<std::int64_t>(static_cast<std::int64_t>(*oc)), "object"));
      op.obj = o;
    } else if (oa) {
      return err("object actor without a counter");
    }
    CRDT_READ(ka, key_actor.next());
    CRDT_READ(kc, key_ctr.next());
    CRDT_READ(ks, key_str.next());
    CRDT_READ(ins, insert.next());
    CRDT_READ(act, action.next());
    if (!act) return err("op without an action");
    CRDT_READ(m, meta.next());
    if (!m) return err("op without a value");
    CRDT_READ(value, decode_value(*m, raw));
    CRDT_READ(np, pred_n.next());
    if (!np) return err("op without a pred count");
    // Runs can claim any number of rows in a few bytes: bound what one change may hold.
    rows += 1 + *np;
    if (rows > max_rows) return err("change holds too many ops");
    for (std::uint64_t k = 0; k < *np; ++k) {
      CRDT_READ(pa, pred_actor.next());
      CRDT_READ(pc, pred_ctr.next());
      CRDT_READ(p, id_of(pa, pc, "pred"));
      op.pred.push_back(p);
    }
    CRDT_READ(ex, expand.next());
    CRDT_READ(mk, mark.next());
    if (*act > kAmMark) return err("unknown op action " + std::to_string(*act));
    if ((ex || mk) && *act != kAmMark) return err("mark fields on an op that is not a mark");
    // A new element replaces nothing; a pred there would be lost from what is saved.
    if (ins && !op.pred.empty()) return err("an insert that replaces other ops");

    const bool is_map = ks.has_value();
    if (is_map) {
      if (ka || kc || ins) return err("op has both a key and an element");
      op.key = std::move(*ks);
    } else {
      if (!kc) return err("op without a key");
      if (*kc == 0) {
        if (ka) return err("head element with an actor");
        if (!ins) return err("only an insert can name the head");
      } else {
        CRDT_READ(e, id_of(ka, kc, "element"));
        op.elem = e;
      }
    }
    const std::uint8_t a = static_cast<std::uint8_t>(*act);
    if (a == kAmMark) {
      if (is_map || !ins) return err("a mark that is not inserted into a sequence");
      op.action = mk ? Action::MarkBegin : Action::MarkEnd;
      if (mk) op.key = std::move(*mk);
      op.expand = ex;
      op.payload.scalar = std::move(value);
    } else if (a == kAmDelete || a == kAmIncrement) {
      if (ins) return err("insert with a delete or increment");
      if (a == kAmIncrement && !is_map) return err("increments in lists are not supported");
      if (a == kAmIncrement) {
        if (auto* i = std::get_if<std::int64_t>(&value))
          op.payload.scalar = *i;
        else if (auto* u = std::get_if<std::uint64_t>(&value))
          op.payload.scalar = static_cast<std::int64_t>(*u);
        else
          return err("increment without an integer amount");
      }
      op.action = is_map ? (a == kAmDelete ? Action::MapDel : Action::MapInc) : Action::SeqDel;
    } else {
      if (a == kAmMakeMap)
        op.payload.make = ObjType::Map;
      else if (a == kAmMakeList)
        op.payload.make = ObjType::List;
      else if (a == kAmMakeText)
        op.payload.make = ObjType::Text;
      else if (a == kAmMakeTable)
        op.payload.make = ObjType::Map, op.payload.table = true;
      else
        op.payload.scalar = std::move(value);
      op.action = is_map ? Action::MapPut : ins ? Action::SeqInsert : Action::SeqSet;
    }
    // Automerge writes a character per op. Inserts of one character each after the last, as
    // typing makes them, become one run here, as the engine holds them: a chat message's text
    // otherwise costs an op of some hundred bytes per character. Whether the object is a text
    // is known only when applied; a list there takes them back one by one.
    if (auto ch = one_char_insert(op)) {
      if (!c.ops.empty()) {
        Op& last = c.ops.back();
        if (last.action == Action::TextInsert && last.obj == op.obj &&
            op.counter == last.counter + last.text.size() && op.elem == OpId{op.counter - 1, 0}) {
          last.text.push_back(*ch);
          ++counter;
          continue;
        }
      }
      op.action = Action::TextInsert;
      op.payload.scalar = Null{};
      op.text.assign(1, *ch);
    }
    c.ops.push_back(std::move(op));
    ++counter;
  }
  if (!raw.done()) return err("value data left over");
  c.op_count = counter - start;
  if (chunk.type == AmChunkType::Compressed) {
    write_header(c.encoded, AmChunkType::Change, data, &c.hash);
  } else {
    c.encoded.assign(chunk.whole.begin(), chunk.whole.end());
  }
  return c;
}

}  // namespace crdt::detail
