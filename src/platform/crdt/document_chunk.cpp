// Automerge document chunks: every op in document order (objects by id, map ops by key then
// id, list and text ops in element order) with the ops that succeed it instead of the ops it
// replaces, deletes folded into those successor lists, and each change's metadata. A reader
// rebuilds every change from this and must arrive at the stored heads.
#include <sodium.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"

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
constexpr std::uint32_t kChExtraRaw = col_spec(5, ColType::ValRaw);

// Columns at least this long are deflated, as Automerge does.
constexpr std::size_t kDeflateMin = 256;

zarn::Error err(std::string m) {
  return zarn::make_error("document chunk: " + std::move(m));
}

ChangeHash chunk_digest(ByteView whole) {
  ChangeHash h;
  crypto_hash_sha256(h.bytes.data(), whole.data(), whole.size());
  return h;
}

struct OpIdKey {
  std::size_t operator()(OpId id) const { return OpIdHash()(id); }
};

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
  auto row = [&](OpId obj, const std::string* key, OpId elem, OpId id, bool ins, std::uint8_t act,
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
      c.key_str.append(*key);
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
  for (const auto& [id, o] : d.objects) objects.emplace_back(id, o.get());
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
          row(obj, &key, {}, m->id, false, act, encode_value(value_of(m->payload), c.raw), succ);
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
    if (ch.message.empty())
      ch_msg.append_null();
    else
      ch_msg.append(ch.message);
    ch_deps_n.append(ch.deps.size());
    for (std::uint32_t x : ch.deps) ch_deps.append(x);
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
  std::sort(head_idx.begin(), head_idx.end(), [&](std::uint32_t a, std::uint32_t b) {
    return d.changes[a].hash < d.changes[b].hash;
  });
  w.uleb(head_idx.size());
  for (std::uint32_t h : head_idx) w.raw(d.changes[h].hash.bytes.data(), 32);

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

struct Row {
  OpId obj;
  std::string key;  // map ops
  bool is_map = false;
  OpId elem;  // list ops: the element (inserts: the one inserted after)
  OpId id;
  bool insert = false;
  bool expand = false;      // marks
  bool mark_begin = false;  // marks: the start, named in `key`
  std::uint8_t action = 0;
  Scalar value;
  std::vector<OpId> succ;
  // A run of characters inserted one after another into a text, none of them deleted: kept as
  // one row, since a document holds one op per character.
  std::u32string text;
};

struct ChangeMeta {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  std::string message;
  std::vector<std::uint64_t> deps;
};

// Builds the state straight from the ops in document order, for a chunk whose changes an
// earlier verified load (or the save that wrote it) already rebuilt and hashed: `facts` carries
// what that proved. Hashes other than the heads' are rebuilt when someone asks for them.
zarn::Result<void> build_in_document_order(DocState& d, std::deque<Row>& rows,
                                           const std::vector<ChangeMeta>& metas,
                                           const std::vector<ChangeHash>& heads,
                                           const std::vector<std::uint64_t>& head_index,
                                           const LoadFacts& facts) {
  const auto misfit = [] { return err("load facts do not fit the chunk"); };
  if (facts.op_counts.size() != metas.size() || facts.head_changes.size() != heads.size())
    return misfit();
  if (!head_index.empty() &&
      !std::equal(head_index.begin(), head_index.end(), facts.head_changes.begin()))
    return misfit();
  const auto end_op = [&](std::uint32_t change) {
    return d.changes[change].start_op + d.changes[change].op_count;
  };
  d.changes.reserve(metas.size());
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const ChangeMeta& m = metas[i];
    ChangeRec rec;
    rec.actor = m.actor;
    rec.seq = m.seq;
    rec.op_count = facts.op_counts[i];
    if (rec.op_count >= m.max_op + 1) return misfit();
    rec.start_op = m.max_op + 1 - rec.op_count;
    const auto& mine = d.actor_changes[m.actor];
    if (rec.seq != mine.size() + 1) return misfit();
    // Counter ranges rise along an actor's changes and follow the deps', as in the full check.
    if (!mine.empty() && rec.start_op < end_op(mine.back())) return misfit();
    rec.time = m.time;
    rec.message = m.message;
    rec.deps.reserve(m.deps.size());
    for (std::uint64_t x : m.deps) {
      if (rec.start_op < end_op(static_cast<std::uint32_t>(x))) return misfit();
      if (std::find(rec.deps.begin(), rec.deps.end(), x) == rec.deps.end())
        rec.deps.push_back(static_cast<std::uint32_t>(x));
    }
    d.add_change(std::move(rec));
  }

  // The op counts must be the changes' own: every op falls in its change's counter range, and
  // each range is filled exactly, so facts with wrong counts are refused instead of giving
  // changes other ops (and hashes) than they have. Ops mostly come in counter order, so the
  // range found last (or the next one) usually holds the next op.
  std::vector<std::uint64_t> filled(metas.size(), 0);
  std::uint32_t hint_actor = 0;
  std::size_t hint_pos = 0;
  const auto own = [&](OpId id, std::uint64_t n) {
    if (id.actor >= d.actor_changes.size()) return false;
    const auto& list = d.actor_changes[id.actor];
    const auto holds = [&](std::size_t pos, std::uint64_t at) {
      return pos < list.size() && d.changes[list[pos]].start_op <= at && at < end_op(list[pos]);
    };
    for (std::uint64_t at = id.counter; n > 0;) {
      std::size_t pos;
      if (hint_actor == id.actor && holds(hint_pos, at)) {
        pos = hint_pos;
      } else if (hint_actor == id.actor && holds(hint_pos + 1, at)) {
        pos = hint_pos + 1;
      } else {
        pos = static_cast<std::size_t>(
            std::partition_point(list.begin(), list.end(),
                                 [&](std::uint32_t c) { return end_op(c) <= at; }) -
            list.begin());
        if (!holds(pos, at)) return false;
      }
      hint_actor = id.actor;
      hint_pos = pos;
      const std::uint64_t take = std::min<std::uint64_t>(n, end_op(list[pos]) - at);
      filled[list[pos]] += take;
      at += take;
      n -= take;
    }
    return true;
  };

  {
    std::vector<std::uint32_t> mine = d.heads;
    std::vector<std::uint32_t> theirs = facts.head_changes;
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    if (mine != theirs) return misfit();
    for (std::size_t i = 0; i < heads.size(); ++i) {
      ChangeRec& c = d.changes[facts.head_changes[i]];
      c.hash = heads[i];
      c.hash_known = true;
    }
  }

  auto payload_of = [](Row& row) -> Payload {
    Payload p;
    if (row.action == kAmMakeMap || row.action == kAmMakeTable)
      p.make = ObjType::Map, p.table = row.action == kAmMakeTable;
    else if (row.action == kAmMakeList)
      p.make = ObjType::List;
    else if (row.action == kAmMakeText)
      p.make = ObjType::Text;
    else if (row.action == kAmIncrement)
      p.scalar = std::holds_alternative<std::uint64_t>(row.value)
                     ? Scalar(static_cast<std::int64_t>(std::get<std::uint64_t>(row.value)))
                     : row.value;
    else
      p.scalar = std::move(row.value);
    return p;
  };
  auto named_by = [](const Row& r, OpId id) {
    return std::find(r.succ.begin(), r.succ.end(), id) != r.succ.end();
  };

  std::vector<OpId> dels;  // successors that are not rows: deletes, rebuilt here
  std::size_t i = 0;
  while (i < rows.size()) {
    const OpId obj = rows[i].obj;
    Object* o = d.object(obj);
    if (!o) return err("op on an object the chunk never made");
    if (rows[i].is_map) {
      if (o->type != ObjType::Map) return err("map op on a sequence");
      // One key: its ops are consecutive rows.
      std::size_t end = i + 1;
      while (end < rows.size() && rows[end].is_map && rows[end].obj == obj &&
             rows[end].key == rows[i].key)
        ++end;
      auto& ops = o->keys[rows[i].key];
      ops.reserve(end - i);
      dels.clear();
      for (std::size_t j = i; j < end; ++j)
        for (OpId s : rows[j].succ) {
          bool is_row = false;
          for (std::size_t k = i; k < end && !is_row; ++k) is_row = rows[k].id == s;
          if (!is_row && std::find(dels.begin(), dels.end(), s) == dels.end()) dels.push_back(s);
        }
      for (std::size_t j = i; j < end; ++j)
        if (!own(rows[j].id, 1)) return misfit();
      for (OpId x : dels)
        if (!own(x, 1)) return misfit();
      for (std::size_t j = i; j < end; ++j) {
        Row& row = rows[j];
        MapOp m;
        m.id = row.id;
        m.action = row.action == kAmIncrement ? Action::MapInc : Action::MapPut;
        for (std::size_t k = i; k < end; ++k)
          if (named_by(rows[k], row.id)) m.pred.push_back(rows[k].id);
        m.payload = payload_of(row);
        ops.push_back(std::move(m));
      }
      for (OpId x : dels) {
        MapOp m;
        m.id = x;
        m.action = Action::MapDel;
        for (std::size_t k = i; k < end; ++k)
          if (named_by(rows[k], x)) m.pred.push_back(rows[k].id);
        ops.push_back(std::move(m));
      }
      // Visibility and counter totals follow from the preds, as applying the ops would give.
      for (MapOp& m : ops) m.visible = m.action == Action::MapPut;
      for (const MapOp& x : ops)
        for (OpId p : x.pred)
          for (MapOp& t : ops) {
            if (t.id != p || t.action != Action::MapPut) continue;
            if (x.action == Action::MapInc) {
              if (std::holds_alternative<Counter>(t.payload.scalar) && !t.payload.make)
                t.inc_total = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(t.inc_total) +
                    static_cast<std::uint64_t>(std::get<std::int64_t>(x.payload.scalar)));
            } else {
              t.visible = false;
            }
          }
      for (const MapOp& m : ops)
        if (m.payload.make) d.create_object(m.id, *m.payload.make);
      i = end;
      continue;
    }
    if (o->type == ObjType::Map) return err("sequence op on a map");
    const bool text = o->type == ObjType::Text;
    // One element: its insert, then the ops that set it (keyed by the element).
    Row& ins = rows[i];
    if (!ins.insert) return err("element op before its insert");
    std::size_t end = i + 1;
    while (end < rows.size() && !rows[end].insert && !rows[end].is_map && rows[end].obj == obj &&
           rows[end].elem == ins.id)
      ++end;
    Run run;
    run.start = ins.id;
    run.origin = ins.elem;
    if (!ins.text.empty()) {
      // A run of characters nothing deleted.
      if (end != i + 1 || !own(ins.id, ins.text.size())) return misfit();
      run.len = static_cast<std::uint32_t>(ins.text.size());
      run.chars = std::move(ins.text);
      o->seq->append(std::move(run));
      i = end;
      continue;
    }
    run.len = 1;
    if (ins.action == kAmMark) {
      if (end != i + 1) return err("op on a mark");
      if (!own(ins.id, 1)) return misfit();
      run.deleted = true;
      run.dels.push_back(OpId{});
      if (text)
        run.chars.push_back(kMarkChar);
      else
        run.values.emplace_back();
      d.marks[ins.id] =
          MarkOp{ins.mark_begin, ins.expand, std::move(ins.key), std::move(ins.value)};
      o->seq->append(std::move(run));
      i = end;
      continue;
    }
    Payload value = payload_of(ins);
    if (text) {
      const auto* str = std::get_if<std::string>(&value.scalar);
      auto u = str ? utf8_decode(*str) : zarn::Result<std::u32string>(err("not a character"));
      if (value.make || !u || u->size() != 1)
        return err("text holds something other than characters");
      run.chars = std::move(*u);
    } else {
      if (value.make) d.create_object(ins.id, *value.make);
      run.values.push_back(std::move(value));
    }
    dels.clear();
    for (std::size_t j = i; j < end; ++j)
      for (OpId s : rows[j].succ) {
        bool is_row = false;
        for (std::size_t k = i + 1; k < end && !is_row; ++k) is_row = rows[k].id == s;
        if (!is_row && std::find(dels.begin(), dels.end(), s) == dels.end()) dels.push_back(s);
      }
    for (std::size_t j = i; j < end; ++j)
      if (!own(rows[j].id, 1)) return misfit();
    for (OpId x : dels)
      if (!own(x, 1)) return misfit();
    if (end == i + 1 && ins.succ.empty()) {
      o->seq->append(std::move(run));
    } else if (end == i + 1 && ins.succ.size() == 1 && dels.size() == 1) {
      // Deleted once, by a plain delete of the inserted value.
      run.deleted = true;
      run.dels.push_back(dels[0]);
      o->seq->append(std::move(run));
    } else {
      ElemExtra ex;
      ex.insert_visible = ins.succ.empty();
      bool visible = ex.insert_visible;
      for (std::size_t j = i + 1; j < end; ++j) {
        Row& row = rows[j];
        if (text || row.action == kAmIncrement)
          return err("set on a text or an increment in a list");
        ElemOp e;
        e.id = row.id;
        e.action = Action::SeqSet;
        for (std::size_t k = i; k < end; ++k)
          if (named_by(rows[k], row.id)) e.pred.push_back(rows[k].id);
        e.payload = payload_of(row);
        e.visible = row.succ.empty();
        visible = visible || e.visible;
        if (e.payload.make) d.create_object(e.id, *e.payload.make);
        ex.ops.push_back(std::move(e));
      }
      for (OpId x : dels) {
        ElemOp e;
        e.id = x;
        e.action = Action::SeqDel;
        for (std::size_t k = i; k < end; ++k)
          if (named_by(rows[k], x)) e.pred.push_back(rows[k].id);
        ex.ops.push_back(std::move(e));
      }
      run.deleted = !visible;
      if (run.deleted) run.dels.push_back(OpId{});
      o->extras.emplace(ins.id, std::move(ex));
      o->seq->append(std::move(run));
    }
    i = end;
  }
  for (std::size_t c = 0; c < metas.size(); ++c)
    if (filled[c] != d.changes[c].op_count) return misfit();
  return zarn::ok();
}

}  // namespace

zarn::Result<void> decode_document(const AmChunk& chunk, DocState& d, const LoadFacts* facts) {
  if (chunk.type != AmChunkType::Document) return err("not a document chunk");
  {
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
  std::vector<Bytes> storage;
  CRDT_READ(ch_cols, take_columns(r, ch_table, true, storage));
  CRDT_READ(op_cols, take_columns(r, op_table, true, storage));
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
  auto actor_ref = [&](std::optional<std::uint64_t> a) -> zarn::Result<std::uint32_t> {
    if (!a || *a >= actors.size()) return err("actor reference out of range");
    return static_cast<std::uint32_t>(*a);
  };

  // Changes.
  std::vector<ChangeMeta> metas;
  {
    RleDecoder<std::uint64_t> actor(column(ch_cols, kChActor)), deps_n(column(ch_cols, kChDepsN)),
        extra(column(ch_cols, kChExtraMeta));
    DeltaDecoder seq(column(ch_cols, kChSeq)), max_op(column(ch_cols, kChMaxOp)),
        time(column(ch_cols, kChTime)), deps(column(ch_cols, kChDeps));
    RleDecoder<std::string> msg(column(ch_cols, kChMessage));
    Reader extra_raw(column(ch_cols, kChExtraRaw));
    const std::uint64_t cap = std::max<std::uint64_t>(1u << 20, chunk.data.size() * 8);
    while (!actor.done()) {
      if (metas.size() >= cap) return err("too many changes");
      ChangeMeta m;
      CRDT_READ(a, actor.next());
      CRDT_READ(ai, actor_ref(a));
      m.actor = ai;
      CRDT_READ(s, seq.next());
      CRDT_READ(mo, max_op.next());
      CRDT_READ(t, time.next());
      if (!s || *s <= 0 || !mo || *mo < 0 || !t) return err("change metadata is missing");
      m.seq = static_cast<std::uint64_t>(*s);
      m.max_op = static_cast<std::uint64_t>(*mo);
      m.time = *t;
      CRDT_READ(ms, msg.next());
      if (ms) m.message = std::move(*ms);
      CRDT_READ(dn, deps_n.next());
      const std::uint64_t ndeps = dn ? *dn : 0;
      if (ndeps > metas.size()) return err("a change has more deps than earlier changes");
      for (std::uint64_t k = 0; k < ndeps; ++k) {
        CRDT_READ(x, deps.next());
        if (!x || *x < 0 || static_cast<std::uint64_t>(*x) >= metas.size())
          return err("a change depends on a later or unknown change");
        m.deps.push_back(static_cast<std::uint64_t>(*x));
      }
      CRDT_READ(em, extra.next());
      if (em && (*em >> 4) > 0) return err("extra change data is not supported");
      metas.push_back(std::move(m));
    }
  }

  // Ops.
  // A deque: rows are large and their number unknown until the end.
  std::deque<Row> rows;
  {
    RleDecoder<std::uint64_t> obj_actor(column(op_cols, kObjActor)),
        obj_ctr(column(op_cols, kObjCtr)), key_actor(column(op_cols, kKeyActor)),
        id_actor(column(op_cols, kIdActor)), action(column(op_cols, kAction)),
        meta(column(op_cols, kValMeta)), succ_n(column(op_cols, kSuccGroup)),
        succ_actor(column(op_cols, kSuccActor));
    DeltaDecoder key_ctr(column(op_cols, kKeyCtr)), id_ctr(column(op_cols, kIdCtr)),
        succ_ctr(column(op_cols, kSuccCtr));
    RleDecoder<std::string> key_str(column(op_cols, kKeyStr)), mark(column(op_cols, kMarkName));
    BoolDecoder insert(column(op_cols, kInsert)), expand(column(op_cols, kExpand));
    Reader raw(column(op_cols, kValRaw));
    std::unordered_map<OpId, ObjType, OpIdKey> types;  // lists and texts made so far
    OpId text_obj;                                     // the text the last character went to
    bool have_text_obj = false;
    std::uint64_t budget = std::max<std::uint64_t>(std::uint64_t{1} << 22, chunk.data.size() * 64);
    auto id_of = [&](std::optional<std::uint64_t> a,
                     std::optional<std::int64_t> ctr) -> zarn::Result<OpId> {
      if (!ctr || *ctr <= 0 || *ctr > 0xffffffffll) return err("op counter out of range");
      CRDT_READ(ai, actor_ref(a));
      return OpId{static_cast<std::uint64_t>(*ctr), ai};
    };
    while (!action.done()) {
      // Characters typed one after another into a text: across such a stretch every column
      // repeats one value or counts up by one, so the stretch is taken a column run at a time.
      if (!rows.empty() && have_text_obj && !rows.back().text.empty() &&
          rows.back().obj == text_obj) {
        Row& prev = rows.back();
        const std::uint64_t next = prev.id.counter + prev.text.size();
        std::uint64_t k = budget;
        std::optional<std::uint64_t> u;
        std::optional<std::int64_t> delta;
        std::optional<std::string> str;
        std::int64_t last = 0;
        bool flag = false;
        auto fit = [&](std::uint64_t n, bool ok) { k = ok ? std::min(k, n) : 0; };
        fit(obj_actor.repeats(&u), u == prev.obj.actor);
        if (k) fit(obj_ctr.repeats(&u), u == prev.obj.counter);
        if (k) fit(key_actor.repeats(&u), u == prev.id.actor);
        if (k) {
          const std::uint64_t n = key_ctr.repeats(&delta, &last);
          fit(n, delta == 1 && static_cast<std::uint64_t>(last) + 2 == next);
        }
        if (k) fit(key_str.repeats(&str), !str);
        if (k) fit(id_actor.repeats(&u), u == prev.id.actor);
        if (k) {
          const std::uint64_t n = id_ctr.repeats(&delta, &last);
          fit(n, delta == 1 && static_cast<std::uint64_t>(last) + 1 == next);
        }
        if (k) fit(insert.repeats(&flag), flag);
        if (k) fit(action.repeats(&u), u == kAmPut);
        if (k) fit(meta.repeats(&u), u == ((1u << 4) | static_cast<std::uint64_t>(ValType::Str)));
        if (k) fit(succ_n.repeats(&u), !u || *u == 0);
        if (k) fit(expand.repeats(&flag), !flag);
        if (k) fit(mark.repeats(&str), !str);
        if (k >= 2 && k < budget && next + k - 1 <= 0xffffffffu) {
          Reader ahead = raw;
          auto bytes = ahead.take(k);
          if (bytes &&
              std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b < 0x80; })) {
            raw = ahead;
            obj_actor.skip(k);
            obj_ctr.skip(k);
            key_actor.skip(k);
            key_ctr.skip(k, 1);
            key_str.skip(k);
            id_actor.skip(k);
            id_ctr.skip(k, 1);
            insert.skip(k);
            action.skip(k);
            meta.skip(k);
            succ_n.skip(k);
            expand.skip(k);
            mark.skip(k);
            prev.text.append(bytes->begin(), bytes->end());
            budget -= k;
            continue;
          }
        }
      }
      if (budget-- == 0) return err("too many ops");
      Row row;
      CRDT_READ(oa, obj_actor.next());
      CRDT_READ(oc, obj_ctr.next());
      if (oc && *oc != 0) {
        if (*oc > 0xffffffffu) return err("object counter out of range");
        CRDT_READ(o, id_of(oa, static_cast<std::int64_t>(*oc)));
        row.obj = o;
      } else if (oa) {
        return err("object actor without a counter");
      }
      CRDT_READ(ka, key_actor.next());
      CRDT_READ(kc, key_ctr.next());
      CRDT_READ(ks, key_str.next());
      CRDT_READ(ia, id_actor.next());
      CRDT_READ(ic, id_ctr.next());
      CRDT_READ(id, id_of(ia, ic));
      row.id = id;
      CRDT_READ(ins, insert.next());
      row.insert = ins;
      CRDT_READ(act, action.next());
      if (!act || *act > kAmMark) return err("unknown op action");
      row.action = static_cast<std::uint8_t>(*act);
      CRDT_READ(m, meta.next());
      if (!m) return err("op without a value");
      CRDT_READ(sn, succ_n.next());
      const std::uint64_t n = sn ? *sn : 0;
      if (n > budget) return err("too many successors");
      budget -= n;
      for (std::uint64_t k = 0; k < n; ++k) {
        CRDT_READ(sa, succ_actor.next());
        CRDT_READ(sc, succ_ctr.next());
        CRDT_READ(s, id_of(sa, sc));
        row.succ.push_back(s);
      }
      CRDT_READ(ex, expand.next());
      CRDT_READ(mk, mark.next());
      if (row.action == kAmMark) {
        if (ks || !ins) return err("a mark that is not inserted into a sequence");
        if (!row.succ.empty()) return err("a mark with successors");
        row.expand = ex;
        row.mark_begin = mk.has_value();
        if (mk) row.key = std::move(*mk);
      } else if (ex || mk) {
        return err("mark fields on an op that is not a mark");
      }
      if (ks) {
        if (ka || kc || ins) return err("op has both a key and an element");
        row.is_map = true;
        row.key = std::move(*ks);
      } else {
        if (!kc) return err("op without a key");
        if (*kc == 0) {
          if (ka || !ins) return err("only an insert can name the head");
        } else {
          CRDT_READ(e, id_of(ka, kc));
          row.elem = e;
        }
      }
      if (row.action == kAmDelete) return err("a delete stored as an op");
      if (row.insert && row.action == kAmIncrement) return err("insert of an increment");
      if (row.action == kAmMakeMap || row.action == kAmMakeList || row.action == kAmMakeText ||
          row.action == kAmMakeTable)
        types[row.id] = row.action == kAmMakeText ? ObjType::Text : ObjType::List;
      // A character of a text that nothing deleted: read straight from the raw bytes and
      // folded into the run it continues (a document holds one op per character).
      const std::uint64_t vlen = *m >> 4;
      if (row.insert && row.action == kAmPut && row.succ.empty() &&
          (*m & 0xf) == static_cast<std::uint64_t>(ValType::Str) && vlen >= 1 && vlen <= 4) {
        if (!(have_text_obj && text_obj == row.obj)) {
          auto t = types.find(row.obj);
          have_text_obj = t != types.end() && t->second == ObjType::Text;
          text_obj = row.obj;
        }
        Reader ahead = raw;
        auto bytes = ahead.take(vlen);
        std::optional<char32_t> ch;
        if (have_text_obj && bytes) {
          if (vlen == 1 && (*bytes)[0] < 0x80) {
            ch = (*bytes)[0];
          } else {
            auto u = utf8_decode(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (u && u->size() == 1) ch = (*u)[0];
          }
        }
        if (ch) {
          raw = ahead;
          if (!rows.empty()) {
            Row& prev = rows.back();
            if (!prev.text.empty() && prev.obj == row.obj && prev.id.actor == row.id.actor &&
                prev.id.counter + prev.text.size() == row.id.counter &&
                row.elem == OpId{row.id.counter - 1, row.id.actor}) {
              prev.text.push_back(*ch);
              continue;
            }
          }
          row.text.assign(1, *ch);
          rows.push_back(std::move(row));
          continue;
        }
      }
      CRDT_READ(v, decode_value(*m, raw));
      row.value = std::move(v);
      rows.push_back(std::move(row));
    }
    if (!raw.done()) return err("value data left over");
    // Every object the chunk makes is known now: size the object tables once.
    d.objects.reserve(types.size() + 1);
    d.object_index.reserve(types.size() + 1);
  }
  if (facts) return build_in_document_order(d, rows, metas, heads, head_index, *facts);

  // Every op with its preds (the ops naming it as a successor); successors that are not ops
  // are deletes, rebuilt here.
  std::unordered_map<OpId, std::size_t, OpIdKey> by_id;
  by_id.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!by_id.emplace(rows[i].id, i).second) return err("two ops share an id");
  std::vector<Op> all;
  all.reserve(rows.size());
  std::unordered_map<OpId, std::size_t, OpIdKey> deletes;
  std::vector<std::vector<OpId>> preds(rows.size());
  for (const Row& row : rows) {
    for (OpId s : row.succ) {
      auto it = by_id.find(s);
      if (it != by_id.end()) {
        preds[it->second].push_back(row.id);
        continue;
      }
      auto [dit, fresh] = deletes.emplace(s, all.size());
      if (fresh) {
        Op del;
        del.counter = s.counter;
        del.obj = row.obj;
        if (row.is_map) {
          del.action = Action::MapDel;
          del.key = row.key;
        } else {
          del.action = Action::SeqDel;
          del.elem = row.insert ? row.id : row.elem;
        }
        del.payload.scalar = Null{};
        all.push_back(std::move(del));
      }
      all[dit->second].pred.push_back(row.id);
    }
  }
  std::vector<std::uint32_t> op_actor(all.size());
  for (const auto& [id, idx] : deletes) op_actor[idx] = id.actor;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    Op op;
    op.counter = row.id.counter;
    op.obj = row.obj;
    op.pred = std::move(preds[i]);
    if (!row.text.empty()) {
      op.action = Action::TextInsert;
      op.elem = row.elem;
      op.text = std::move(row.text);
      all.push_back(std::move(op));
      op_actor.push_back(row.id.actor);
      continue;
    }
    if (row.action == kAmMark) {
      op.action = row.mark_begin ? Action::MarkBegin : Action::MarkEnd;
      op.elem = row.elem;
      op.key = std::move(row.key);
      op.expand = row.expand;
      op.payload.scalar = std::move(row.value);
      all.push_back(std::move(op));
      op_actor.push_back(row.id.actor);
      continue;
    }
    if (row.is_map) {
      op.key = std::move(row.key);
      op.action = row.action == kAmIncrement ? Action::MapInc : Action::MapPut;
    } else {
      op.elem = row.elem;
      if (row.action == kAmIncrement) return err("increments in lists are not supported");
      op.action = row.insert ? Action::SeqInsert : Action::SeqSet;
    }
    if (row.action == kAmMakeMap || row.action == kAmMakeTable)
      op.payload.make = ObjType::Map, op.payload.table = row.action == kAmMakeTable;
    else if (row.action == kAmMakeList)
      op.payload.make = ObjType::List;
    else if (row.action == kAmMakeText)
      op.payload.make = ObjType::Text;
    else if (row.action == kAmIncrement) {
      if (auto* u = std::get_if<std::uint64_t>(&row.value))
        op.payload.scalar = static_cast<std::int64_t>(*u);
      else if (std::holds_alternative<std::int64_t>(row.value))
        op.payload.scalar = row.value;
      else
        return err("increment without an integer amount");
    } else {
      op.payload.scalar = std::move(row.value);
    }
    all.push_back(std::move(op));
    op_actor.push_back(row.id.actor);
  }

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
    ChangeRec rec;
    rec.actor = m.actor;
    rec.seq = m.seq;
    rec.op_count = width;
    if (width > m.max_op) return err("a change starts at op 0");
    rec.start_op = m.max_op + 1 - width;
    if (rec.start_op == 0) return err("a change starts at op 0");
    if (!ops.empty() && ops.front().counter != rec.start_op)
      return err("a change's ops are out of range");
    rec.time = m.time;
    rec.message = m.message;
    for (std::uint64_t x : m.deps) {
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
  for (std::uint32_t h : d.heads) ours.push_back(d.changes[h].hash);
  std::sort(ours.begin(), ours.end());
  std::sort(heads.begin(), heads.end());
  if (ours != heads) return err("the changes rebuilt from it do not match its heads");
  return zarn::ok();
}

}  // namespace crdt::detail
