// Automerge document chunks: every op in document order (objects by id, map ops by key then
// id, list and text ops in element order) with the ops that succeed it instead of the ops it
// replaces, deletes folded into those successor lists, and each change's metadata. A reader
// rebuilds every change from this and must arrive at the stored heads.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/detail/sha256.h"

namespace crdt::detail {
namespace {

constexpr std::uint32_t kObjActor = col_spec(0, ColType::Actor);
constexpr std::uint32_t kObjCtr = col_spec(0, ColType::Uleb);
constexpr std::uint32_t kKeyActor = col_spec(1, ColType::Actor);
constexpr std::uint32_t kKeyCtr = col_spec(1, ColType::Delta);
constexpr std::uint32_t kKeyStr = col_spec(1, ColType::Str);
constexpr std::uint32_t kIdActor = col_spec(2, ColType::Actor);
constexpr std::uint32_t kIdCtr = col_spec(2, ColType::Delta);
constexpr std::uint32_t kInsert = col_spec(3, ColType::Bool);
constexpr std::uint32_t kAction = col_spec(4, ColType::Uleb);
constexpr std::uint32_t kValMeta = col_spec(5, ColType::ValMeta);
constexpr std::uint32_t kValRaw = col_spec(5, ColType::ValRaw);
constexpr std::uint32_t kSuccGroup = col_spec(8, ColType::Group);
constexpr std::uint32_t kSuccActor = col_spec(8, ColType::Actor);
constexpr std::uint32_t kSuccCtr = col_spec(8, ColType::Delta);
constexpr std::uint32_t kExpand = col_spec(9, ColType::Bool);
constexpr std::uint32_t kMarkName = col_spec(10, ColType::Str);

constexpr std::uint32_t kChActor = col_spec(0, ColType::Actor);
constexpr std::uint32_t kChSeq = col_spec(0, ColType::Delta);
constexpr std::uint32_t kChMaxOp = col_spec(1, ColType::Delta);
constexpr std::uint32_t kChTime = col_spec(2, ColType::Delta);
constexpr std::uint32_t kChMessage = col_spec(3, ColType::Str);
constexpr std::uint32_t kChDepsN = col_spec(4, ColType::Group);
constexpr std::uint32_t kChDeps = col_spec(4, ColType::Delta);
constexpr std::uint32_t kChExtraMeta = col_spec(5, ColType::ValMeta);
[[maybe_unused]] constexpr std::uint32_t kChExtraRaw =
    col_spec(5, ColType::ValRaw);  // no extra data is read

// Columns at least this long are deflated, as Automerge does.
constexpr std::size_t kDeflateMin = 256;

zarn::Error err(std::string m) {
  return zarn::make_error("document chunk: " + std::move(m));
}

ChangeHash chunk_digest(ByteView whole) {
  ChangeHash h;
  h.bytes = sha256_of(whole);
  return h;
}

// The op columns being written.
struct OpColumns {
  RleEncoder<std::uint64_t> obj_actor, obj_ctr, key_actor, id_actor, action, meta, succ_n,
      succ_actor;
  DeltaEncoder key_ctr, id_ctr, succ_ctr;
  RleEncoder<std::string> key_str, mark_name;
  BoolEncoder insert, expand;
  Bytes raw;
  std::vector<std::uint64_t> metas;
};

}  // namespace

Bytes encode_document(const DocState& d, LoadFacts* facts) {
  // Actors sorted by bytes; columns use indexes into that order.
  std::vector<std::uint32_t> order(d.actors.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return d.actors[a] < d.actors[b]; });
  std::vector<std::uint64_t> rank(d.actors.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  // Only actors that wrote a change are listed (the local actor may have written nothing).
  std::vector<bool> used(d.actors.size(), false);
  for (const ChangeRec& c : d.changes) used[c.actor] = true;
  {
    std::uint64_t next = 0;
    for (std::uint32_t a : order) rank[a] = used[a] ? next++ : ~std::uint64_t{0};
  }

  auto less = [&](OpId a, OpId b) { return d.id_less(a, b); };
  OpColumns c;
  std::vector<OpId> succ;
  // Documents without marks leave their columns out.
  const bool with_marks = !d.marks.empty();
  auto row = [&](OpId obj, const std::string_view* key, OpId elem, OpId id, bool ins, std::uint8_t act,
                 std::uint64_t meta, std::vector<OpId>& s, const MarkOp* mark = nullptr) {
    if (obj.counter == 0) {
      c.obj_actor.append_null();
      c.obj_ctr.append_null();
    } else {
      c.obj_actor.append(rank[obj.actor]);
      c.obj_ctr.append(obj.counter);
    }
    if (key) {
      c.key_actor.append_null();
      c.key_ctr.append_null();
      c.key_str.append(std::string(*key));
    } else if (elem.counter == 0) {
      c.key_actor.append_null();
      c.key_ctr.append(0);
      c.key_str.append_null();
    } else {
      c.key_actor.append(rank[elem.actor]);
      c.key_ctr.append(static_cast<std::int64_t>(elem.counter));
      c.key_str.append_null();
    }
    c.id_actor.append(rank[id.actor]);
    c.id_ctr.append(static_cast<std::int64_t>(id.counter));
    c.insert.append(ins);
    c.action.append(act);
    c.meta.append(meta);
    std::sort(s.begin(), s.end(), less);
    c.succ_n.append(s.size());
    for (OpId x : s) {
      c.succ_actor.append(rank[x.actor]);
      c.succ_ctr.append(static_cast<std::int64_t>(x.counter));
    }
    if (with_marks) {
      c.expand.append(mark && mark->expand);
      if (mark && mark->begin)
        c.mark_name.append(mark->name);
      else
        c.mark_name.append_null();
    }
  };
  static const Scalar kNull = Null{};
  auto value_of = [](const Payload& p) -> const Scalar& { return p.make ? kNull : p.scalar; };
  auto code_of = [](const Payload& p) -> std::uint8_t {
    if (!p.make) return kAmPut;
    return *p.make == ObjType::Map    ? (p.table ? kAmMakeTable : kAmMakeMap)
           : *p.make == ObjType::List ? kAmMakeList
                                      : kAmMakeText;
  };

  std::vector<std::pair<OpId, const Object*>> objects;
  objects.reserve(d.objects.size());
  for (const auto& [id, o] : d.objects) objects.emplace_back(id, &o);
  std::sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
    if (a.first.counter == 0 || b.first.counter == 0) return b.first.counter != 0;
    return less(a.first, b.first);
  });

  std::string one;
  std::vector<const MapOp*> ops;
  std::vector<const ElemOp*> elem_ops;
  for (const auto& entry : objects) {
    // Named, not bound: the lambdas below capture them.
    const auto& obj = entry.first;
    const auto& o = entry.second;
    if (o->type == ObjType::Map) {
      for (const auto& [key, list] : o->keys) {
        ops.clear();
        for (const MapOp& m : list) ops.push_back(&m);
        std::sort(ops.begin(), ops.end(),
                  [&](const MapOp* a, const MapOp* b) { return less(a->id, b->id); });
        for (const MapOp* m : ops) {
          if (m->action == Action::MapDel) continue;
          succ.clear();
          for (const MapOp& other : list)
            if (std::find(other.pred.begin(), other.pred.end(), m->id) != other.pred.end())
              succ.push_back(other.id);
          const std::uint8_t act = m->action == Action::MapInc ? kAmIncrement : code_of(m->payload);
          const std::string_view k = key;
          row(obj, &k, {}, m->id, false, act, encode_value(value_of(m->payload), c.raw), succ);
        }
      }
      continue;
    }
    const bool text = o->type == ObjType::Text;
    o->seq->for_each_run([&](const Run& r) {
      for (std::uint32_t j = 0; j < r.len; ++j) {
        const OpId id = r.id_at(j);
        const OpId origin = j == 0 ? r.origin : r.id_at(j - 1);
        auto ex = o->extras.empty() ? o->extras.end() : o->extras.find(id);
        elem_ops.clear();
        if (ex != o->extras.end())
          for (const ElemOp& e : ex->second.ops) elem_ops.push_back(&e);
        std::sort(elem_ops.begin(), elem_ops.end(),
                  [&](const ElemOp* a, const ElemOp* b) { return less(a->id, b->id); });
        succ.clear();
        if (r.deleted && with_marks && r.dels[j].counter == 0) {
          auto m = d.marks.find(id);
          if (m != d.marks.end()) {
            row(obj, nullptr, origin, id, true, kAmMark, encode_value(m->second.value, c.raw), succ,
                &m->second);
            continue;
          }
        }
        if (r.deleted && r.dels[j].counter != 0) succ.push_back(r.dels[j]);
        for (const ElemOp* e : elem_ops)
          if (std::find(e->pred.begin(), e->pred.end(), id) != e->pred.end()) succ.push_back(e->id);
        if (text) {
          // The character's bytes go straight into the value column: one op per character.
          const std::size_t at = c.raw.size();
          if (r.chars[j] < 0x80) {
            c.raw.push_back(static_cast<std::uint8_t>(r.chars[j]));
          } else {
            one.clear();
            utf8_append(one, r.chars[j]);
            c.raw.insert(c.raw.end(), one.begin(), one.end());
          }
          const std::uint64_t meta =
              ((c.raw.size() - at) << 4) | static_cast<std::uint64_t>(ValType::Str);
          row(obj, nullptr, origin, id, true, kAmPut, meta, succ);
        } else {
          row(obj, nullptr, origin, id, true, code_of(r.values[j]),
              encode_value(value_of(r.values[j]), c.raw), succ);
        }
        for (const ElemOp* e : elem_ops) {
          if (e->action == Action::SeqDel) continue;
          succ.clear();
          for (const ElemOp* other : elem_ops)
            if (std::find(other->pred.begin(), other->pred.end(), e->id) != other->pred.end())
              succ.push_back(other->id);
          row(obj, nullptr, id, e->id, false, code_of(e->payload),
              encode_value(value_of(e->payload), c.raw), succ);
        }
      }
    });
  }

  // Change metadata, in the order the changes were applied (deps come first).
  RleEncoder<std::uint64_t> ch_actor, ch_deps_n, ch_extra;
  DeltaEncoder ch_seq, ch_max, ch_time, ch_deps;
  RleEncoder<std::string> ch_msg;
  for (const ChangeRec& ch : d.changes) {
    ch_actor.append(rank[ch.actor]);
    ch_seq.append(static_cast<std::int64_t>(ch.seq));
    ch_max.append(static_cast<std::int64_t>(ch.start_op + ch.op_count - 1));
    ch_time.append(ch.time);
    if (ch.message == ChangeRec::kNone)
      ch_msg.append_null();
    else
      ch_msg.append(d.messages[ch.message]);
    ch_deps_n.append(ch.ndeps);
    for (std::uint32_t x : d.deps_of(ch)) ch_deps.append(x);
    ch_extra.append(static_cast<std::uint64_t>(ValType::Bytes));
  }

  Writer w;
  std::uint64_t listed = 0;
  for (std::uint32_t a : order) listed += used[a];
  w.uleb(listed);
  for (std::uint32_t a : order) {
    if (!used[a]) continue;
    w.uleb(16);
    w.raw(d.actors[a].bytes.data(), 16);
  }
  std::vector<ChangeHash> heads;
  std::vector<std::uint32_t> head_idx = d.heads;
  std::sort(head_idx.begin(), head_idx.end(),
            [&](std::uint32_t a, std::uint32_t b) { return d.hash_of(a) < d.hash_of(b); });
  w.uleb(head_idx.size());
  for (std::uint32_t h : head_idx) w.raw(d.hash_of(h).bytes.data(), 32);

  Writer ch_table, op_table;
  Bytes ch_data, op_data;
  write_columns(ch_table, ch_data,
                {{kChActor, ch_actor.finish()},
                 {kChSeq, ch_seq.finish()},
                 {kChMaxOp, ch_max.finish()},
                 {kChTime, ch_time.finish()},
                 {kChMessage, ch_msg.finish()},
                 {kChDepsN, ch_deps_n.finish()},
                 {kChDeps, ch_deps.finish()},
                 {kChExtraMeta, ch_extra.finish()}},
                kDeflateMin);
  write_columns(op_table, op_data,
                {{kObjActor, c.obj_actor.finish()},
                 {kObjCtr, c.obj_ctr.finish()},
                 {kKeyActor, c.key_actor.finish()},
                 {kKeyCtr, c.key_ctr.finish()},
                 {kKeyStr, c.key_str.finish()},
                 {kIdActor, c.id_actor.finish()},
                 {kIdCtr, c.id_ctr.finish()},
                 {kInsert, c.insert.finish()},
                 {kAction, c.action.finish()},
                 {kValMeta, c.meta.finish()},
                 {kValRaw, std::move(c.raw)},
                 {kSuccGroup, c.succ_n.finish()},
                 {kSuccActor, c.succ_actor.finish()},
                 {kSuccCtr, c.succ_ctr.finish()},
                 {kExpand, c.expand.finish_maybe()},
                 {kMarkName, c.mark_name.finish()}},
                kDeflateMin);
  w.raw(ch_table.bytes().data(), ch_table.size());
  w.raw(op_table.bytes().data(), op_table.size());
  w.raw(ch_data.data(), ch_data.size());
  w.raw(op_data.data(), op_data.size());
  for (std::uint32_t h : head_idx) w.uleb(h);
  Bytes chunk = make_chunk(AmChunkType::Document, w.bytes());
  if (facts) {
    facts->digest = chunk_digest(chunk);
    facts->op_counts.clear();
    facts->op_counts.reserve(d.changes.size());
    for (const ChangeRec& ch : d.changes)
      facts->op_counts.push_back(static_cast<std::uint32_t>(ch.op_count));
    facts->head_changes = head_idx;
  }
  return chunk;
}

ChangeHash document_digest(const AmChunk& chunk) {
  return chunk_digest(chunk.whole);
}

namespace {

// ---- Column readers for loading.
// The encodings and checks of RleDecoder, DeltaDecoder and BoolDecoder, but a value costs a
// few instructions: results go out through pointers and malformed input is a plain false for
// the caller to report once. A document chunk holds millions of values.

#define CRDT_HOT [[gnu::always_inline]] inline

[[gnu::noinline]] bool read_uleb_long(const std::uint8_t*& p, const std::uint8_t* end,
                                      std::uint64_t* v) {
  std::uint64_t x = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p == end) return false;
    const std::uint8_t b = *p++;
    if (shift == 63 && (b & 0x7e)) return false;
    x |= std::uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *v = x;
      return true;
    }
  }
  return false;
}

[[gnu::noinline]] bool read_sleb_long(const std::uint8_t*& p, const std::uint8_t* end,
                                      std::int64_t* v) {
  std::uint64_t x = 0;
  int shift = 0;
  std::uint8_t b = 0;
  do {
    if (p == end || shift >= 64) return false;
    b = *p++;
    if (shift == 63 && b != 0 && b != 0x7f) return false;
    x |= std::uint64_t(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  if (shift < 64 && (b & 0x40)) x |= ~std::uint64_t{0} << shift;
  *v = static_cast<std::int64_t>(x);
  return true;
}

CRDT_HOT bool read_uleb(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t* v) {
  if (p != end && *p < 0x80) {
    *v = *p++;
    return true;
  }
  return read_uleb_long(p, end, v);
}

CRDT_HOT bool read_sleb(const std::uint8_t*& p, const std::uint8_t* end, std::int64_t* v) {
  // One byte, either sign: small negatives are common (every literal run's length).
  if (p != end && *p < 0x80) {
    const std::int64_t b = *p++;
    *v = b < 0x40 ? b : b - 0x80;
    return true;
  }
  return read_sleb_long(p, end, v);
}

struct UlebValue {
  using T = std::uint64_t;
  static bool read(const std::uint8_t*& p, const std::uint8_t* end, T* v) {
    return read_uleb(p, end, v);
  }
};
struct SlebValue {
  using T = std::int64_t;
  static bool read(const std::uint8_t*& p, const std::uint8_t* end, T* v) {
    return read_sleb(p, end, v);
  }
};
// Strings stay in the column's bytes, which outlive the load.
struct StrValue {
  using T = std::string_view;
  static bool read(const std::uint8_t*& p, const std::uint8_t* end, T* v) {
    std::uint64_t n;
    if (!read_uleb(p, end, &n) || n > static_cast<std::uint64_t>(end - p)) return false;
    *v = std::string_view(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
  }
};

template <typename V>
class RleCol {
 public:
  using T = typename V::T;
  explicit RleCol(ByteView in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool done() const { return count_ == 0 && p_ == end_; }
  // The next value; *null for a null, and past the end (a column of nulls is left out).
  CRDT_HOT bool next(T* v, bool* null) {
    while (count_ == 0) {
      if (p_ == end_) {
        *null = true;
        return !bad_;
      }
      if (!header()) return false;
    }
    --count_;
    if (kind_ == Kind::Literal) {
      *null = false;
      if (V::read(p_, end_, v)) return true;
      return fail();
    }
    *null = kind_ == Kind::Null;
    *v = value_;
    return true;
  }
  // How many of the next values repeat one value (or null), and that value; 0 inside a run of
  // distinct values or on malformed input. Past the end: endless nulls.
  std::uint64_t repeats(T* v, bool* null) {
    while (count_ == 0) {
      if (p_ == end_) {
        *null = true;
        return bad_ ? 0 : ~std::uint64_t{0};
      }
      if (!header()) return 0;
    }
    if (kind_ == Kind::Literal) return 0;
    *null = kind_ == Kind::Null;
    *v = value_;
    return count_;
  }
  // Skips n values of the current repeat run (n <= repeats()).
  void skip(std::uint64_t n) {
    if (count_ != 0) count_ -= n;
  }

 private:
  enum class Kind : std::uint8_t { Run, Literal, Null };
  [[gnu::noinline]] bool header() {
    std::int64_t n;
    if (!read_sleb(p_, end_, &n)) return fail();
    if (n > 0) {
      if (!V::read(p_, end_, &value_)) return fail();
      kind_ = Kind::Run;
      count_ = static_cast<std::uint64_t>(n);
    } else if (n < 0) {
      if (n == INT64_MIN) return fail();
      kind_ = Kind::Literal;
      count_ = static_cast<std::uint64_t>(-n);
    } else {
      std::uint64_t m;
      if (!read_uleb(p_, end_, &m)) return fail();
      kind_ = Kind::Null;
      count_ = m;
    }
    return true;
  }
  bool fail() {
    bad_ = true;
    p_ = end_;
    count_ = 0;
    return false;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t count_ = 0;
  Kind kind_ = Kind::Null;
  bool bad_ = false;
  T value_{};
};

class DeltaCol {
 public:
  explicit DeltaCol(ByteView in) : rle_(in) {}
  bool done() const { return rle_.done(); }
  CRDT_HOT bool next(std::int64_t* v, bool* null) {
    std::int64_t d;
    if (!rle_.next(&d, null)) return false;
    if (*null) return true;
    last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                      static_cast<std::uint64_t>(d));
    *v = last_;
    return true;
  }
  // As RleCol::repeats, for the differences; `last` is the value before them.
  std::uint64_t repeats(std::int64_t* delta, bool* null, std::int64_t* last) {
    *last = last_;
    return rle_.repeats(delta, null);
  }
  void skip(std::uint64_t n, std::int64_t delta) {
    rle_.skip(n);
    last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                      n * static_cast<std::uint64_t>(delta));
  }

 private:
  RleCol<SlebValue> rle_;
  std::int64_t last_ = 0;
};

class BoolCol {
 public:
  explicit BoolCol(ByteView in) : p_(in.data()), end_(in.data() + in.size()) {}
  // Past the end every value reads as false.
  CRDT_HOT bool next(bool* v) {
    if (count_ == 0 && !fill()) return false;
    *v = value_;
    if (count_ != 0) --count_;
    return true;
  }
  // How many of the next values equal *v (endless past the end); 0 on malformed input.
  std::uint64_t repeats(bool* v) {
    if (!fill()) return 0;
    *v = value_;
    return count_ == 0 ? ~std::uint64_t{0} : count_;
  }
  void skip(std::uint64_t n) {
    if (count_ != 0) count_ -= n;
  }

 private:
  // Leaves count_ > 0, or 0 past the end with value_ false.
  bool fill() {
    while (count_ == 0) {
      if (p_ == end_) {
        value_ = false;
        return !bad_;
      }
      std::uint64_t n;
      if (!read_uleb(p_, end_, &n)) {
        bad_ = true;
        p_ = end_;
        return false;
      }
      count_ = n;
      value_ = !value_;
    }
    return true;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t count_ = 0;
  bool value_ = true;
  bool bad_ = false;
};

// The ids of the texts a chunk makes: open addressing, since a chat document makes hundreds
// of thousands of objects and a node per id costs more than reading its ops.
class IdSet {
 public:
  bool contains(OpId id) const {
    if (used_ == 0) return false;
    for (std::size_t i = OpIdHash()(id) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].counter == 0) return false;
      if (slots_[i] == id) return true;
    }
  }
  void insert(OpId id) {  // id.counter > 0
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (std::size_t i = OpIdHash()(id) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == id) return;
      if (slots_[i].counter == 0) {
        slots_[i] = id;
        ++used_;
        return;
      }
    }
  }

 private:
  void grow() {
    std::vector<OpId> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), OpId{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (OpId id : old)
      if (id.counter != 0) insert(id);
  }
  std::vector<OpId> slots_;
  std::size_t used_ = 0;
  std::size_t mask_ = 0;
};

// Op id to a number (an index), by open addressing: the full check looks up every successor
// among hundreds of thousands of ops, and a node per op costs more than the lookups.
class IdIndex {
 public:
  explicit IdIndex(std::size_t n) {
    std::size_t size = 64;
    while (size < 2 * n + 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }
  const std::uint32_t* find(OpId id) const {
    if (id.counter == 0) return nullptr;
    for (std::size_t i = OpIdHash()(id) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id.counter == 0) return nullptr;
      if (s.id == id) return &s.value;
    }
  }
  // The value under `id` (id.counter > 0), `value` put there when it was absent (and true).
  std::pair<std::uint32_t*, bool> emplace(OpId id, std::uint32_t value) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (std::size_t i = OpIdHash()(id) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.id == id) return {&s.value, false};
      if (s.id.counter == 0) {
        s.id = id;
        s.value = value;
        ++used_;
        return {&s.value, true};
      }
    }
  }

 private:
  struct Slot {
    OpId id;
    std::uint32_t value = 0;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old)
      if (s.id.counter != 0) emplace(s.id, s.value);
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t mask_ = 0;
};

// One op row, or a run of characters typed one after another into a text (a document holds one
// op per character), read as one row: either none of them deleted, or each deleted by one op.
// Keys point into the chunk's columns; successors and characters into the reader's pools.
struct Row {
  OpId obj;
  OpId elem;  // list ops: the element (inserts: the one inserted after)
  OpId id;
  std::string_view key;  // map ops; marks: the name of a start
  std::uint64_t meta = 0;
  std::size_t raw_at = 0;  // the value's bytes in the raw column
  std::uint32_t succ_at = 0;
  std::uint32_t succ_n = 0;
  std::uint32_t text_at = 0;
  std::uint32_t text_len = 0;  // characters folded into this row (0: an ordinary row)
  std::uint8_t action = 0;
  bool is_map = false;
  bool insert = false;
  bool expand = false;       // marks
  bool mark_begin = false;   // marks: the start, named in `key`
  bool deleted_run = false;  // characters, each with one successor: its delete
  // Characters all ASCII: they are the raw column's bytes from raw_at on, one each, and are
  // not copied into the reader's pool (a chat document holds millions of them).
  bool raw_ascii = false;
  std::uint32_t batch = 0;  // which batch of a PipedRows it came in (see there)
  std::uint32_t room = 0;   // PipedRows: 1 + the key table storage made for its map, or 0
  OpId last() const { return text_len > 1 ? OpId{id.counter + text_len - 1, id.actor} : id; }
  OpId id_at(std::uint32_t k) const { return {id.counter + k, id.actor}; }
};

// Reads the op columns row by row, checking every value, and folds runs of characters.
class RowReader {
 public:
  RowReader(const std::vector<Column>& cols, std::size_t nactors, std::uint64_t budget)
      : nactors_(nactors),
        budget_(budget),
        obj_actor_(column(cols, kObjActor)),
        obj_ctr_(column(cols, kObjCtr)),
        key_actor_(column(cols, kKeyActor)),
        id_actor_(column(cols, kIdActor)),
        action_(column(cols, kAction)),
        meta_(column(cols, kValMeta)),
        succ_n_(column(cols, kSuccGroup)),
        succ_actor_(column(cols, kSuccActor)),
        key_ctr_(column(cols, kKeyCtr)),
        id_ctr_(column(cols, kIdCtr)),
        succ_ctr_(column(cols, kSuccCtr)),
        key_str_(column(cols, kKeyStr)),
        mark_(column(cols, kMarkName)),
        insert_(column(cols, kInsert)),
        expand_(column(cols, kExpand)),
        raw_(column(cols, kValRaw)) {}

  // The next row into `out`; false at the end.
  zarn::Result<bool> next(Row& out) {
    if (!have_pending_) {
      CRDT_READ(more, read_row(pending_));
      if (!more) {
        if (raw_at_ != raw_.size()) return err("value data left over");
        return false;
      }
    }
    out = pending_;
    have_pending_ = false;
    if (out.text_len == 0) return true;
    for (;;) {
      CRDT_READ(folded, fold_runs(out));
      if (folded) continue;
      CRDT_READ(more, read_row(pending_));
      if (!more) {
        if (raw_at_ != raw_.size()) return err("value data left over");
        return true;
      }
      const Row& p = pending_;
      if (p.text_len == 1 && p.obj == out.obj && p.id.actor == out.id.actor &&
          p.id.counter == out.id.counter + out.text_len && p.elem == out.last() &&
          p.deleted_run == out.deleted_run) {
        // Rows are consecutive, so are their bytes; in the pool `out`'s characters come
        // right before `p`'s, which are last.
        if (out.raw_ascii && !p.raw_ascii) {
          const std::uint8_t* b = raw_.data() + out.raw_at;
          chars_.insert(chars_.end() - 1, b, b + out.text_len);
          out.text_at = static_cast<std::uint32_t>(chars_.size() - 1 - out.text_len);
          out.raw_ascii = false;
        } else if (!out.raw_ascii && p.raw_ascii) {
          chars_.push_back(raw_[p.raw_at]);
        }
        ++out.text_len;
        out.succ_n += p.succ_n;
        continue;
      }
      have_pending_ = true;
      return true;
    }
  }

  const OpId* succs(const Row& r) const { return succs_.data() + r.succ_at; }
  // The characters folded into `r` that are not ASCII bytes of the value column.
  const char32_t* pooled_chars(const Row& r) const { return chars_.data() + r.text_at; }
  // The characters folded into `r`.
  void chars_into(const Row& r, std::u32string& out) const {
    if (r.raw_ascii)
      out.assign(raw_.data() + r.raw_at, raw_.data() + r.raw_at + r.text_len);
    else
      out.assign(chars_.data() + r.text_at, r.text_len);
  }
  ByteView raw() const { return raw_; }
  // Drops the pool entries of the rows before `keep` (the last row read).
  void release(Row& keep) {
    const std::uint32_t s = keep.succ_at, c = keep.text_at;
    succs_.erase(succs_.begin(), succs_.begin() + s);
    chars_.erase(0, c);
    keep.succ_at = 0;
    keep.text_at = 0;
    if (have_pending_) pending_.succ_at -= s, pending_.text_at -= c;
  }
  void release_all() {
    succs_.clear();
    chars_.clear();
  }

 private:
  zarn::Result<std::uint32_t> actor_ref(std::uint64_t a, bool null) const {
    if (null || a >= nactors_) return err("actor reference out of range");
    return static_cast<std::uint32_t>(a);
  }
  // An op id from its columns into *out; false when out of range (id_of says why).
  CRDT_HOT bool make_id(std::uint64_t a, bool a_null, std::int64_t ctr, bool ctr_null,
                        OpId* out) const {
    if (ctr_null || ctr <= 0 || ctr > 0xffffffffll || a_null || a >= nactors_) return false;
    *out = OpId{static_cast<std::uint64_t>(ctr), static_cast<std::uint32_t>(a)};
    return true;
  }
  zarn::Result<OpId> id_of(std::uint64_t a, bool a_null, std::int64_t ctr, bool ctr_null) const {
    if (ctr_null || ctr <= 0 || ctr > 0xffffffffll) return err("op counter out of range");
    CRDT_READ(ai, actor_ref(a, a_null));
    return OpId{static_cast<std::uint64_t>(ctr), ai};
  }
  static zarn::Error bad_column() { return err("malformed column"); }
  // One successor id into *out; false (and why in fail_) when it cannot be read.
  CRDT_HOT bool read_succ(OpId* out) {
    std::uint64_t sa = 0;
    std::int64_t sc = 0;
    bool sa_null, sc_null;
    if (!succ_actor_.next(&sa, &sa_null) || !succ_ctr_.next(&sc, &sc_null)) {
      fail_ = "malformed column";
      return false;
    }
    if (sc_null || sc <= 0 || sc > 0xffffffffll) {
      fail_ = "op counter out of range";
      return false;
    }
    if (sa_null || sa >= nactors_) {
      fail_ = "actor reference out of range";
      return false;
    }
    *out = OpId{static_cast<std::uint64_t>(sc), static_cast<std::uint32_t>(sa)};
    return true;
  }
  // Up to `most` successors at once into out[], where both successor columns repeat (one
  // actor, the counter stepping by a constant) for at least two; 0 (nothing read) otherwise.
  std::uint64_t succ_run(OpId* out, std::uint64_t most) {
    std::uint64_t a = 0;
    std::int64_t step = 0, last = 0;
    bool a_null = true, c_null = true;
    const std::uint64_t na = succ_actor_.repeats(&a, &a_null);
    if (na < 2 || a_null || a >= nactors_) return 0;
    const std::uint64_t nc = succ_ctr_.repeats(&step, &c_null, &last);
    const std::uint64_t m = std::min({na, nc, most});
    if (m < 2 || c_null || m > 0xffffffffu) return 0;
    // The counters run from last + step to last + m * step, each in 1..2^32-1: checked at
    // both ends.
    std::int64_t first = 0, span = 0, end = 0;
    const auto in_range = [](std::int64_t c) { return c > 0 && c <= 0xffffffffll; };
    if (__builtin_add_overflow(last, step, &first) ||
        __builtin_mul_overflow(static_cast<std::int64_t>(m), step, &span) ||
        __builtin_add_overflow(last, span, &end) || !in_range(first) || !in_range(end))
      return 0;
    const auto actor = static_cast<std::uint32_t>(a);
    std::int64_t c = first;
    for (std::uint64_t j = 0; j < m; ++j, c += step)
      out[j] = OpId{static_cast<std::uint64_t>(c), actor};
    succ_actor_.skip(m);
    succ_ctr_.skip(m, step);
    return m;
  }
  zarn::Error failed() const { return err(fail_); }
  zarn::Result<void> pool_room() const {
    if (succs_.size() >= 0xffffffffu || chars_.size() >= 0xffffffffu) return err("too many ops");
    return zarn::ok();
  }

  // Characters typed one after another into a text: across such a stretch every column
  // repeats one value or counts up by one, so it is taken a column run at a time. Folds at
  // least two rows into `prev` or none.
  zarn::Result<bool> fold_runs(Row& prev) {
    const std::uint64_t next = prev.id.counter + prev.text_len;
    std::uint64_t k = budget_;
    std::uint64_t u = 0;
    std::int64_t delta = 0, last = 0;
    std::string_view str;
    bool null = false, flag = false;
    // Each column's repeat count is read before its value is tested (one statement each:
    // the order in which a call's arguments are evaluated is unspecified).
    std::uint64_t n = 0;
    auto fit = [&](bool ok) { k = ok ? std::min(k, n) : 0; };
    n = obj_actor_.repeats(&u, &null);
    fit(!null && u == prev.obj.actor);
    if (k) {
      n = obj_ctr_.repeats(&u, &null);
      fit(!null && u == prev.obj.counter);
    }
    if (k) {
      n = key_actor_.repeats(&u, &null);
      fit(!null && u == prev.id.actor);
    }
    if (k) {
      n = key_ctr_.repeats(&delta, &null, &last);
      fit(!null && delta == 1 && static_cast<std::uint64_t>(last) + 2 == next);
    }
    if (k) {
      n = key_str_.repeats(&str, &null);
      fit(null);
    }
    if (k) {
      n = id_actor_.repeats(&u, &null);
      fit(!null && u == prev.id.actor);
    }
    if (k) {
      n = id_ctr_.repeats(&delta, &null, &last);
      fit(!null && delta == 1 && static_cast<std::uint64_t>(last) + 1 == next);
    }
    if (k) {
      n = insert_.repeats(&flag);
      fit(flag);
    }
    if (k) {
      n = action_.repeats(&u, &null);
      fit(!null && u == kAmPut);
    }
    if (k) {
      n = meta_.repeats(&u, &null);
      fit(!null && u == ((1u << 4) | static_cast<std::uint64_t>(ValType::Str)));
    }
    if (k) {
      n = succ_n_.repeats(&u, &null);
      fit(prev.deleted_run ? !null && u == 1 : null || u == 0);
    }
    if (k) {
      n = expand_.repeats(&flag);
      fit(!flag);
    }
    if (k) {
      n = mark_.repeats(&str, &null);
      fit(null);
    }
    const std::uint64_t cost = prev.deleted_run ? 2 * k : k;
    if (k < 2 || k >= budget_ || cost >= budget_ || next + k - 1 > 0xffffffffu ||
        k > raw_.size() - raw_at_)
      return false;
    const std::uint8_t* bytes = raw_.data() + raw_at_;
    // Without an early exit the compiler checks many bytes at once.
    std::uint8_t any = 0;
    for (std::uint64_t j = 0; j < k; ++j) any |= bytes[j];
    if (any >= 0x80) return false;
    ZARN_TRY(pool_room());
    if (prev.deleted_run) {
      // Each character's delete: a stretch backspaced or deleted forwards is a run in the
      // successor columns (one actor, counters stepping by one), taken at once; the rest one
      // by one. (k is bounded by the raw bytes left, as one byte per character.)
      const std::size_t at = succs_.size();
      succs_.resize(at + k);
      for (std::uint64_t j = 0; j < k;) {
        if (const std::uint64_t m = succ_run(succs_.data() + at + j, k - j)) {
          j += m;
          continue;
        }
        if (!read_succ(&succs_[at + j])) return failed();
        ++j;
      }
      prev.succ_n += static_cast<std::uint32_t>(k);
    }
    raw_at_ += k;
    obj_actor_.skip(k);
    obj_ctr_.skip(k);
    key_actor_.skip(k);
    key_ctr_.skip(k, 1);
    key_str_.skip(k);
    id_actor_.skip(k);
    id_ctr_.skip(k, 1);
    insert_.skip(k);
    action_.skip(k);
    meta_.skip(k);
    succ_n_.skip(k);
    expand_.skip(k);
    mark_.skip(k);
    if (!prev.raw_ascii) chars_.append(bytes, bytes + k);
    prev.text_len += static_cast<std::uint32_t>(k);
    budget_ -= cost;
    return true;
  }

  zarn::Result<bool> read_row(Row& row) {
    if (action_.done()) return false;
    if (budget_-- == 0) return err("too many ops");
    ZARN_TRY(pool_room());
    row = Row{};
    row.succ_at = static_cast<std::uint32_t>(succs_.size());
    row.text_at = static_cast<std::uint32_t>(chars_.size());
    std::uint64_t oa = 0, ka = 0, ia = 0, act = 0, m = 0, sn = 0, u = 0;
    std::int64_t kc = 0, ic = 0;
    std::string_view ks, mk;
    bool oa_null, oc_null, ka_null, kc_null, ks_null, ia_null, ic_null, act_null, m_null, sn_null,
        mk_null, ins, ex;
    if (!obj_actor_.next(&oa, &oa_null) || !obj_ctr_.next(&u, &oc_null) ||
        !key_actor_.next(&ka, &ka_null) || !key_ctr_.next(&kc, &kc_null) ||
        !key_str_.next(&ks, &ks_null) || !id_actor_.next(&ia, &ia_null) ||
        !id_ctr_.next(&ic, &ic_null) || !insert_.next(&ins) || !action_.next(&act, &act_null) ||
        !meta_.next(&m, &m_null) || !succ_n_.next(&sn, &sn_null))
      return bad_column();
    if (!oc_null && u != 0) {
      if (u > 0xffffffffu) return err("object counter out of range");
      if (!make_id(oa, oa_null, static_cast<std::int64_t>(u), false, &row.obj))
        return std::move(id_of(oa, oa_null, static_cast<std::int64_t>(u), false)).take_error();
    } else if (!oa_null) {
      return err("object actor without a counter");
    }
    if (!make_id(ia, ia_null, ic, ic_null, &row.id))
      return std::move(id_of(ia, ia_null, ic, ic_null)).take_error();
    row.insert = ins;
    if (act_null || act > kAmMark) return err("unknown op action");
    row.action = static_cast<std::uint8_t>(act);
    if (m_null) return err("op without a value");
    row.meta = m;
    const std::uint64_t n = sn_null ? 0 : sn;
    if (n > budget_) return err("too many successors");
    budget_ -= n;
    for (std::uint64_t k = 0; k < n; ++k) {
      OpId s;
      if (!read_succ(&s)) return failed();
      succs_.push_back(s);
    }
    row.succ_n = static_cast<std::uint32_t>(n);
    if (!expand_.next(&ex) || !mark_.next(&mk, &mk_null)) return bad_column();
    if (row.action == kAmMark) {
      if (!ks_null || !ins) return err("a mark that is not inserted into a sequence");
      if (n != 0) return err("a mark with successors");
      row.expand = ex;
      row.mark_begin = !mk_null;
      if (!mk_null) row.key = mk;
    } else if (ex || !mk_null) {
      return err("mark fields on an op that is not a mark");
    }
    if (!ks_null) {
      if (!ka_null || !kc_null || ins) return err("op has both a key and an element");
      row.is_map = true;
      row.key = ks;
    } else {
      if (kc_null) return err("op without a key");
      if (kc == 0) {
        if (!ka_null || !ins) return err("only an insert can name the head");
      } else {
        if (!make_id(ka, ka_null, kc, kc_null, &row.elem))
          return std::move(id_of(ka, ka_null, kc, kc_null)).take_error();
      }
    }
    if (row.action == kAmDelete) return err("a delete stored as an op");
    if (row.insert && row.action == kAmIncrement) return err("insert of an increment");
    if (row.action == kAmMakeText) texts_.insert(row.id);
    const std::uint64_t vlen = m >> 4;
    if (vlen > raw_.size() - raw_at_) return err("length exceeds the remaining data");
    row.raw_at = raw_at_;
    raw_at_ += vlen;
    // A character of a text, undeleted or deleted once: kept as characters, to fold with
    // the ones typed after it.
    if (row.insert && row.action == kAmPut && n <= 1 &&
        (m & 0xf) == static_cast<std::uint64_t>(ValType::Str) && vlen >= 1 && vlen <= 4) {
      if (!(have_text_obj_ && text_obj_ == row.obj)) {
        // Objects come in id order, after the rows that make them.
        is_text_ = texts_.contains(row.obj);
        have_text_obj_ = true;
        text_obj_ = row.obj;
      }
      char32_t ch;
      if (is_text_ && utf8_one(raw_.data() + row.raw_at, vlen, &ch)) {
        if (vlen == 1)
          row.raw_ascii = true;
        else
          chars_.push_back(ch);
        row.text_len = 1;
        row.deleted_run = n == 1;
      }
    }
    return true;
  }

  std::size_t nactors_;
  std::uint64_t budget_;
  RleCol<UlebValue> obj_actor_, obj_ctr_, key_actor_, id_actor_, action_, meta_, succ_n_,
      succ_actor_;
  DeltaCol key_ctr_, id_ctr_, succ_ctr_;
  RleCol<StrValue> key_str_, mark_;
  BoolCol insert_, expand_;
  ByteView raw_;
  std::size_t raw_at_ = 0;
  std::vector<OpId> succs_;
  std::u32string chars_;
  IdSet texts_;
  OpId text_obj_;  // the object the last character went to, and whether it is a text
  bool have_text_obj_ = false;
  bool is_text_ = false;
  const char* fail_ = "";
  Row pending_;  // read ahead while folding characters
  bool have_pending_ = false;
};

// The rows of a RowReader, read ahead on a thread of their own while the caller builds from
// the ones before: on a large load, decoding the columns is about a quarter of the work and the
// build never waits on it for long. Rows come in batches that carry their successors and pooled
// characters; a row names its batch, and a batch stays until release() passes it. Without the
// thread it hands the reader's rows on as they are. Rows, errors and the end come in the order
// the reader gives them, threaded or not.
class PipedRows {
 public:
  // Without `threaded` (a small chunk, or no thread to be had) rows are read on demand.
  // `first` runs before the first row is read, on the worker when there is one: work the
  // caller needs done before it builds but not before it reads the changes.
  PipedRows(RowReader& reader, bool threaded, std::function<void()> first)
      : reader_(reader),
        raw_(reader.raw()),
        first_(std::move(first)),
        batch_rows_(std::max<std::size_t>(1, row_pipe().batch_rows.load())) {
    if (threaded) {
      try {
        worker_ = std::thread([this] { produce(); });
        return;
      } catch (const std::system_error&) {
        // Read here instead.
      }
    }
    first_();
    ready_ = true;
  }
  ~PipedRows() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  PipedRows(const PipedRows&) = delete;
  PipedRows& operator=(const PipedRows&) = delete;

  // Waits until `first` has run.
  void wait_ready() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }

  // The next row into `out`; false at the end.
  zarn::Result<bool> next(Row& out) {
    if (!worker_.joinable()) return reader_.next(out);
    while (live_.empty() || at_ == live_.back()->rows.size()) {
      if (!live_.empty() && live_.back()->end) {
        if (live_.back()->error) return zarn::make_error(*live_.back()->error);
        return false;
      }
      std::unique_ptr<Batch> b = take_filled();
      if (!b) return err("rows stopped");  // only after the destructor began
      b->seq = next_seq_++;
      live_.push_back(std::move(b));
      at_ = 0;
    }
    out = live_.back()->rows[at_++];
    out.batch = live_.back()->seq;
    return true;
  }
  const OpId* succs(const Row& r) const {
    if (!worker_.joinable()) return reader_.succs(r);
    return batch_of(r).succs.data() + r.succ_at;
  }
  void chars_into(const Row& r, RunChars& out) const {
    if (r.raw_ascii)
      out.assign_ascii(reinterpret_cast<const char*>(raw().data() + r.raw_at), r.text_len);
    else if (!worker_.joinable())
      out.assign(reader_.pooled_chars(r), r.text_len);
    else
      out.assign(batch_of(r).chars.data() + r.text_at, r.text_len);
  }
  ByteView raw() const { return raw_; }
  // Says the value bytes sit in a buffer of their own (the largest column, inflated) that the
  // caller keeps once the load is done, so texts may stay frozen on their characters there
  // (see Sequence::freeze). Without it (a column that points into the caller's bytes) every
  // text gets copies.
  void set_owned(const std::uint8_t* own) { raw_own_ = own; }
  // An empty text gets `r`'s characters frozen where they are, when they can be; true when so.
  bool freeze_into(Sequence& seq, const Row& r) {
    if (!raw_own_ || !r.raw_ascii || r.deleted_run || !(r.elem == OpId{})) return false;
    if (!seq.freeze(r.id, std::string_view(reinterpret_cast<const char*>(raw().data() + r.raw_at),
                                           r.text_len)))
      return false;
    froze_ = true;
    return true;
  }
  bool froze() const { return froze_; }
  // Storage for the key table of the map whose first row `r` is, made by the worker and sized
  // to its keys in the batch (empty when there is none).
  std::vector<KeyTable::Entry> room(const Row& r) {
    if (r.room == 0) return {};
    return std::move(live_[r.batch - live_.front()->seq]->rooms[r.room - 1]);
  }
  // Lets go of the batches before the one `keep` (the last row read) came in.
  void release(Row& keep) {
    if (!worker_.joinable()) return reader_.release(keep);
    while (live_.size() > 1 && live_.front()->seq < keep.batch) {
      give_back(std::move(live_.front()));
      live_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kAhead = 4;  // filled batches the worker may run ahead
  struct Batch {
    std::vector<Row> rows;
    std::vector<OpId> succs;
    std::u32string chars;
    // Key table storage for the maps whose rows begin in this batch: allocating a message's
    // table (and faulting in its memory) here spares the build as much.
    std::vector<std::vector<KeyTable::Entry>> rooms;
    bool end = false;  // nothing after these rows: the end, or `error`
    std::optional<std::string> error;
    std::uint32_t seq = 0;
  };

  const Batch& batch_of(const Row& r) const { return *live_[r.batch - live_.front()->seq]; }

  // Reads up to batch_rows_ rows into `b`, each with its successors and pooled characters.
  void fill(Batch& b) {
    b.rows.clear();
    b.succs.clear();
    b.chars.clear();
    b.rooms.clear();
    b.end = false;
    b.error.reset();
    Row row;
    // The map whose rows are being read: its first row and its keys so far.
    std::size_t map_first = 0, map_keys = 0;
    auto close_map = [&] {
      if (map_keys == 0) return;
      b.rooms.emplace_back().reserve(map_keys);
      b.rows[map_first].room = static_cast<std::uint32_t>(b.rooms.size());
      map_keys = 0;
    };
    while (b.rows.size() < batch_rows_) {
      auto more = reader_.next(row);
      if (!more || !*more) {
        if (!more) b.error = more.error();
        b.end = true;
        close_map();
        return;
      }
      if (!row.is_map || (map_keys > 0 && !(row.obj == b.rows[map_first].obj))) close_map();
      if (row.is_map) {
        if (map_keys == 0) {
          map_first = b.rows.size();
          map_keys = 1;
        } else if (row.key != b.rows.back().key) {
          ++map_keys;
        }
      }
      row.room = 0;
      const OpId* s = reader_.succs(row);
      const auto succ_at = static_cast<std::uint32_t>(b.succs.size());
      b.succs.insert(b.succs.end(), s, s + row.succ_n);
      const auto text_at = static_cast<std::uint32_t>(b.chars.size());
      if (row.text_len > 0 && !row.raw_ascii)
        b.chars.append(reader_.pooled_chars(row), row.text_len);
      reader_.release(row);
      row.succ_at = succ_at;
      row.text_at = text_at;
      b.rows.push_back(row);
    }
    close_map();
  }

  void produce() {
    first_();
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    for (;;) {
      std::unique_ptr<Batch> b;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || filled_.size() < kAhead; });
        if (stop_) return;
        if (!spare_.empty()) {
          b = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (!b) b = std::make_unique<Batch>();
      fill(*b);
      const bool end = b->end;
      {
        std::lock_guard lock(mu_);
        filled_.push_back(std::move(b));
      }
      cv_.notify_all();
      if (end) return;
    }
  }

  std::unique_ptr<Batch> take_filled() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || !filled_.empty(); });
    if (filled_.empty()) return nullptr;
    std::unique_ptr<Batch> b = std::move(filled_.front());
    filled_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return b;
  }

  void give_back(std::unique_ptr<Batch> b) {
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(b));
  }

  RowReader& reader_;  // the worker's alone while there is one
  const ByteView raw_;
  const std::function<void()> first_;
  const std::size_t batch_rows_;
  const std::uint8_t* raw_own_ = nullptr;
  bool froze_ = false;
  // The builder's side: batches it may still read rows of, oldest first, and the next row.
  std::deque<std::unique_ptr<Batch>> live_;
  std::size_t at_ = 0;
  std::uint32_t next_seq_ = 0;
  // Shared with the worker under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> filled_;
  std::vector<std::unique_ptr<Batch>> spare_;
  bool stop_ = false;
  bool ready_ = false;  // `first` has run
  std::thread worker_;  // last: started once everything above is made
};

struct ChangeMeta {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  std::string_view message;
  std::size_t deps_at = 0;  // into the deps pool
  std::size_t deps_n = 0;
};

// `count` changes read at once: the first is `first` (one dep, `dep`), and each later one has
// the next seq, its max op `max_op_step` on, its time `time_step` on and depends on the one
// before. Values are checked not to overflow.
struct ChainMeta {
  ChangeMeta first;
  std::uint64_t dep = 0;
  std::uint64_t count = 0;
  std::int64_t max_op_step = 0;
  std::int64_t time_step = 0;
};

// For read_changes callers that take chains a change at a time.
constexpr auto kNoChains = [](std::size_t, const ChainMeta&) -> zarn::Result<bool> {
  return false;
};

// Reads the change columns, handing each change's metadata and deps (indexes of earlier
// changes) to sink(index, meta, deps), which returns an error or nothing. Chains of changes
// (see ChainMeta) are first offered whole to chains(index, chain), which returns an error,
// true when it filed them all, or false to have them handed to sink one by one.
template <typename Sink, typename Chains>
zarn::Result<void> read_changes(const std::vector<Column>& ch_cols, std::size_t nactors,
                                std::size_t chunk_size, Sink&& sink, Chains&& chains) {
  const auto malformed = [] { return err("malformed change column"); };
  RleCol<UlebValue> actor(column(ch_cols, kChActor)), deps_n(column(ch_cols, kChDepsN)),
      extra(column(ch_cols, kChExtraMeta));
  DeltaCol seq(column(ch_cols, kChSeq)), max_op(column(ch_cols, kChMaxOp)),
      time(column(ch_cols, kChTime)), deps(column(ch_cols, kChDeps));
  RleCol<StrValue> msg(column(ch_cols, kChMessage));
  const std::uint64_t cap = std::max<std::uint64_t>(1u << 20, std::uint64_t{chunk_size} * 8);
  std::vector<std::uint64_t> dep_list;
  zarn::Result<void> failed = zarn::ok();
  // Where every column repeats a value or steps by a constant (a history of one change per
  // edit: one actor, seq and max op counting up, each change depending on the one before),
  // that many changes are taken at once without decoding a value per column per change.
  const auto run_of_changes = [&](std::size_t i) -> std::uint64_t {
    std::uint64_t a = 0, dn = 0, em = 0;
    std::int64_t ds = 0, dmo = 0, dt = 0, s0 = 0, mo0 = 0, t0 = 0;
    std::string_view ms;
    bool a_null = true, s_null = true, mo_null = true, t_null = true, ms_null = true,
         dn_null = true, em_null = true;
    std::uint64_t k = actor.repeats(&a, &a_null);
    k = std::min(k, seq.repeats(&ds, &s_null, &s0));
    k = std::min(k, max_op.repeats(&dmo, &mo_null, &mo0));
    k = std::min(k, time.repeats(&dt, &t_null, &t0));
    k = std::min(k, msg.repeats(&ms, &ms_null));
    k = std::min(k, deps_n.repeats(&dn, &dn_null));
    k = std::min(k, extra.repeats(&em, &em_null));
    k = std::min<std::uint64_t>(k, cap - std::min<std::uint64_t>(cap, i));
    if (k < 4 || a_null || a >= nactors || s_null || mo_null || t_null) return 0;
    if (!em_null && (em >> 4) > 0) return 0;
    const std::uint64_t ndeps = dn_null ? 0 : dn;
    std::int64_t dd = 0, d0 = 0;
    if (ndeps == 1) {
      bool d_null = true;
      k = std::min(k, deps.repeats(&dd, &d_null, &d0));
      if (k < 4 || d_null) return 0;
    } else if (ndeps != 0) {
      return 0;
    }
    // Each value is first + j * step; checked at both ends, the values between are in range.
    const auto at = [](std::int64_t before, std::int64_t step, std::uint64_t j) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(before) +
                                       (j + 1) * static_cast<std::uint64_t>(step));
    };
    const auto no_wrap = [&](std::int64_t before, std::int64_t step) {
      std::int64_t span, last;
      return !__builtin_mul_overflow(static_cast<std::int64_t>(k), step, &span) &&
             !__builtin_add_overflow(before, span, &last);
    };
    if (!no_wrap(s0, ds) || !no_wrap(mo0, dmo) || !no_wrap(t0, dt) || !no_wrap(d0, dd)) return 0;
    if (at(s0, ds, 0) <= 0 || at(s0, ds, k - 1) <= 0 || at(mo0, dmo, 0) < 0 ||
        at(mo0, dmo, k - 1) < 0)
      return 0;
    if (ndeps == 1) {
      // Dep j must name a change before i + j.
      const std::int64_t first = at(d0, dd, 0), last = at(d0, dd, k - 1);
      if (first < 0 || last < 0 || static_cast<std::uint64_t>(first) >= i ||
          static_cast<std::uint64_t>(last) >= i + k - 1)
        return 0;
    }
    ChangeMeta m;
    m.actor = static_cast<std::uint32_t>(a);
    if (!ms_null) m.message = ms;
    m.deps_n = static_cast<std::size_t>(ndeps);
    bool filed_all = false;
    if (ndeps == 1 && ds == 1 && dd == 1 && static_cast<std::uint64_t>(at(d0, dd, 0)) + 1 == i) {
      ChainMeta c;
      c.first = m;
      c.first.seq = static_cast<std::uint64_t>(at(s0, ds, 0));
      c.first.max_op = static_cast<std::uint64_t>(at(mo0, dmo, 0));
      c.first.time = at(t0, dt, 0);
      c.dep = i - 1;
      c.count = k;
      c.max_op_step = dmo;
      c.time_step = dt;
      auto took = chains(i, c);
      if (!took) {
        failed = std::move(took).take_error();
        return ~std::uint64_t{0};
      }
      filed_all = *took;
    }
    for (std::uint64_t j = 0; j < k && !filed_all; ++j) {
      m.seq = static_cast<std::uint64_t>(at(s0, ds, j));
      m.max_op = static_cast<std::uint64_t>(at(mo0, dmo, j));
      m.time = at(t0, dt, j);
      const std::uint64_t dep = static_cast<std::uint64_t>(at(d0, dd, j));
      auto filed = sink(i + j, m, &dep);
      if (!filed) {
        failed = std::move(filed);
        return ~std::uint64_t{0};
      }
    }
    actor.skip(k);
    seq.skip(k, ds);
    max_op.skip(k, dmo);
    time.skip(k, dt);
    msg.skip(k);
    deps_n.skip(k);
    extra.skip(k);
    if (ndeps == 1) deps.skip(k, dd);
    return k;
  };
  for (std::size_t i = 0; !actor.done(); ++i) {
    if (i >= cap) return err("too many changes");
    if (const std::uint64_t k = run_of_changes(i)) {
      if (k == ~std::uint64_t{0}) return failed;
      i += static_cast<std::size_t>(k) - 1;
      continue;
    }
    ChangeMeta m;
    std::uint64_t a = 0, dn = 0, em = 0;
    std::int64_t sq = 0, mo = 0, t = 0;
    std::string_view ms;
    bool a_null, s_null, mo_null, t_null, ms_null, dn_null, em_null;
    if (!actor.next(&a, &a_null) || !seq.next(&sq, &s_null) || !max_op.next(&mo, &mo_null) ||
        !time.next(&t, &t_null) || !msg.next(&ms, &ms_null) || !deps_n.next(&dn, &dn_null))
      return malformed();
    if (a_null || a >= nactors) return err("actor reference out of range");
    m.actor = static_cast<std::uint32_t>(a);
    if (s_null || sq <= 0 || mo_null || mo < 0 || t_null) return err("change metadata is missing");
    m.seq = static_cast<std::uint64_t>(sq);
    m.max_op = static_cast<std::uint64_t>(mo);
    m.time = t;
    if (!ms_null) m.message = ms;
    const std::uint64_t ndeps = dn_null ? 0 : dn;
    if (ndeps > i) return err("a change has more deps than earlier changes");
    m.deps_n = static_cast<std::size_t>(ndeps);
    dep_list.clear();
    for (std::uint64_t k = 0; k < ndeps; ++k) {
      std::int64_t x = 0;
      bool x_null;
      if (!deps.next(&x, &x_null)) return malformed();
      if (x_null || x < 0 || static_cast<std::uint64_t>(x) >= i)
        return err("a change depends on a later or unknown change");
      dep_list.push_back(static_cast<std::uint64_t>(x));
    }
    if (!extra.next(&em, &em_null)) return malformed();
    if (!em_null && (em >> 4) > 0) return err("extra change data is not supported");
    ZARN_TRY(sink(i, m, dep_list.data()));
  }
  return zarn::ok();
}

template <typename Rows>
zarn::Result<Scalar> value_of(const Rows& reader, const Row& row) {
  Reader r(reader.raw().subspan(row.raw_at));
  return decode_value(row.meta, r);
}

template <typename Rows>
zarn::Result<Payload> payload_of(const Rows& reader, const Row& row) {
  Payload p;
  if (row.action == kAmMakeMap || row.action == kAmMakeTable) {
    p.make = ObjType::Map, p.table = row.action == kAmMakeTable;
  } else if (row.action == kAmMakeList) {
    p.make = ObjType::List;
  } else if (row.action == kAmMakeText) {
    p.make = ObjType::Text;
  } else {
    CRDT_READ(v, value_of(reader, row));
    if (row.action == kAmIncrement) {
      if (auto* u = std::get_if<std::uint64_t>(&v))
        p.scalar = static_cast<std::int64_t>(*u);
      else if (std::holds_alternative<std::int64_t>(v))
        p.scalar = std::move(v);
      else
        return err("increment without an integer amount");
    } else {
      p.scalar = std::move(v);
    }
  }
  return p;
}

// The counter ranges of the changes filed under load facts, per actor: what every op the
// chunk holds must fill exactly. Each actor's ranges sit in one array, in counter order, with
// a coarse table from counter block to the first range ending in or after it; ops mostly come
// in counter order, so the range after the last one found is tried first.
class OwnedRanges {
 public:
  explicit OwnedRanges(std::size_t actors) : actors_(actors) {}
  // Called per change (or chain of `changes` changes) in order; false when its range does not
  // follow the actor's last. Ranges that meet are merged: a range filled exactly is what the
  // ranges it merges filled exactly, as no op id comes twice.
  bool add(std::uint32_t actor, std::uint64_t start, std::uint64_t end, std::uint64_t changes = 1) {
    auto& ar = actors_[actor];
    auto& r = ar.r;
    if (!r.empty() && start < r.back().end) return false;
    if (!r.empty() && start == r.back().end)
      r.back().end = end;
    else
      r.push_back({start, end, 0});
    ar.changes += changes;
    return true;
  }
  std::uint64_t changes_of(std::uint32_t actor) const { return actors_[actor].changes; }
  void reserve(std::uint32_t actor, std::size_t n) { actors_[actor].r.reserve(n); }
  void index() {
    for (ActorRanges& ar : actors_) {
      if (ar.r.empty()) continue;
      ar.base = ar.r.front().start;
      const std::uint64_t span = ar.r.back().end - ar.base;
      while ((span >> ar.shift) > ar.r.size()) ++ar.shift;
      ar.first.resize(static_cast<std::size_t>(span >> ar.shift) + 1);
      std::uint32_t pos = 0;
      for (std::size_t b = 0; b < ar.first.size(); ++b) {
        const std::uint64_t at = ar.base + (std::uint64_t{b} << ar.shift);
        while (pos < ar.r.size() && ar.r[pos].end <= at) ++pos;
        ar.first[b] = pos;
      }
    }
  }
  // Counts the n ops from `id` on into their changes; false when one falls outside them all.
  bool own(OpId id, std::uint64_t n) {
    if (id.actor >= actors_.size()) return false;
    ActorRanges& ar = actors_[id.actor];
    for (std::uint64_t at = id.counter; n > 0;) {
      std::size_t pos = ar.hint;
      if (pos >= ar.r.size() || ar.r[pos].start > at || ar.r[pos].end <= at) {
        if (pos + 1 < ar.r.size() && ar.r[pos + 1].start <= at && at < ar.r[pos + 1].end) {
          ++pos;
        } else {
          if (at < ar.base || ((at - ar.base) >> ar.shift) >= ar.first.size()) return false;
          pos = ar.first[static_cast<std::size_t>((at - ar.base) >> ar.shift)];
          for (int steps = 0; pos < ar.r.size() && ar.r[pos].end <= at; ++pos) {
            if (++steps > 8) {  // a block of many small changes
              pos = static_cast<std::size_t>(
                  std::partition_point(ar.r.begin() + static_cast<std::ptrdiff_t>(pos), ar.r.end(),
                                       [&](const Range& x) { return x.end <= at; }) -
                  ar.r.begin());
              break;
            }
          }
          if (pos >= ar.r.size() || ar.r[pos].start > at) return false;
        }
      }
      const std::uint64_t take = std::min<std::uint64_t>(n, ar.r[pos].end - at);
      ar.r[pos].filled += take;
      ar.hint = pos;
      at += take;
      n -= take;
    }
    return true;
  }
  bool all_filled() const {
    for (const ActorRanges& ar : actors_)
      for (const Range& x : ar.r)
        if (x.filled != x.end - x.start) return false;
    return true;
  }

 private:
  struct Range {
    std::uint64_t start, end;
    std::uint64_t filled;
  };
  struct ActorRanges {
    std::vector<Range> r;
    std::uint64_t base = 0;
    unsigned shift = 0;
    std::vector<std::uint32_t> first;
    std::size_t hint = 0;
    std::uint64_t changes = 0;
  };
  std::vector<ActorRanges> actors_;
};

// How many objects the op columns make, counted over the action column alone (runs at a
// time), so the object index is sized once instead of growing step by step through the load.
// Stops early on malformed input: the rows' reader reports that.
std::uint64_t count_makes(ByteView actions) {
  RleCol<UlebValue> col(actions);
  const auto makes = [](std::uint64_t a) {
    return a == kAmMakeMap || a == kAmMakeTable || a == kAmMakeList || a == kAmMakeText;
  };
  std::uint64_t count = 0;
  while (!col.done()) {
    std::uint64_t v = 0;
    bool null = false;
    const std::uint64_t n = col.repeats(&v, &null);
    if (n == ~std::uint64_t{0}) break;
    if (n > 0) {
      if (!null && makes(v)) count += n;
      col.skip(n);
      continue;
    }
    if (!col.next(&v, &null)) break;
    if (!null && makes(v)) ++count;
  }
  return count;
}

zarn::Error misfit() {
  return err("load facts do not fit the chunk");
}

// Files change i of a chunk loaded with facts: its op count comes from them. The op counts must
// be the changes' own: every op falls in its change's counter range, and each range is filled
// exactly (see OwnedRanges), so facts with wrong counts are refused instead of giving changes
// other ops (and hashes) than they have.
zarn::Result<void> file_with_facts(DocState& d, OwnedRanges& ranges, const LoadFacts& facts,
                                   std::size_t i, const ChangeMeta& m, const std::uint64_t* deps) {
  if (i >= facts.op_counts.size()) return misfit();
  ChangeRec rec;
  rec.actor = m.actor;
  rec.op_count = facts.op_counts[i];
  if (rec.op_count >= m.max_op + 1) return misfit();
  rec.start_op = m.max_op + 1 - rec.op_count;
  if (m.seq != ranges.changes_of(m.actor) + 1) return misfit();
  rec.seq = static_cast<std::uint32_t>(m.seq);
  // Counter ranges rise along an actor's changes and follow the deps', as in the full check.
  if (!ranges.add(m.actor, rec.start_op, rec.start_op + rec.op_count)) return misfit();
  rec.time = m.time;
  std::uint32_t first = 0;
  std::vector<std::uint32_t>* more = nullptr;
  for (std::size_t k = 0; k < m.deps_n; ++k) {
    const ChangeRec& dep = d.changes[deps[k]];
    if (rec.start_op < dep.start_op + dep.op_count) return misfit();
    const auto x = static_cast<std::uint32_t>(deps[k]);
    if (rec.ndeps == 0) {
      first = x;
      rec.ndeps = 1;
    } else if (!more) {
      if (x == first) continue;
      d.dep_lists.push_back({first, x});
      more = &d.dep_lists.back();
      rec.ndeps = 2;
    } else if (std::find(more->begin(), more->end(), x) == more->end()) {
      more->push_back(x);
      rec.ndeps = static_cast<std::uint32_t>(more->size());
    }
  }
  rec.dep = more ? static_cast<std::uint32_t>(d.dep_lists.size() - 1) : first;
  if (!m.message.empty()) {
    rec.message = static_cast<std::uint32_t>(d.messages.size());
    d.messages.push_back(std::string(m.message));
  }
  d.file_change(rec);
  return zarn::ok();
}

// Files a chain of changes from i on (see ChainMeta) the way file_with_facts files each, when
// the facts give every one of them the same op count and that count makes each change's ops
// follow the previous one's; false (nothing filed) otherwise.
zarn::Result<bool> file_chain_with_facts(DocState& d, OwnedRanges& ranges, const LoadFacts& facts,
                                         std::size_t i, const ChainMeta& c) {
  if (c.count > facts.op_counts.size() || i > facts.op_counts.size() - c.count) return misfit();
  const std::uint32_t n = facts.op_counts[i];
  if (n == 0 || c.max_op_step != static_cast<std::int64_t>(n) || c.count >= 0x7fffffffu)
    return false;
  const auto* counts = facts.op_counts.data() + i;
  for (std::uint64_t j = 1; j < c.count; ++j)
    if (counts[j] != n) return false;
  const ChangeMeta& m = c.first;
  ChangeRec rec;
  rec.actor = m.actor;
  rec.op_count = n;
  if (rec.op_count >= m.max_op + 1) return misfit();
  rec.start_op = m.max_op + 1 - rec.op_count;
  if (m.seq != ranges.changes_of(m.actor) + 1) return misfit();
  rec.seq = static_cast<std::uint32_t>(m.seq);
  // read_changes checked the last change's max op does not overflow.
  if (!ranges.add(m.actor, rec.start_op, rec.start_op + c.count * n, c.count)) return misfit();
  rec.time = m.time;
  {
    const ChangeRec dep = d.changes[c.dep];
    if (rec.start_op < dep.start_op + dep.op_count) return misfit();
  }
  rec.dep = static_cast<std::uint32_t>(c.dep);
  rec.ndeps = 1;
  if (!m.message.empty()) {
    rec.message = static_cast<std::uint32_t>(d.messages.size());
    d.messages.push_back(std::string(m.message));
  }
  d.file_chain(rec, static_cast<std::uint32_t>(c.count), c.time_step);
  return true;
}

// Builds the state straight from the ops in document order, for a chunk whose changes an
// earlier verified load (or the save that wrote it) already rebuilt and hashed: `facts` carries
// what that proved. Hashes other than the heads' are rebuilt when someone asks for them. Rows
// are taken one key or one element at a time, so the ops are never all held at once. The
// changes are filed already (file_with_facts).
zarn::Result<void> build_in_document_order(DocState& d, PipedRows& reader, OwnedRanges& ranges,
                                           const std::vector<ChangeHash>& heads,
                                           const std::vector<std::uint64_t>& head_index,
                                           const LoadFacts& facts) {
  if (facts.op_counts.size() != d.changes.size() || facts.head_changes.size() != heads.size())
    return misfit();
  if (!head_index.empty() &&
      !std::equal(head_index.begin(), head_index.end(), facts.head_changes.begin()))
    return misfit();
  ranges.index();
  const auto own = [&](OpId id, std::uint64_t n) { return ranges.own(id, n); };
  {
    std::vector<std::uint32_t> mine = d.heads;
    std::vector<std::uint32_t> theirs = facts.head_changes;
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    if (mine != theirs) return misfit();
    for (std::size_t i = 0; i < heads.size(); ++i) d.set_hash(facts.head_changes[i], heads[i]);
  }

  const auto named_by = [&](const Row& r, OpId id) {
    const OpId* s = reader.succs(r);
    return std::find(s, s + r.succ_n, id) != s + r.succ_n;
  };

  // An object is made while its parent's rows are read and sought when its own begin, later,
  // since objects come in id order and a parent's id is less than its children's. So each is
  // filed once its parent's rows are done, and its index slot, fetched as it is made, has
  // arrived by then: filed one by one, a chat document's hundreds of thousands of objects wait
  // for memory one at a time.
  struct Makes {
    DocState& d;
    std::uint32_t parent = ObjectIndex::kNone;  // the object whose rows are being read
    std::vector<std::pair<OpId, ObjType>> pending;
    void add(OpId id, ObjType type) {
      d.object_index.prefetch(id);
      pending.emplace_back(id, type);
    }
    void file() {
      for (const auto& [id, type] : pending) d.create_object(id, type, parent);
      pending.clear();
    }
  } makes{d, ObjectIndex::kNone, {}};

  std::vector<Row> rows;   // one key's ops, or one element's
  std::vector<OpId> dels;  // successors that are not rows: deletes, rebuilt here
  Row next;
  CRDT_READ(more, reader.next(next));
  Object* o = nullptr;  // the object of the rows, looked up once per object
  OpId o_id;
  while (more) {
    rows.clear();
    rows.push_back(next);
    const Row first = next;  // not a reference: rows grows
    for (;;) {
      CRDT_READ(again, reader.next(next));
      more = again;
      if (!more) break;
      const bool same = first.is_map ? next.is_map && next.obj == first.obj && next.key == first.key
                                     : !next.insert && !next.is_map && next.obj == first.obj &&
                                           next.elem == first.last();
      if (!same) break;
      rows.push_back(next);
    }
    if (more && next.obj != first.obj) d.object_index.prefetch(next.obj);
    const std::size_t end = rows.size();
    if (!o || o_id != first.obj) {
      makes.file();
      makes.parent = d.object_index.find(first.obj);
      o = makes.parent == ObjectIndex::kNone ? nullptr : &d.objects[makes.parent];
      o_id = first.obj;
    }
    if (!o) return err("op on an object the chunk never made");
    if (first.is_map) {
      if (o->type != ObjType::Map) return err("map op on a sequence");
      if (o->keys.size() == 0) o->keys.adopt(reader.room(first));
      auto& ops = o->keys[first.key];
      ops.reserve(ops.size() + end);
      dels.clear();
      for (std::size_t j = 0; j < end; ++j) {
        const OpId* s = reader.succs(rows[j]);
        for (std::uint32_t q = 0; q < rows[j].succ_n; ++q) {
          bool is_row = false;
          for (std::size_t k = 0; k < end && !is_row; ++k) is_row = rows[k].id == s[q];
          if (!is_row && std::find(dels.begin(), dels.end(), s[q]) == dels.end())
            dels.push_back(s[q]);
        }
      }
      for (std::size_t j = 0; j < end; ++j)
        if (!own(rows[j].id, 1)) return misfit();
      for (OpId x : dels)
        if (!own(x, 1)) return misfit();
      const std::size_t from = ops.size();
      for (std::size_t j = 0; j < end; ++j) {
        const Row& row = rows[j];
        MapOp m;
        m.id = row.id;
        m.action = row.action == kAmIncrement ? Action::MapInc : Action::MapPut;
        for (std::size_t k = 0; k < end; ++k)
          if (named_by(rows[k], row.id)) m.pred.push_back(rows[k].id);
        CRDT_READ(p, payload_of(reader, row));
        m.payload = std::move(p);
        ops.push_back(std::move(m));
      }
      for (OpId x : dels) {
        MapOp m;
        m.id = x;
        m.action = Action::MapDel;
        for (std::size_t k = 0; k < end; ++k)
          if (named_by(rows[k], x)) m.pred.push_back(rows[k].id);
        ops.push_back(std::move(m));
      }
      // Visibility and counter totals follow from the preds, as applying the ops would give.
      // (A key's ops are consecutive rows; a chunk naming one key twice in one object is
      // refused by the full check too, as its rebuilt changes differ.)
      for (std::size_t j = from; j < ops.size(); ++j)
        ops[j].visible = ops[j].action == Action::MapPut;
      for (std::size_t a = from; a < ops.size(); ++a)
        for (OpId p : ops[a].pred)
          for (std::size_t t = from; t < ops.size(); ++t) {
            MapOp& target = ops[t];
            if (target.id != p || target.action != Action::MapPut) continue;
            if (ops[a].action == Action::MapInc) {
              if (std::holds_alternative<Counter>(target.payload.scalar) && !target.payload.make)
                target.inc_total = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(target.inc_total) +
                    static_cast<std::uint64_t>(std::get<std::int64_t>(ops[a].payload.scalar)));
            } else {
              target.visible = false;
            }
          }
      for (std::size_t j = from; j < ops.size(); ++j)
        if (ops[j].payload.make) makes.add(ops[j].id, *ops[j].payload.make);
      if (more) reader.release(next);
      continue;
    }
    if (o->type == ObjType::Map) return err("sequence op on a map");
    const bool text = o->type == ObjType::Text;
    // One element: its insert, then the ops that set it (keyed by the element).
    const Row& ins = first;
    if (!ins.insert) return err("element op before its insert");
    Run run;
    run.start = ins.id;
    run.origin = ins.elem;
    if (ins.text_len > 0) {
      // Characters, none deleted or each deleted once by a plain delete.
      if (end != 1 || !text || !own(ins.id, ins.text_len)) return misfit();
      run.len = ins.text_len;
      if (!ins.deleted_run && o->seq->total() == 0 && reader.freeze_into(*o->seq, ins)) {
        if (more) reader.release(next);
        continue;
      }
      reader.chars_into(ins, run.chars);
      if (ins.deleted_run) {
        const OpId* s = reader.succs(ins);
        // Deletes of neighbouring characters mostly have neighbouring ids (a backspaced run
        // counts down, a run deleted forwards counts up): each such stretch is one range.
        for (std::uint32_t k = 0; k < ins.text_len;) {
          std::uint32_t n = 1;
          const OpId a = s[k];
          const auto step = [&](std::int64_t d) {
            while (k + n < ins.text_len && s[k + n].actor == a.actor &&
                   s[k + n].counter == a.counter + static_cast<std::uint64_t>(d * n))
              ++n;
          };
          step(1);
          if (n == 1) step(-1);
          const bool down = n > 1 && s[k + 1].counter < a.counter;
          if (!own(down ? OpId{a.counter - (n - 1), a.actor} : a, n)) return misfit();
          k += n;
        }
        run.deleted = true;
        run.dels.assign(s, s + ins.text_len);
      }
      o->seq->append(std::move(run));
      if (more) reader.release(next);
      continue;
    }
    run.len = 1;
    if (ins.action == kAmMark) {
      if (end != 1) return err("op on a mark");
      if (!own(ins.id, 1)) return misfit();
      run.deleted = true;
      run.dels.push_back(OpId{});
      if (text)
        run.chars.push_back(kMarkChar);
      else
        run.values.emplace_back();
      CRDT_READ(v, value_of(reader, ins));
      d.marks[ins.id] = MarkOp{ins.mark_begin, ins.expand, std::string(ins.key), std::move(v)};
      o->seq->append(std::move(run));
      if (more) reader.release(next);
      continue;
    }
    CRDT_READ(value, payload_of(reader, ins));
    if (text) {
      const auto* str = std::get_if<std::string>(&value.scalar);
      auto u = str ? utf8_decode(*str) : zarn::Result<std::u32string>(err("not a character"));
      if (value.make || !u || u->size() != 1)
        return err("text holds something other than characters");
      run.chars = std::move(*u);
    } else {
      if (value.make) makes.add(ins.id, *value.make);
      run.values.push_back(std::move(value));
    }
    dels.clear();
    for (std::size_t j = 0; j < end; ++j) {
      const OpId* s = reader.succs(rows[j]);
      for (std::uint32_t q = 0; q < rows[j].succ_n; ++q) {
        bool is_row = false;
        for (std::size_t k = 1; k < end && !is_row; ++k) is_row = rows[k].id == s[q];
        if (!is_row && std::find(dels.begin(), dels.end(), s[q]) == dels.end())
          dels.push_back(s[q]);
      }
    }
    for (std::size_t j = 0; j < end; ++j)
      if (!own(rows[j].id, 1)) return misfit();
    for (OpId x : dels)
      if (!own(x, 1)) return misfit();
    if (end == 1 && ins.succ_n == 0) {
      o->seq->append(std::move(run));
    } else if (end == 1 && ins.succ_n == 1 && dels.size() == 1) {
      // Deleted once, by a plain delete of the inserted value.
      run.deleted = true;
      run.dels.push_back(dels[0]);
      o->seq->append(std::move(run));
    } else {
      ElemExtra ex;
      ex.insert_visible = ins.succ_n == 0;
      bool visible = ex.insert_visible;
      for (std::size_t j = 1; j < end; ++j) {
        const Row& row = rows[j];
        if (text || row.action == kAmIncrement)
          return err("set on a text or an increment in a list");
        ElemOp e;
        e.id = row.id;
        e.action = Action::SeqSet;
        for (std::size_t k = 0; k < end; ++k)
          if (named_by(rows[k], row.id)) e.pred.push_back(rows[k].id);
        CRDT_READ(p, payload_of(reader, row));
        e.payload = std::move(p);
        e.visible = row.succ_n == 0;
        visible = visible || e.visible;
        if (e.payload.make) makes.add(e.id, *e.payload.make);
        ex.ops.push_back(std::move(e));
      }
      for (OpId x : dels) {
        ElemOp e;
        e.id = x;
        e.action = Action::SeqDel;
        for (std::size_t k = 0; k < end; ++k)
          if (named_by(rows[k], x)) e.pred.push_back(rows[k].id);
        ex.ops.push_back(std::move(e));
      }
      run.deleted = !visible;
      if (run.deleted) run.dels.push_back(OpId{});
      o->extras.emplace(ins.id, std::move(ex));
      o->seq->append(std::move(run));
    }
    if (more) reader.release(next);
  }
  makes.file();
  if (!ranges.all_filled()) return misfit();
  return zarn::ok();
}

}  // namespace

RowPipe& row_pipe() {
  static RowPipe pipe;
  return pipe;
}

zarn::Result<void> decode_document(const AmChunk& chunk, DocState& d, const LoadFacts* facts) {
  if (chunk.type != AmChunkType::Document) return err("not a document chunk");
  // Facts hold for one exact chunk, checksum included (their save wrote a right one), so the
  // digest covers what the checksum would prove. It is taken while the columns inflate, and
  // checked before anything is built.
  std::function<zarn::Result<void>()> facts_fit;
  if (facts) {
    facts_fit = [&]() -> zarn::Result<void> {
      if (facts->digest != chunk_digest(chunk.whole)) return err("load facts are for other bytes");
      return zarn::ok();
    };
  } else {
    ChangeHash h = chunk_hash(chunk.type, chunk.data);
    if (!std::equal(chunk.checksum.begin(), chunk.checksum.end(), h.bytes.begin()))
      return err("checksum does not match its content");
  }
  Reader r(chunk.data);
  CRDT_READ(nactors, r.count(17));
  std::vector<ActorId> actors;
  for (std::uint64_t i = 0; i < nactors; ++i) {
    CRDT_READ(len, r.uleb());
    if (len != 16) return err("actor ids other than 16 bytes are not supported");
    CRDT_READ(a, r.take(16));
    ActorId id;
    std::copy(a.begin(), a.end(), id.bytes.begin());
    actors.push_back(id);
  }
  CRDT_READ(nheads, r.count(32));
  std::vector<ChangeHash> heads;
  for (std::uint64_t i = 0; i < nheads; ++i) {
    CRDT_READ(h, r.take(32));
    ChangeHash x;
    std::copy(h.begin(), h.end(), x.bytes.begin());
    heads.push_back(x);
  }
  CRDT_READ(ch_table, read_column_table(r));
  CRDT_READ(op_table, read_column_table(r));
  ColumnStorage storage;
  CRDT_READ(ch_cols, take_columns(r, ch_table, true, storage));
  CRDT_READ(op_cols, take_columns(r, op_table, true, storage, facts_fit));
  // The index of each head's change, when the writer gave them. Every change is still rebuilt
  // and the heads checked against it: a checksum is no proof that a writer's heads match its
  // changes, and heads that do not would make every peer disagree about this document.
  std::vector<std::uint64_t> head_index;
  if (!r.done()) {
    for (std::size_t i = 0; i < heads.size(); ++i) {
      CRDT_READ(x, r.uleb());
      head_index.push_back(x);
    }
    if (!r.done()) return err("trailing bytes");
  }

  d.create_object(OpId{}, ObjType::Map);
  for (const ActorId& a : actors) {
    if (d.actor_index.count(a)) return err("an actor is listed twice");
    d.intern_actor(a);
  }
  // Changes.
  if (facts) {
    // Straight into their records: nothing per change is held besides.
    d.changes.reserve(facts->op_counts.size());
    OwnedRanges ranges(actors.size());
    {
      // Each actor's lists sized once, from its changes in the actor column (a run at a time):
      // a long history would otherwise copy them at every doubling.
      std::vector<std::uint64_t> per_actor(actors.size(), 0);
      RleCol<UlebValue> col(column(ch_cols, kChActor));
      std::uint64_t total = 0;
      while (!col.done() && total < facts->op_counts.size()) {
        std::uint64_t a = 0;
        bool null = true;
        std::uint64_t n = col.repeats(&a, &null);
        if (n == ~std::uint64_t{0}) break;
        if (n > 0) {
          col.skip(n);
        } else if (col.next(&a, &null)) {
          n = 1;
        } else {
          break;
        }
        n = std::min<std::uint64_t>(n, facts->op_counts.size() - total);
        total += n;
        if (!null && a < per_actor.size()) per_actor[a] += n;
      }
      for (std::uint32_t a = 0; a < per_actor.size(); ++a) {
        ranges.reserve(a, static_cast<std::size_t>(per_actor[a]));
      }
    }
    RowReader rows(op_cols, actors.size(),
                   std::max<std::uint64_t>(std::uint64_t{1} << 22, chunk.data.size() * 64));
    // At most one object per byte of chunk is sized ahead; a count beyond that is malformed
    // or grows the usual way.
    const std::uint64_t objects =
        std::min<std::uint64_t>(count_makes(column(op_cols, kAction)) + 1, chunk.data.size());
    // Rows are read, and the object store sized, while the changes are filed here; on a
    // small chunk a thread costs more than it saves.
    PipedRows reader(rows, chunk.data.size() >= row_pipe().from_bytes.load(), [&d, objects] {
      d.objects.reserve(static_cast<std::size_t>(objects));
      d.object_index.reserve(static_cast<std::size_t>(objects));
    });
    InflatedBytes* values = nullptr;
    for (InflatedBytes& b : storage)
      if (b.data.get() == column(op_cols, kValRaw).data()) values = &b;
    if (values) reader.set_owned(values->data.get());
    ZARN_TRY(read_changes(
        ch_cols, actors.size(), chunk.data.size(),
        [&](std::size_t i, const ChangeMeta& m, const std::uint64_t* deps) {
          return file_with_facts(d, ranges, *facts, i, m, deps);
        },
        [&](std::size_t i, const ChainMeta& c) {
          return file_chain_with_facts(d, ranges, *facts, i, c);
        }));
    reader.wait_ready();
    ZARN_TRY(build_in_document_order(d, reader, ranges, heads, head_index, *facts));
    if (reader.froze()) d.retained.push_back(std::move(values->data));
    return zarn::ok();
  }
  std::vector<ChangeMeta> metas;
  std::vector<std::uint64_t> dep_pool;
  ZARN_TRY(read_changes(
      ch_cols, actors.size(), chunk.data.size(),
      [&](std::size_t, ChangeMeta m, const std::uint64_t* deps) {
        m.deps_at = dep_pool.size();
        dep_pool.insert(dep_pool.end(), deps, deps + m.deps_n);
        metas.push_back(m);
        return zarn::Result<void>(zarn::ok());
      },
      kNoChains));

  // Ops.
  RowReader reader(op_cols, actors.size(),
                   std::max<std::uint64_t>(std::uint64_t{1} << 22, chunk.data.size() * 64));

  std::vector<Row> rows;
  for (;;) {
    Row row;
    CRDT_READ(more, reader.next(row));
    if (!more) break;
    rows.push_back(row);
  }
  d.objects.reserve(rows.size() / 4 + 1);

  // Every op with its preds (the ops naming it as a successor); successors that are not ops
  // are deletes, rebuilt here.
  if (rows.size() >= 0xffffffffu) return err("too many ops");
  IdIndex by_id(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!by_id.emplace(rows[i].id, static_cast<std::uint32_t>(i)).second)
      return err("two ops share an id");
  std::vector<Op> all;
  all.reserve(rows.size());
  std::vector<std::uint32_t> op_actor;
  op_actor.reserve(rows.size());
  IdIndex deletes(rows.size() / 4);
  std::vector<std::vector<OpId>> preds(rows.size());
  for (const Row& row : rows) {
    const OpId* succ = reader.succs(row);
    for (std::uint32_t k = 0; k < row.succ_n; ++k) {
      // Each character of a deleted run has one successor.
      const OpId named = row.deleted_run ? row.id_at(k) : row.id;
      if (const std::uint32_t* at = by_id.find(succ[k])) {
        preds[*at].push_back(named);
        continue;
      }
      auto [dit, fresh] = deletes.emplace(succ[k], static_cast<std::uint32_t>(all.size()));
      if (fresh) {
        Op del;
        del.counter = succ[k].counter;
        del.obj = row.obj;
        if (row.is_map) {
          del.action = Action::MapDel;
          del.key = std::string(row.key);
        } else {
          del.action = Action::SeqDel;
          del.elem = row.insert ? named : row.elem;
        }
        del.payload.scalar = Null{};
        all.push_back(std::move(del));
        op_actor.push_back(succ[k].actor);
      }
      all[*dit].pred.push_back(named);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    Op op;
    op.counter = row.id.counter;
    op.obj = row.obj;
    op.pred = std::move(preds[i]);
    if (row.text_len > 0) {
      op.action = Action::TextInsert;
      op.elem = row.elem;
      reader.chars_into(row, op.text);
      all.push_back(std::move(op));
      op_actor.push_back(row.id.actor);
      continue;
    }
    if (row.action == kAmMark) {
      op.action = row.mark_begin ? Action::MarkBegin : Action::MarkEnd;
      op.elem = row.elem;
      op.key = std::string(row.key);
      op.expand = row.expand;
      CRDT_READ(v, value_of(reader, row));
      op.payload.scalar = std::move(v);
      all.push_back(std::move(op));
      op_actor.push_back(row.id.actor);
      continue;
    }
    if (row.is_map) {
      op.key = std::string(row.key);
      op.action = row.action == kAmIncrement ? Action::MapInc : Action::MapPut;
    } else {
      op.elem = row.elem;
      if (row.action == kAmIncrement) return err("increments in lists are not supported");
      op.action = row.insert ? Action::SeqInsert : Action::SeqSet;
    }
    CRDT_READ(p, payload_of(reader, row));
    op.payload = std::move(p);
    all.push_back(std::move(op));
    op_actor.push_back(row.id.actor);
  }
  rows.clear();
  rows.shrink_to_fit();
  reader.release_all();
  // Group the ops by change: per actor, a change owns the counters after the previous one's
  // max op up to its own.
  std::vector<std::vector<std::size_t>> by_actor(actors.size());
  for (std::size_t i = 0; i < all.size(); ++i) by_actor[op_actor[i]].push_back(i);
  for (auto& list : by_actor)
    std::sort(list.begin(), list.end(),
              [&](std::size_t a, std::size_t b) { return all[a].counter < all[b].counter; });
  std::vector<std::size_t> cursor(actors.size(), 0);
  std::vector<std::uint64_t> last_max(actors.size(), 0);
  std::vector<std::uint64_t> next_seq(actors.size(), 1);
  for (const ChangeMeta& m : metas) {
    if (m.seq != next_seq[m.actor]++) return err("change sequence numbers out of order");
    if (m.max_op < last_max[m.actor]) return err("change op ranges out of order");
    auto& list = by_actor[m.actor];
    std::size_t& k = cursor[m.actor];
    std::vector<Op> ops;
    // Sized once: ops are large, and a change of one op per character holds very many.
    ops.reserve(static_cast<std::size_t>(
        std::partition_point(list.begin() + static_cast<std::ptrdiff_t>(k), list.end(),
                             [&](std::size_t x) { return all[x].counter <= m.max_op; }) -
        (list.begin() + static_cast<std::ptrdiff_t>(k))));
    std::uint64_t width = 0;
    while (k < list.size() && all[list[k]].counter <= m.max_op) {
      Op& next = all[list[k]];
      if (next.action == Action::TextInsert && next.counter + next.text.size() - 1 > m.max_op) {
        // A run that the next change continues: this change takes its start.
        const std::size_t n = m.max_op + 1 - next.counter;
        Op head = next;
        head.text.resize(n);
        next.text.erase(0, n);
        next.counter += n;
        next.elem = OpId{next.counter - 1, m.actor};
        width += n;
        ops.push_back(std::move(head));
        break;
      }
      width += next.width();
      ops.push_back(std::move(next));
      ++k;
    }
    for (std::size_t j = 1; j < ops.size(); ++j)
      if (ops[j].counter != ops[j - 1].counter + ops[j - 1].width())
        return err("a change's ops are not contiguous");
    last_max[m.actor] = m.max_op;
    ChangeDraft rec;
    rec.actor = m.actor;
    rec.seq = m.seq;
    rec.op_count = width;
    if (width > m.max_op) return err("a change starts at op 0");
    rec.start_op = m.max_op + 1 - width;
    if (rec.start_op == 0) return err("a change starts at op 0");
    if (!ops.empty() && ops.front().counter != rec.start_op)
      return err("a change's ops are out of range");
    rec.time = m.time;
    rec.message = std::string(m.message);
    for (std::size_t q = 0; q < m.deps_n; ++q) {
      const std::uint64_t x = dep_pool[m.deps_at + q];
      const ChangeRec& dep = d.changes[x];
      if (rec.start_op < dep.start_op + dep.op_count)
        return err("change ops do not follow its deps");
      if (std::find(rec.deps.begin(), rec.deps.end(), x) == rec.deps.end())
        rec.deps.push_back(static_cast<std::uint32_t>(x));
    }
    for (const Op& op : ops)
      for (OpId p : op.pred)
        if (p.counter >= op.counter) return err("an op replaces a later op");
    encode_change(d, rec, ops);
    ZARN_TRY(apply_change_ops(d, ops, m.actor));
    d.add_change(std::move(rec));
  }
  for (std::size_t a = 0; a < by_actor.size(); ++a)
    if (cursor[a] != by_actor[a].size()) return err("ops outside every change");

  std::vector<ChangeHash> ours;
  for (std::uint32_t h : d.heads) ours.push_back(d.hash_of(h));
  std::sort(ours.begin(), ours.end());
  std::sort(heads.begin(), heads.end());
  if (ours != heads) return err("the changes rebuilt from it do not match its heads");
  return zarn::ok();
}

}  // namespace crdt::detail
