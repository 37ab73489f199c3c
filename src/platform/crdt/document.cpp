/*
 * Keeps a replicated document of maps, lists and text as objects keyed by op ids, and resolves
 * concurrent values by picking the greatest id. Each local write resolves its target with
 * `target`, builds an Op whose pred lists the values it supersedes, and passes it through
 * `local_op` into `DocState::apply_op`, which also applies ops from other replicas. Local ops
 * gather in `pending` until `commit_pending` encodes them as a change and `add_change` files it;
 * `rollback` instead rebuilds the objects from a snapshot. Every applied op bumps `revision` and
 * logs the touched object, which `objects_changed_since` reads back.
 */
#include "platform/crdt/document.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <tuple>
#include <utility>

#include "platform/crdt/detail/codec.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/detail/state.h"

namespace crdt {

using detail::Action;
using detail::DocState;
using detail::ElemExtra;
using detail::ElemOp;
using detail::MapOp;
using detail::Object;
using detail::Op;
using detail::OpId;
using detail::Payload;
using detail::Run;
using detail::Sequence;

namespace {

// Writes two lowercase digits per byte, high nibble first, so byte 0x3a becomes "3a" and the
// result is always 2n characters long.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Wraps a message in the library's error type; every failure in this file is reported through it.
zarn::Error err(std::string m) {
  return zarn::make_error(std::move(m));
}

// Names the three object types for error messages; "?" covers a value outside the enumeration.
const char* type_name(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return "map";
    case ObjType::List:
      return "list";
    case ObjType::Text:
      return "text";
  }
  return "?";
}

}  // namespace

// ---------------------------------------------------------------- small public types

ActorId ActorId::random() {
  // The static initializer runs sodium_init once per process, before the first randombytes_buf;
  // its result is not inspected.
  [[maybe_unused]] static const int init = sodium_init();
  ActorId a;
  randombytes_buf(a.bytes.data(), a.bytes.size());
  return a;
}

std::string ActorId::to_hex() const {
  return hex(bytes.data(), bytes.size());
}
std::string ChangeHash::to_hex() const {
  return hex(bytes.data(), bytes.size());
}

// Returns a pointer into this Value, or null when it holds an object reference or a scalar of
// another kind.
const std::string* Value::as_str() const {
  if (auto* s = std::get_if<Scalar>(&v)) return std::get_if<std::string>(s);
  return nullptr;
}
// Yields the alternative only when the scalar holds exactly T, with no conversion: an int64 5
// asked for as_uint gives nullopt.
template <typename T>
static std::optional<T> scalar_as(const Value& v) {
  if (auto* s = std::get_if<Scalar>(&v.v))
    if (auto* t = std::get_if<T>(s)) return *t;
  return std::nullopt;
}
std::optional<std::int64_t> Value::as_int() const {
  return scalar_as<std::int64_t>(*this);
}
std::optional<std::uint64_t> Value::as_uint() const {
  return scalar_as<std::uint64_t>(*this);
}
std::optional<double> Value::as_f64() const {
  return scalar_as<double>(*this);
}
std::optional<bool> Value::as_bool() const {
  return scalar_as<bool>(*this);
}
std::optional<std::int64_t> Value::as_counter() const {
  // The raw stored counter value; increments are folded in by value_of, not here.
  if (auto c = scalar_as<Counter>(*this)) return c->value;
  return std::nullopt;
}
std::optional<std::int64_t> Value::as_timestamp() const {
  if (auto t = scalar_as<Timestamp>(*this)) return t->millis;
  return std::nullopt;
}
const Bytes* Value::as_bytes() const {
  if (auto* s = std::get_if<Scalar>(&v)) return std::get_if<Bytes>(s);
  return nullptr;
}
// True only for a Null scalar; an object reference is not null.
bool Value::is_null() const {
  return scalar_as<Null>(*this).has_value();
}
// A reference to an object of another type yields nullopt, so asking a text reference for a list
// fails.
std::optional<ObjId> Value::as_obj(ObjType type) const {
  if (auto* r = std::get_if<ObjRef>(&v))
    if (r->type == type) return r->id;
  return std::nullopt;
}

// ---------------------------------------------------------------- Impl helpers

std::uint32_t DocState::intern_actor(const ActorId& a) {
  // Actors get dense indexes in first-seen order, and a repeated actor keeps its index. A new
  // actor also gets an empty change list, so actor_changes stays indexed in parallel with actors.
  auto [it, fresh] = actor_index.try_emplace(a, static_cast<std::uint32_t>(actors.size()));
  if (fresh) {
    actors.push_back(a);
    actor_changes.emplace_back();
  }
  return it->second;
}

// Orders ids by counter first and by actor bytes only on a tie, e.g. (5,B) < (6,A). It compares
// actor ids rather than local indexes, so the order does not depend on the order in which this
// replica interned actors.
bool DocState::id_less(OpId a, OpId b) const {
  if (a.counter != b.counter) return a.counter < b.counter;
  return actors[a.actor] < actors[b.actor];
}

// Static adapter with a context pointer, the shape insert_remote takes for its comparator.
bool DocState::id_less_ctx(const void* ctx, OpId a, OpId b) {
  return static_cast<const DocState*>(ctx)->id_less(a, b);
}

Object* DocState::object(OpId id) {
  return const_cast<Object*>(std::as_const(*this).object(id));
}
// A one-entry cache skips the index when the same object is looked up repeatedly; rebuild clears
// it because object indexes change there.
const Object* DocState::object(OpId id) const {
  if (last_object_index != ObjectIndex::kNone && last_object == id)
    return &objects[last_object_index];
  const std::uint32_t i = object_index.find(id);
  if (i == ObjectIndex::kNone) return nullptr;
  last_object = id;
  last_object_index = i;
  return &objects[i];
}

// Maps an external id to an internal one: the root becomes counter 0, and an unknown actor gives
// nullopt. It does not check that the object exists; find does that. The last actor looked up is
// cached.
std::optional<OpId> DocState::resolve(const ObjId& id) const {
  if (id.is_root()) return OpId{};
  if (last_actor_index != UINT32_MAX && last_actor == id.actor)
    return OpId{id.counter, last_actor_index};
  auto a = actor_index.find(id.actor);
  if (a == actor_index.end()) return std::nullopt;
  last_actor = id.actor;
  last_actor_index = a->second;
  return OpId{id.counter, a->second};
}

const Object* DocState::find(const ObjId& id) const {
  auto o = resolve(id);
  return o ? object(*o) : nullptr;
}

// Counter 0 is reserved for the root, so any other id maps back to its creating actor and counter.
ObjId DocState::external(OpId id) const {
  if (id.counter == 0) return ObjId::root();
  return ObjId{id.counter, actors[id.actor]};
}

// An object-making payload becomes a reference carrying the creating op's id. A counter adds its
// increments with unsigned wrapping, so 10 plus a total of -3 reads 7 and an overflowing sum wraps
// instead of being signed overflow.
Value DocState::value_of(const Payload& p, OpId id, std::int64_t inc_total) const {
  if (p.make) return Value{ObjRef{*p.make, external(id)}};
  if (auto* c = std::get_if<Counter>(&p.scalar))
    return Value{Scalar{Counter{static_cast<std::int64_t>(static_cast<std::uint64_t>(c->value) +
                                                          static_cast<std::uint64_t>(inc_total))}}};
  return Value{p.scalar};
}

std::optional<Value> DocState::elem_value(const Object& o, const Sequence::Pos& p) const {
  return elem_value(o, o.seq->run_at(p), p.off);
}

// A text element always reads as its one character encoded as UTF-8, without consulting extras. A
// list element reads as its winning value, or nullopt when every value on it is deleted.
std::optional<Value> DocState::elem_value(const Object& o, const Run& r, std::uint32_t off) const {
  if (o.type == ObjType::Text) {
    std::string s;
    detail::utf8_append(s, r.chars[off]);
    return Value{Scalar{std::move(s)}};
  }
  OpId id;
  const Payload* p = elem_winner(o, r, off, &id);
  if (!p) return std::nullopt;
  return value_of(*p, id, 0);
}

// Without an extras entry, the value inserted with the element wins. Otherwise the inserted value
// is a candidate only while still visible, and the visible op with the greatest id beats it; *id
// ends as the id of the winner. For example, visible sets (7,A) and (7,B) give (7,B) when B's
// bytes sort higher. Returns null when nothing on the element is visible.
const Payload* DocState::elem_winner(const Object& o, const Run& r, std::uint32_t off,
                                     OpId* id) const {
  *id = r.id_at(off);
  auto ex = o.extras.empty() ? o.extras.end() : o.extras.find(*id);
  if (ex == o.extras.end()) return &r.values[off];
  const Payload* best = ex->second.insert_visible ? &r.values[off] : nullptr;
  for (const ElemOp& e : ex->second.ops)
    if (e.visible && (!best || id_less(*id, e.id))) {
      best = &e.payload;
      *id = e.id;
    }
  return best;
}

// Collects the key's visible ops, newest id first; an absent key gives an empty list.
std::vector<const MapOp*> DocState::visible_ops(const Object& o, std::string_view key) const {
  std::vector<const MapOp*> out;
  auto it = o.keys.find(key);
  if (it == o.keys.end()) return out;
  for (const MapOp& m : it->second)
    if (m.visible) out.push_back(&m);
  std::sort(out.begin(), out.end(),
            [&](const MapOp* a, const MapOp* b) { return id_less(b->id, a->id); });
  return out;
}

// The visible op with the greatest id; null when every op under the key has been deleted.
const MapOp* DocState::winner(const MapOps& ops) const {
  const MapOp* best = nullptr;
  for (const MapOp& m : ops)
    if (m.visible && (!best || id_less(best->id, m.id))) best = &m;
  return best;
}

// A new object is appended and indexed by its creating op's id. `parent` is the store index of the
// object holding that op.
Object* DocState::create_object(OpId id, ObjType type, std::uint32_t parent) {
  const std::uint32_t old = object_index.find(id);
  if (old != ObjectIndex::kNone) {
    // An id made twice (only malformed input does that): the later object replaces it.
    Object& o = objects[old];
    o = Object{};
    o.type = type;
    // A parent always sits before its child in the store, so no chain of parents can loop.
    o.parent = parent < old ? parent : ObjectIndex::kNone;
    if (type != ObjType::Map) o.seq.emplace(type == ObjType::Text);
    return &o;
  }
  const std::uint32_t i = objects.add(id, type);
  Object& o = objects[i];
  o.parent = parent;
  if (type != ObjType::Map) o.seq.emplace(type == ObjType::Text);
  object_index.put(id, i);
  return &o;
}

// Walks every op that made an object, whether in map keys, list runs or element extras, and points
// each child at its container. Like create_object, it sets a link only when the parent's index is
// lower, so parent chains always lead toward index 0.
void DocState::link_parents() {
  auto made = [&](std::uint32_t parent, OpId child) {
    const std::uint32_t c = object_index.find(child);
    if (c != ObjectIndex::kNone && parent < c) objects[c].parent = parent;
  };
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    const Object& o = objects[i];
    for (const auto& [key, ops] : o.keys)
      for (const MapOp& m : ops)
        if (m.payload.make) made(i, m.id);
    if (const Sequence* seq = o.seq.get()) {
      seq->for_each_run([&](const Run& r) {
        for (std::uint32_t k = 0; k < r.values.size(); ++k)
          if (r.values[k].make) made(i, r.id_at(k));
      });
    }
    for (const auto& [elem, extra] : o.extras)
      for (const ElemOp& e : extra.ops)
        if (e.payload.make) made(i, e.id);
  }
}

// An element is visible while its inserted value or any later op on it is still visible.
void DocState::refresh_visibility(Object& o, OpId elem) {
  auto pos = o.seq->find(elem);
  if (!pos) return;
  const ElemExtra& ex = o.extras[elem];
  bool vis = ex.insert_visible;
  for (const ElemOp& e : ex.ops) vis = vis || e.visible;
  o.seq->set_visible(*pos, vis);
}

// Appends typed characters to the transaction's last text insert instead of making a new op; the
// new characters take counters from max_op+1. With max_op 41, typing "ab" gives ids 42 and 43 and
// leaves max_op at 43. When insert_typed_on gives no op or the run cannot be extended at `at`,
// nothing is changed and false sends the caller to a new op.
bool DocState::type_on(OpId obj, Object& o, const Sequence::Pos& at, OpId after,
                       std::u32string_view chars) {
  Op* last = insert_typed_on(obj, after);
  if (!last || !o.seq->extend_local(at, OpId{max_op + 1, self}, chars)) return false;
  ++revision;
  note_touch(obj, true);
  last->text.append(chars);
  max_op += chars.size();
  pending_width += chars.size();
  return true;
}

// Applies one op, local or from another replica, identified by its counter and actor index. `at`
// and `target` let local callers skip lookups they have already made.
zarn::Result<void> DocState::apply_op(const Op& op, std::uint32_t actor, bool local,
                                      const Sequence::Pos* at, Object* target) {
  ++revision;
  note_touch(op.obj, op.action == Action::SeqInsert || op.action == Action::TextInsert);
  Object* o = target ? target : object(op.obj);
  if (!o) return err("op refers to an unknown object");
  const OpId id{op.counter, actor};
  // Builds errors such as "map op on a list" for ops aimed at the wrong kind of object.
  auto want = [&](bool ok, const char* what) -> zarn::Result<void> {
    if (!ok) return err(std::string(what) + " op on a " + type_name(o->type));
    return zarn::ok();
  };
  // An op may not make an object under an id that already names one.
  if (op.payload.make && object_index.find(id) != ObjectIndex::kNone)
    return err("object created twice");
  switch (op.action) {
    case Action::MapPut:
    case Action::MapDel:
    case Action::MapInc: {
      ZARN_TRY(want(o->type == ObjType::Map, "map"));
      // An increment carries its amount as an int64 scalar; any other payload is rejected before
      // anything changes.
      if (op.action == Action::MapInc && !std::holds_alternative<std::int64_t>(op.payload.scalar))
        return err("increment without an integer amount");
      // operator[] creates the key's op list if it is absent; the error path below erases it again
      // if it is still empty, so a rejected op leaves no empty key behind.
      auto& ops = o->keys[op.key];
      for (const OpId& p : op.pred) {
        // Newest first: a pred usually names the latest ops.
        MapOp* it = nullptr;
        for (std::size_t k = ops.size(); k-- > 0;)
          if (ops[k].id == p) {
            it = &ops[k];
            break;
          }
        if (!it) {
          if (ops.empty()) o->keys.erase(op.key);
          return err("pred names an op not under this key");
        }
        {
          // Deletes and increments named as preds are history only, so nothing about them changes.
          if (it->action != Action::MapPut) continue;
          // An increment adds to the counter put it names, with wrapping, and leaves that put
          // visible. A put or delete hides each value it names.
          if (op.action == Action::MapInc) {
            if (std::holds_alternative<Counter>(it->payload.scalar) && !it->payload.make)
              it->inc_total = static_cast<std::int64_t>(
                  static_cast<std::uint64_t>(it->inc_total) +
                  static_cast<std::uint64_t>(std::get<std::int64_t>(op.payload.scalar)));
          } else {
            it->visible = false;
          }
        }
      }
      // Only a put is stored visible; deletes and increments are kept as history but can never win
      // a read.
      MapOp m{id, op.payload, op.action, op.action == Action::MapPut, op.pred, 0};
      ops.push_back(std::move(m));
      // The created object's parent is the store index of the map that holds this key.
      if (op.payload.make) create_object(id, *op.payload.make, object_index.find(op.obj));
      return zarn::ok();
    }
    case Action::SeqInsert:
    case Action::TextInsert: {
      const bool text = op.action == Action::TextInsert;
      ZARN_TRY(want(o->type == (text ? ObjType::Text : ObjType::List), text ? "text" : "list"));
      if (text && op.text.empty()) return err("empty text insert");
      // A remote insert must follow an element already known here; counter 0 means the head of the
      // sequence.
      if (!local && op.elem.counter != 0 && !o->seq->find(op.elem))
        return err("insert after an unknown element");
      // Local typing right after a known position may grow the existing run in place instead of
      // adding a run.
      if (local && text && at && o->seq->extend_local(*at, id, op.text)) return zarn::ok();
      // A text run covers all inserted characters at once; a list insert is always a single
      // element carrying its payload.
      Run r;
      r.start = id;
      r.origin = op.elem;
      if (text) {
        r.len = static_cast<std::uint32_t>(op.text.size());
        r.chars = op.text;
      } else {
        r.len = 1;
        r.values.push_back(op.payload);
      }
      // A local insert goes directly after the given position (the head when there is none). A
      // remote one is placed among concurrent inserts after the same origin by id order, so every
      // replica arrives at the same order.
      if (local) {
        std::optional<Sequence::Pos> after;
        if (at) after = *at;
        o->seq->insert_local(after, std::move(r));
      } else {
        o->seq->insert_remote(std::move(r), this, &DocState::id_less_ctx);
      }
      // Only list elements can make objects; text characters never do.
      if (op.payload.make && !text) create_object(id, *op.payload.make, object_index.find(op.obj));
      return zarn::ok();
    }
    case Action::MarkBegin:
    case Action::MarkEnd: {
      ZARN_TRY(want(o->type != ObjType::Map, "mark"));
      if (op.elem.counter != 0 && !o->seq->find(op.elem))
        return err("mark after an unknown element");
      Run r;
      r.start = id;
      r.origin = op.elem;
      r.len = 1;
      // A mark takes a place in the sequence as an already deleted element whose deleter has
      // counter 0. That keeps it out of every visible count, and counter 0 is how later code tells
      // a mark from an element removed by a real delete.
      r.deleted = true;
      r.dels.push_back(OpId{});
      if (o->type == ObjType::Text)
        r.chars.push_back(detail::kMarkChar);
      else
        r.values.emplace_back();
      o->seq->insert_remote(std::move(r), this, &DocState::id_less_ctx);
      // The key and value are stored for the begin mark; an end mark keeps an empty name.
      marks[id] = detail::MarkOp{op.action == Action::MarkBegin, op.expand,
                                 op.action == Action::MarkBegin ? op.key : std::string(),
                                 op.payload.scalar};
      return zarn::ok();
    }
    case Action::SeqSet:
    case Action::SeqDel: {
      // Ids that name marks cannot be set or deleted like elements.
      if (!marks.empty() && marks.count(op.elem)) return err("op on a mark");
      if (op.action == Action::SeqSet)
        ZARN_TRY(want(o->type == ObjType::List, "list set"));
      else
        ZARN_TRY(want(o->type != ObjType::Map, "element delete"));
      // A local caller passes the position it already found; remote ops look the element up.
      auto pos = at ? std::optional<Sequence::Pos>(*at) : o->seq->find(op.elem);
      if (!pos) return err("op on an unknown element");
      // True only when a real delete, with a nonzero deleter recorded in the run, has removed the
      // element; marks do not count.
      const bool plain_deleted =
          o->seq->run_at(*pos).deleted && o->seq->run_at(*pos).dels[pos->off].counter != 0;
      auto ex_it = o->extras.empty() ? o->extras.end() : o->extras.find(op.elem);
      // The common case stays in the run: deleting an untouched element.
      if (op.action == Action::SeqDel && ex_it == o->extras.end() && !plain_deleted &&
          !o->seq->run_at(*pos).deleted && op.pred.size() == 1 && op.pred[0] == op.elem) {
        // The deleter is stored in the run itself and no extras entry is made, which keeps plain
        // deletions cheap.
        o->seq->set_visible(*pos, false, id);
        return zarn::ok();
      }
      // Every pred must name the inserted value or an earlier op on this element.
      for (const OpId& p : op.pred) {
        if (p == op.elem) continue;
        // A pred is accepted if it names an earlier op in the extras, or the deleter recorded in
        // the run.
        bool known = ex_it != o->extras.end() &&
                     std::any_of(ex_it->second.ops.begin(), ex_it->second.ops.end(),
                                 [&](const ElemOp& e) { return e.id == p; });
        if (!known && plain_deleted && o->seq->run_at(*pos).dels[pos->off] == p) known = true;
        if (!known) return err("pred names an op not on this element");
      }
      ElemExtra& ex = o->extras[op.elem];
      // The run's recorded delete moves into extras as a hidden SeqDel, and the run's deleter is
      // cleared, so from here on all of the element's history lives in one place.
      if (plain_deleted) {
        ex.insert_visible = false;
        ex.ops.push_back(
            ElemOp{o->seq->run_at(*pos).dels[pos->off], Action::SeqDel, {}, {op.elem}, false});
        o->seq->clear_deleter(*pos);
      }
      // A pred equal to the element id refers to the inserted value; any other pred hides the
      // extras op it names.
      for (const OpId& p : op.pred) {
        if (p == op.elem) {
          ex.insert_visible = false;
          continue;
        }
        for (ElemOp& e : ex.ops)
          if (e.id == p) e.visible = false;
      }
      // A set is stored visible and a delete hidden; the element stays visible only while some
      // value survives.
      ex.ops.push_back(ElemOp{id, op.action, op.payload, op.pred, op.action == Action::SeqSet});
      if (op.payload.make) create_object(id, *op.payload.make, object_index.find(op.obj));
      refresh_visibility(*o, op.elem);
      return zarn::ok();
    }
  }
  return err("unknown op action");
}

// Compacts a draft into a fixed-size record. One dependency is stored inline in `dep`, while
// several go to dep_lists with `dep` holding their slot; message and encoding tables receive an
// entry only when the draft's is non-empty. A hash is recorded only if the draft already has one.
std::uint32_t DocState::add_change(detail::ChangeDraft&& draft) {
  detail::ChangeRec rec;
  rec.start_op = draft.start_op;
  rec.op_count = draft.op_count;
  rec.time = draft.time;
  rec.actor = draft.actor;
  rec.seq = static_cast<std::uint32_t>(draft.seq);
  rec.ndeps = static_cast<std::uint32_t>(draft.deps.size());
  if (draft.deps.size() == 1) {
    rec.dep = draft.deps[0];
  } else if (draft.deps.size() > 1) {
    rec.dep = static_cast<std::uint32_t>(dep_lists.size());
    dep_lists.push_back(std::move(draft.deps));
  }
  if (!draft.message.empty()) {
    rec.message = static_cast<std::uint32_t>(messages.size());
    messages.push_back(std::move(draft.message));
  }
  if (!draft.encoded.empty()) {
    rec.encoded = static_cast<std::uint32_t>(encodings.size());
    encodings.push_back(std::move(draft.encoded));
  }
  const std::uint32_t idx = file_change(rec);
  if (draft.hash_known) set_hash(idx, draft.hash);
  return idx;
}

// Removes the newest change. Its hash leaves the index through hashes(), which first catches the
// index up, and hash_indexed is pulled back so the lazy indexing restarts no later than this
// change.
void DocState::pop_change() {
  const std::size_t i = changes.size() - 1;
  const detail::ChangeRec c = changes[i];
  if (c.hash_known) hashes().erase(hash_of(i));
  actor_changes[c.actor].pop_back();
  hash_indexed = std::min(hash_indexed, i);
  // A change sharing its span keeps the span's side entries (message) for the others.
  if (!changes.pop_back()) return;
  // Side entries are appended in change order, so the newest change's are the last ones.
  if (c.ndeps > 1 && c.dep + 1 == dep_lists.size()) dep_lists.pop_back();
  if (c.message != detail::ChangeRec::kNone && c.message + 1 == messages.size())
    messages.pop_back();
  if (c.encoded != detail::ChangeRec::kNone && c.encoded + 1 == encodings.size())
    encodings.pop_back();
}

// Refills a draft from a stored record. The hash and encoding are reset so that encode_change
// produces them afresh.
void DocState::draft_of(std::size_t i, detail::ChangeDraft& out) const {
  const detail::ChangeRec& c = changes[i];
  out.actor = c.actor;
  out.seq = c.seq;
  out.start_op = c.start_op;
  out.op_count = c.op_count;
  out.time = c.time;
  out.message.assign(message_of(c));
  const auto deps = deps_of(c);
  out.deps.assign(deps.begin(), deps.end());
  out.hash_known = false;
  out.encoded.clear();
}

// Appends a new encoding slot the first time, and overwrites the existing slot on later calls.
void DocState::set_encoded(std::size_t i, Bytes b) {
  const std::uint32_t at = changes[i].encoded;
  if (at == detail::ChangeRec::kNone) {
    changes.set_encoded(i, static_cast<std::uint32_t>(encodings.size()));
    encodings.push_back(std::move(b));
  } else {
    encodings[at] = std::move(b);
  }
}

// Drops every encoding, hash and index entry; hash_indexed returning to 0 makes hashes() rescan
// from the first change.
void DocState::forget_encodings() {
  changes.clear_extras();
  encodings.clear();
  change_hashes.clear();
  hash_index.clear();
  hash_indexed = 0;
}

// Indexes hashes lazily. next_with_extras jumps over changes without side data, only changes with
// a known hash are added, and on return the index covers every change.
detail::HashIndex& DocState::hashes() {
  for (; hash_indexed < changes.size(); ++hash_indexed) {
    hash_indexed = changes.next_with_extras(hash_indexed);
    if (hash_indexed == changes.size()) break;
    if (changes.known(hash_indexed))
      hash_index.put(hash_of(hash_indexed), static_cast<std::uint32_t>(hash_indexed));
  }
  return hash_index;
}

// Finds the change holding an op. The actor's changes are grouped into runs; a binary search finds
// the last run starting at or before the counter, and then the last change in it starting there.
// For changes starting at 1 (3 ops) and 4 (2 ops), op 5 lands in the second (5-4 < 2), while op 7
// gives nullopt since 7-4 >= 2.
std::optional<std::uint32_t> DocState::change_of(OpId id) const {
  if (id.actor >= actor_changes.size()) return std::nullopt;
  const auto& list = actor_changes[id.actor];
  // The last run of the actor's changes starting at or before the op, then the change in it.
  std::size_t lo = 0, hi = list.run_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (id.counter < changes[list.run(mid).first].start_op)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == 0) return std::nullopt;
  const auto [first, n] = list.run(lo - 1);
  const auto at = changes.last_starting_at(first, first + n - 1, id.counter);
  if (!at) return std::nullopt;
  const auto rec = changes[*at];
  if (id.counter - rec.start_op >= rec.op_count) return std::nullopt;
  return static_cast<std::uint32_t>(*at);
}

// Does nothing without pending ops, so an empty transaction never becomes a change.
void DocState::commit_pending(std::optional<std::int64_t> time, std::string message) {
  if (pending.empty()) return;
  detail::ChangeDraft rec;
  rec.actor = self;
  // The new change's seq is one more than this actor's filed changes, and its time defaults to
  // seconds from std::time.
  rec.seq = actor_changes[self].size() + 1;
  rec.start_op = pending_start;
  rec.op_count = pending_width;
  rec.time = time ? *time : static_cast<std::int64_t>(std::time(nullptr));
  rec.message = std::move(message);
  // Dependencies are the current heads sorted by hash, so identical states encode identical
  // changes.
  rec.deps = heads;
  std::sort(rec.deps.begin(), rec.deps.end(),
            [&](std::uint32_t a, std::uint32_t b) { return hash_of(a) < hash_of(b); });
  detail::encode_change(*this, rec, pending, pending_summary);
  pending.clear();
  pending_summary.clear();
  pending_width = 0;
  add_change(std::move(rec));
}

// Encodes every change that lacks an encoding, gathering all their ops in one pass through
// ops_by_change. Each change's hash is recomputed from the new encoding, and the old index entry
// is removed before the new one is added.
void DocState::materialize() {
  std::vector<bool> wanted(changes.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (changes[i].encoded == detail::ChangeRec::kNone) wanted[i] = any = true;
  if (!any) return;
  auto ops = detail::ops_by_change(*this, wanted);
  detail::ChangeDraft draft;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!wanted[i]) continue;
    // Loaded heads carry their hash already; the rebuilt one is what the content says.
    if (changes[i].hash_known) hashes().erase(hash_of(i));
    draft_of(i, draft);
    detail::encode_change(*this, draft, ops[i]);
    set_hash(i, draft.hash);
    set_encoded(i, std::move(draft.encoded));
    hashes().put(draft.hash, static_cast<std::uint32_t>(i));
  }
}

// Round-trips the object state through a snapshot of the first keep_changes changes and adopts the
// decoded objects, index and marks, then discards the pending ops. The revision bump and the
// restarted touch log tell readers to start over.
void DocState::rebuild(std::size_t keep_changes) {
  Bytes snap = encode_snapshot(*this, keep_changes);
  auto chunks = split_chunks(snap);
  DocState fresh;
  // Our own encoder's output always decodes; anything else is a programming error.
  if (!chunks || !decode_snapshot((*chunks)[0].body, fresh)) std::abort();
  objects = std::move(fresh.objects);
  retained = std::move(fresh.retained);  // after the objects that point into them are gone
  object_index = std::move(fresh.object_index);
  // Object indexes may differ after decoding, so the one-entry cache is cleared.
  last_object_index = ObjectIndex::kNone;
  marks = std::move(fresh.marks);
  ++revision;
  restart_touches();
  pending.clear();
  pending_summary.clear();
  pending_width = 0;
}

// ---------------------------------------------------------------- Document

Document::Document() : Document(ActorId::random()) {}

// Starts revision counting from eight random bytes, so revision numbers from different documents
// do not line up.
static std::uint64_t random_revision() {
  ActorId bytes = ActorId::random();
  std::uint64_t r;
  std::memcpy(&r, bytes.bytes.data(), sizeof r);
  return r;
}

// Interns this replica's actor and creates the root map under id counter 0, the id that external()
// and resolve() treat as the root.
Document::Document(ActorId actor) : impl_(std::make_unique<Impl>()) {
  impl_->self = impl_->intern_actor(actor);
  impl_->create_object(OpId{}, ObjType::Map);
  impl_->revision = random_revision();
  impl_->restart_touches();
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->revision = random_revision();
  impl_->restart_touches();
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Copies the object state by encoding a snapshot of every change and decoding it into a fresh
// state, then copies the change history tables member by member. The copy gets its own actor,
// given or random, and its own random revision start.
Document Document::fork(std::optional<ActorId> actor) const {
  Bytes snap = detail::encode_snapshot(*impl_, impl_->changes.size());
  auto chunks = detail::split_chunks(snap);
  auto fresh = std::make_unique<Impl>();
  Impl& f = *fresh;
  // Our own encoder's output always decodes; anything else is a programming error.
  if (!chunks || !detail::decode_snapshot((*chunks)[0].body, f)) std::abort();
  f.changes = impl_->changes;
  f.change_hashes = impl_->change_hashes;
  f.dep_lists = impl_->dep_lists;
  f.messages = impl_->messages;
  f.encodings = impl_->encodings;
  f.hash_index = impl_->hash_index;
  f.hash_indexed = impl_->hash_indexed;
  f.heads = impl_->heads;
  f.queue = impl_->queue;
  f.saved_changes = f.changes.size();
  f.noncanonical = impl_->noncanonical;
  f.self = f.intern_actor(actor ? *actor : ActorId::random());
  return Document(std::move(fresh));
}

const ActorId& Document::actor() const {
  return impl_->actors[impl_->self];
}

Bytes Document::actor_bytes() const {
  const auto& b = actor().bytes;
  return Bytes(b.begin(), b.end());
}

// Ignored while a transaction is open, so all pending ops keep one actor.
void Document::set_actor(ActorId actor) {
  if (!impl_->pending.empty()) return;
  impl_->self = impl_->intern_actor(actor);
}

// ---- reads

std::optional<Value> Document::get(const ObjId& obj, std::string_view key) const {
  // Gives nullopt for an unknown object, a non-map, a missing key, or a key whose ops are all
  // deleted.
  const Object* o = impl_->find(obj);
  if (!o) return std::nullopt;
  if (o->type != ObjType::Map) return std::nullopt;
  auto it = o->keys.find(key);
  if (it == o->keys.end()) return std::nullopt;
  const MapOp* m = impl_->winner(it->second);
  if (!m) return std::nullopt;
  return impl_->value_of(m->payload, m->id, m->inc_total);
}

std::optional<Value> Document::get(const ObjId& obj, std::size_t index) const {
  const Object* o = impl_->find(obj);
  if (!o) return std::nullopt;
  // Works for lists and text; a text element reads as its one-character string.
  if (o->type == ObjType::Map || index >= o->seq->visible()) return std::nullopt;
  return impl_->elem_value(*o, o->seq->find_visible(index));
}

std::vector<Value> Document::get_all(const ObjId& obj, std::string_view key) const {
  std::vector<Value> out;
  const Object* o = impl_->find(obj);
  if (!o) return out;
  if (o->type != ObjType::Map) return out;
  // Every concurrent value under the key, newest op id first; the first one is what get returns.
  for (const MapOp* m : impl_->visible_ops(*o, key))
    out.push_back(impl_->value_of(m->payload, m->id, m->inc_total));
  return out;
}

std::vector<std::string> Document::keys(const ObjId& obj) const {
  std::vector<std::string> out;
  const Object* o = impl_->find(obj);
  if (!o) return out;
  // Lists only keys that still have a visible op, so deleted keys are left out.
  for (const auto& [k, ops] : o->keys)
    if (std::any_of(ops.begin(), ops.end(), [](const MapOp& m) { return m.visible; }))
      out.emplace_back(k);
  return out;
}

std::size_t Document::length(const ObjId& obj) const {
  const Object* o = impl_->find(obj);
  if (!o) return 0;
  // A sequence reports its visible count; a map counts the keys that have a visible op.
  if (o->type != ObjType::Map) return o->seq->visible();
  return std::count_if(o->keys.begin(), o->keys.end(), [](const auto& k) {
    return std::any_of(k.second.begin(), k.second.end(), [](const MapOp& m) { return m.visible; });
  });
}

// Returns an empty string for anything other than text. Deleted runs, including marks, are
// skipped, whole ASCII runs are appended at once, and other characters are UTF-8 encoded one by
// one.
std::string Document::text(const ObjId& obj) const {
  std::string out;
  const Object* o = impl_->find(obj);
  if (!o) return out;
  if (o->type != ObjType::Text) return out;
  if (auto frozen = o->seq->frozen_text()) return std::string(*frozen);
  out.reserve(o->seq->visible());
  o->seq->for_each_run([&](const Run& r) {
    if (r.deleted) return;
    if (const std::string* a = r.chars.ascii()) {
      out += *a;
      return;
    }
    for (std::size_t j = 0; j < r.chars.size(); ++j) {
      const char32_t c = r.chars[j];
      if (c < 0x80)
        out.push_back(static_cast<char>(c));
      else
        detail::utf8_append(out, c);
    }
  });
  return out;
}

// Skips elements with no surviving value; for text, each character comes back as a one-character
// string.
std::vector<Value> Document::list_values(const ObjId& list) const {
  std::vector<Value> out;
  const Object* o = impl_->find(list);
  if (!o || o->type == ObjType::Map) return out;
  out.reserve(o->seq->visible());
  o->seq->for_each_run([&](const Run& r) {
    if (r.deleted) return;
    for (std::uint32_t k = 0; k < r.len; ++k)
      if (auto v = impl_->elem_value(*o, r, k)) out.push_back(std::move(*v));
  });
  return out;
}

std::vector<std::pair<std::string, Value>> Document::map_entries(const ObjId& map) const {
  std::vector<std::pair<std::string, Value>> out;
  const Object* o = impl_->find(map);
  if (!o || o->type != ObjType::Map) return out;
  out.reserve(o->keys.size());
  for (const auto& [k, ops] : o->keys)
    if (const MapOp* m = impl_->winner(ops))
      out.emplace_back(k, impl_->value_of(m->payload, m->id, m->inc_total));
  return out;
}

// Reads one field from each visible element of a list. An element whose value is not a map, or
// whose map lacks the key, contributes nullopt.
std::vector<std::optional<Value>> Document::list_field(const ObjId& list,
                                                       std::string_view key) const {
  std::vector<std::optional<Value>> out;
  const Object* o = impl_->find(list);
  if (!o || o->type != ObjType::List) return out;
  out.reserve(o->seq->visible());
  o->seq->for_each_run([&](const Run& r) {
    if (r.deleted) return;
    for (std::uint32_t k = 0; k < r.len; ++k) {
      OpId id;
      const Payload* p = impl_->elem_winner(*o, r, k, &id);
      if (!p) continue;
      std::optional<Value> field;
      // The element's map is the object its winning op created, found by that op's id.
      const Object* m = p->make == ObjType::Map ? impl_->object(id) : nullptr;
      if (m) {
        auto it = m->keys.find(key);
        const MapOp* w = it == m->keys.end() ? nullptr : impl_->winner(it->second);
        if (w) field = impl_->value_of(w->payload, w->id, w->inc_total);
      }
      out.push_back(std::move(field));
    }
  });
  return out;
}

// Calls `call` with the context `f` for each visible element that holds a map. A failed lookup
// leaves a null map in the list; prefetch skips it, and the visit receives a view whose reads all
// come back empty. Object data is prefetched eight elements ahead and key tables four ahead.
void MapView::visit_elements(const DocState& d, const Object& list,
                             void (*call)(void*, const MapView&), void* f) {
  if (list.type != ObjType::List || list.seq->visible() == 0) return;
  // Element maps are found first and visited after: independent lookups overlap their cache
  // misses, and each map is asked for a few elements ahead of its visit.
  std::vector<const Object*> maps;
  maps.reserve(list.seq->visible());
  list.seq->for_each_run([&](const Run& r) {
    if (r.deleted) return;
    for (std::uint32_t k = 0; k < r.len; ++k) {
      OpId id;
      const Payload* p = d.elem_winner(list, r, k, &id);
      // The element's map is the object its winning op created, found by that op's id.
      if (p && p->make == ObjType::Map) maps.push_back(d.object(id));
    }
  });
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i + kAhead < maps.size() && maps[i + kAhead]) __builtin_prefetch(maps[i + kAhead]);
    if (i + kAhead / 2 < maps.size() && maps[i + kAhead / 2]) maps[i + kAhead / 2]->keys.prefetch();
    call(f, MapView(&d, maps[i]));
  }
}

// An unknown list, a map or a text visits nothing.
void Document::visit_list_maps(const ObjId& list, void (*call)(void*, const MapView&),
                               void* f) const {
  if (const Object* o = impl_->find(list)) MapView::visit_elements(*impl_, *o, call, f);
}

// Visits the maps inside the list stored under `key`; nothing is visited when the key's winning
// value is not a list.
void MapView::visit_list_maps(std::string_view key, void (*call)(void*, const MapView&),
                              void* f) const {
  if (!map_) return;
  auto it = map_->keys.find(key);
  if (it == map_->keys.end()) return;
  const detail::MapOp* m = state_->winner(it->second);
  if (!m || m->payload.make != ObjType::List) return;
  // The op id is already the document's own: no lookup through the external id.
  if (const Object* list = state_->object(m->id)) visit_elements(*state_, *list, call, f);
}

std::optional<Value> MapView::get(std::string_view key) const {
  if (!map_) return std::nullopt;
  auto it = map_->keys.find(key);
  if (it == map_->keys.end()) return std::nullopt;
  const detail::MapOp* m = state_->winner(it->second);
  if (!m) return std::nullopt;
  return state_->value_of(m->payload, m->id, m->inc_total);
}

// Returns a pointer into the document's state for a plain string only; object references and other
// scalars give null.
const std::string* MapView::str(std::string_view key) const {
  if (!map_) return nullptr;
  auto it = map_->keys.find(key);
  if (it == map_->keys.end()) return nullptr;
  const detail::MapOp* m = state_->winner(it->second);
  if (!m || m->payload.make) return nullptr;
  return std::get_if<std::string>(&m->payload.scalar);
}

// Gives nullopt when the winning value is not an object of the requested type.
std::optional<ObjId> MapView::obj(std::string_view key, ObjType type) const {
  if (!map_) return std::nullopt;
  auto it = map_->keys.find(key);
  if (it == map_->keys.end()) return std::nullopt;
  const detail::MapOp* m = state_->winner(it->second);
  if (!m || m->payload.make != type) return std::nullopt;
  return state_->external(m->id);
}

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
  const Object* o = impl_->find(obj);
  if (!o) return std::nullopt;
  return o->type;
}

// The root and objects without a recorded parent give nullopt.
std::optional<ObjId> Document::parent(const ObjId& obj) const {
  const Object* o = impl_->find(obj);
  if (!o || o->parent == detail::ObjectIndex::kNone) return std::nullopt;
  return impl_->external(impl_->objects.id_at(o->parent));
}

// ---- writes

namespace {

struct Target {
  // The internal id pairs with the looked-up object, so writes need not resolve it again.
  OpId id;
  Object* obj;
};

// With want_map false, seq_type must be set; it names the one sequence type accepted.
zarn::Result<Target> target(DocState& d, const ObjId& obj, bool want_map,
                            std::optional<ObjType> seq_type) {
  auto id = d.resolve(obj);
  Object* o = id ? d.object(*id) : nullptr;
  if (!o) return err("unknown object");
  if (want_map && o->type != ObjType::Map)
    return err(std::string("expected a map, found a ") + type_name(o->type));
  if (!want_map && o->type != *seq_type)
    return err(std::string("expected a ") + type_name(*seq_type) + ", found a " +
               type_name(o->type));
  return Target{*id, o};
}

}  // namespace

// Runs one local op: assigns its id, applies it and records it in the open transaction.
static zarn::Result<void> local_op(DocState& d, Op&& op, const Sequence::Pos* at = nullptr,
                                   Object* target = nullptr) {
  // The first op of a transaction fixes pending_start, and each op takes the next counter after
  // max_op.
  if (d.pending.empty()) d.pending_start = d.max_op + 1;
  op.counter = d.max_op + 1;
  // Typed text may join a pending text insert, found before the op is applied. It then grows that
  // op instead of being pushed as a new one.
  Op* extended =
      op.action == Action::TextInsert ? d.insert_typed_on(op.obj, op.elem) : nullptr;
  ZARN_TRY(d.apply_op(op, d.self, true, at, target));
  // The width is how many counters the op takes, so max_op and the transaction width advance by it
  // together.
  d.max_op += op.width();
  d.pending_width += op.width();
  d.pending_summary.add(op, d.self);
  if (extended) {
    extended->text += op.text;
    return zarn::ok();
  }
  d.pending.push_back(std::move(op));
  return zarn::ok();
}

// Names every visible value under the key, so a write replaces all concurrent values, not only the
// winner.
static detail::PredList map_pred(const DocState& d, const Object& o, std::string_view key) {
  detail::PredList pred;
  for (const MapOp* m : d.visible_ops(o, key)) pred.push_back(m->id);
  return pred;
}

// An untouched element's only pred is its own id; otherwise it names the inserted value if still
// visible, plus every visible op on it.
static detail::PredList elem_pred(const Object& o, const Sequence::Pos& p) {
  OpId id = o.seq->run_at(p).id_at(p.off);
  auto ex = o.extras.empty() ? o.extras.end() : o.extras.find(id);
  if (ex == o.extras.end()) return {id};
  detail::PredList pred;
  if (ex->second.insert_visible) pred.push_back(id);
  for (const ElemOp& e : ex->second.ops)
    if (e.visible) pred.push_back(e.id);
  return pred;
}

// Returns the id just assigned, which equals max_op once local_op has applied the single-counter
// put.
static zarn::Result<OpId> map_write(DocState& d, const ObjId& map, std::string_view key,
                                    Payload payload) {
  auto t = target(d, map, true, std::nullopt);
  if (!t) return std::move(t).take_error();
  Op op;
  op.action = Action::MapPut;
  op.obj = t->id;
  op.key = std::string(key);
  op.payload = std::move(payload);
  op.pred = map_pred(d, *t->obj, key);
  ZARN_TRY(local_op(d, std::move(op)));
  return OpId{d.max_op, d.self};
}

static zarn::Result<void> check_scalar(const Scalar& s) {
  // Strings must decode as UTF-8, and unknown scalars must carry a type code from 10 through 15.
  if (auto* str = std::get_if<std::string>(&s))
    if (!detail::utf8_decode(*str)) return err("string is not valid UTF-8");
  // Codes below 10 have a meaning of their own; a value written as one would read back as another.
  if (auto* u = std::get_if<UnknownScalar>(&s))
    if (u->type_code < 10 || u->type_code > 15) return err("unknown value type must be 10..15");
  return zarn::ok();
}

zarn::Result<void> Document::put(const ObjId& map, std::string_view key, Scalar value) {
  ZARN_TRY(check_scalar(value));
  auto r = map_write(*impl_, map, key, Payload{std::move(value), std::nullopt});
  if (!r) return std::move(r).take_error();
  return zarn::ok();
}

// The returned id is that of the op that made the object, which is also the new object's id.
zarn::Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
  auto r = map_write(*impl_, map, key, Payload{Null{}, type});
  if (!r) return std::move(r).take_error();
  return impl_->external(*r);
}

static zarn::Result<OpId> seq_set(DocState& d, const ObjId& list, std::size_t index,
                                  Payload payload) {
  auto t = target(d, list, false, ObjType::List);
  if (!t) return std::move(t).take_error();
  // Index 0 is the first visible element; an index equal to the length is rejected because set
  // only replaces.
  if (index >= t->obj->seq->visible()) return err("index out of range");
  auto pos = t->obj->seq->find_visible(index);
  Op op;
  op.action = Action::SeqSet;
  op.obj = t->id;
  op.elem = t->obj->seq->run_at(pos).id_at(pos.off);
  op.payload = std::move(payload);
  op.pred = elem_pred(*t->obj, pos);
  ZARN_TRY(local_op(d, std::move(op), &pos, t->obj));
  return OpId{d.max_op, d.self};
}

zarn::Result<void> Document::set(const ObjId& list, std::size_t index, Scalar value) {
  ZARN_TRY(check_scalar(value));
  auto r = seq_set(*impl_, list, index, Payload{std::move(value), std::nullopt});
  if (!r) return std::move(r).take_error();
  return zarn::ok();
}

zarn::Result<ObjId> Document::set_object(const ObjId& list, std::size_t index, ObjType type) {
  auto r = seq_set(*impl_, list, index, Payload{Null{}, type});
  if (!r) return std::move(r).take_error();
  return impl_->external(*r);
}

// Where an insert after the visible element `at` (the head when empty) goes when marks sit
// between that element and the next visible one: past the start of a span that grows at its
// start, past the end of one that does not grow at its end, as far along as such boundaries
// go (a span that starts and ends there counts as neither). Other replicas place typed text
// the same way, so the same keystroke lands inside or outside a span everywhere.
static void place_after_marks(const DocState& d, const Object& o, std::optional<Sequence::Pos>& at,
                              OpId& origin) {
  // Each spot is a candidate insertion point after zero or more marks; the list keeps them in
  // sequence order.
  struct Spot {
    std::optional<Sequence::Pos> at;
    OpId origin;
    OpId mark;  // the mark it lies after; counter 0 for the first spot
  };
  std::vector<Spot> spots{{at, origin, {}}};
  for (auto p = o.seq->next(at); p; p = o.seq->next(p)) {
    const Run& r = o.seq->run_at(*p);
    if (!r.deleted) break;
    // Elements removed by a real delete are stepped over; only marks, whose deleter has counter 0,
    // affect placement.
    if (r.dels[p->off].counter != 0) continue;
    const OpId id = r.id_at(p->off);
    auto m = d.marks.find(id);
    if (m == d.marks.end()) continue;
    // An end mark pairs with the begin one counter lower from the same actor. When that begin
    // produced a spot, the spots from it onward are dropped, because an empty span offers no place
    // inside it.
    if (!m->second.begin) {
      // The end of a span whose start is one of the spots: nothing between them is a place.
      const OpId start{id.counter - 1, id.actor};
      auto s =
          std::find_if(spots.begin(), spots.end(), [&](const Spot& x) { return x.mark == start; });
      if (s != spots.end()) {
        spots.erase(s, spots.end());
        continue;
      }
    }
    // A begin that grows at its start, or an end that does not grow at its end, adds a spot just
    // past itself.
    if (m->second.begin == m->second.expand) spots.push_back({p, id, id});
  }
  // The furthest surviving spot is the one used. With no marks after the position, this is the
  // original position.
  at = spots.back().at;
  origin = spots.back().origin;
}

static zarn::Result<OpId> seq_insert(DocState& d, const Target& t, std::size_t index,
                                     Payload payload) {
  Op op;
  op.action = Action::SeqInsert;
  op.obj = t.id;
  std::optional<Sequence::Pos> pos;
  // Index 0 inserts at the head, origin counter 0; otherwise the element at index-1 becomes the
  // origin.
  if (index > 0) {
    pos = t.obj->seq->find_visible(index - 1);
    op.elem = t.obj->seq->run_at(*pos).id_at(pos->off);
  }
  if (!d.marks.empty()) place_after_marks(d, *t.obj, pos, op.elem);
  op.payload = std::move(payload);
  ZARN_TRY(local_op(d, std::move(op), pos ? &*pos : nullptr, t.obj));
  return OpId{d.max_op, d.self};
}

zarn::Result<void> Document::insert(const ObjId& list, std::size_t index, Scalar value) {
  return splice(list, index, 0, std::span<const Scalar>(&value, 1));
}

// An index equal to the length appends; anything larger is rejected before an op is made.
zarn::Result<ObjId> Document::insert_object(const ObjId& list, std::size_t index, ObjType type) {
  auto t = target(*impl_, list, false, ObjType::List);
  if (!t) return std::move(t).take_error();
  if (index > t->obj->seq->visible()) return err("index out of range");
  auto r = seq_insert(*impl_, *t, index, Payload{Null{}, type});
  if (!r) return std::move(r).take_error();
  return impl_->external(*r);
}

zarn::Result<void> Document::delete_key(const ObjId& map, std::string_view key) {
  auto t = target(*impl_, map, true, std::nullopt);
  if (!t) return std::move(t).take_error();
  auto pred = map_pred(*impl_, *t->obj, key);
  // Deleting a key with no visible value emits no op and succeeds.
  if (pred.empty()) return zarn::ok();  // nothing to delete
  Op op;
  op.action = Action::MapDel;
  op.obj = t->id;
  op.key = std::string(key);
  op.pred = std::move(pred);
  return local_op(*impl_, std::move(op));
}

// Deletes `count` visible elements starting at `pos` of a list or text.
static zarn::Result<void> seq_delete(DocState& d, const Target& t, std::size_t pos,
                                     std::size_t count) {
  // Each deletion shifts the next element into the same visible index, so deleting 2 from position
  // 3 removes visible index 3 twice. Each element gets its own delete op.
  for (std::size_t k = 0; k < count; ++k) {
    auto p = t.obj->seq->find_visible(pos);
    Op op;
    op.action = Action::SeqDel;
    op.obj = t.id;
    op.elem = t.obj->seq->run_at(p).id_at(p.off);
    op.pred = elem_pred(*t.obj, p);
    ZARN_TRY(local_op(d, std::move(op), &p, t.obj));
  }
  return zarn::ok();
}

zarn::Result<void> Document::delete_at(const ObjId& list, std::size_t index) {
  auto id = impl_->resolve(list);
  Object* o = id ? impl_->object(*id) : nullptr;
  if (!o) return err("unknown object");
  // Works for text as well as lists; only maps are refused.
  if (o->type == ObjType::Map) return err("expected a list or text, found a map");
  if (index >= o->seq->visible()) return err("index out of range");
  return seq_delete(*impl_, Target{*id, o}, index, 1);
}

zarn::Result<void> Document::splice(const ObjId& list, std::size_t pos, std::size_t del,
                                    std::span<const Scalar> values) {
  auto t = target(*impl_, list, false, ObjType::List);
  if (!t) return std::move(t).take_error();
  const std::size_t len = t->obj->seq->visible();
  // Written as del > len - pos so that a huge del cannot overflow: len 5 with pos 3 allows at most
  // 2 deletions.
  if (pos > len || del > len - pos) return err("index out of range");
  // All values are checked before anything is deleted, so a bad value leaves the list untouched.
  for (const Scalar& v : values) ZARN_TRY(check_scalar(v));
  ZARN_TRY(seq_delete(*impl_, *t, pos, del));
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The k-th new value goes to pos+k, so the values keep their given order.
    auto r = seq_insert(*impl_, *t, pos + k, Payload{values[k], std::nullopt});
    if (!r) return std::move(r).take_error();
  }
  return zarn::ok();
}

zarn::Result<void> Document::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                         std::string_view insert) {
  auto t = target(*impl_, text, false, ObjType::Text);
  if (!t) return std::move(t).take_error();
  // One typed ASCII character is most calls: no need for the decoder's result.
  const bool one_ascii = insert.size() == 1 && static_cast<unsigned char>(insert[0]) < 0x80;
  auto chars = one_ascii ? zarn::Result<std::u32string>(std::u32string(1, insert[0]))
                         : detail::utf8_decode(insert);
  // UTF-8 and the range are both checked before any deletion, so a rejected call changes nothing.
  if (!chars) return err("text is not valid UTF-8: " + chars.error());
  const std::size_t len = t->obj->seq->visible();
  if (pos > len || del > len - pos) return err("index out of range");
  ZARN_TRY(seq_delete(*impl_, *t, pos, del));
  if (chars->empty()) return zarn::ok();
  Op op;
  op.action = Action::TextInsert;
  op.obj = t->id;
  std::optional<Sequence::Pos> at;
  if (pos > 0) {
    at = t->obj->seq->find_visible(pos - 1);
    op.elem = t->obj->seq->run_at(*at).id_at(at->off);
  }
  if (!impl_->marks.empty()) place_after_marks(*impl_, *t->obj, at, op.elem);
  // Typing directly after a character first tries to extend the transaction's last text insert.
  // Only when that fails is a new insert op made.
  if (at && impl_->type_on(t->id, *t->obj, *at, op.elem, *chars)) return zarn::ok();
  op.text = std::move(*chars);
  return local_op(*impl_, std::move(op), at ? &*at : nullptr, t->obj);
}

zarn::Result<void> Document::increment(const ObjId& map, std::string_view key, std::int64_t by) {
  auto t = target(*impl_, map, true, std::nullopt);
  if (!t) return std::move(t).take_error();
  // Only visible plain counters are incremented; other concurrent values under the key are left
  // unchanged.
  std::vector<OpId> pred;
  for (const MapOp* m : impl_->visible_ops(*t->obj, key))
    if (!m->payload.make && std::holds_alternative<Counter>(m->payload.scalar))
      pred.push_back(m->id);
  if (pred.empty()) return err("no counter under this key");
  Op op;
  op.action = Action::MapInc;
  op.obj = t->id;
  op.key = std::string(key);
  op.payload.scalar = by;
  op.pred = std::move(pred);
  return local_op(*impl_, std::move(op));
}

// ---- transactions

std::size_t Document::pending_ops() const {
  // Counts counters used by the open transaction, not ops: one typed insert of three characters
  // counts 3.
  return impl_->pending_width;
}

std::optional<ChangeHash> Document::commit(std::string message, std::optional<std::int64_t> time) {
  // With nothing pending there is no change and no hash; otherwise the hash is that of the change
  // just filed.
  if (impl_->pending.empty()) return std::nullopt;
  impl_->commit_pending(time, std::move(message));
  return impl_->hash_of(impl_->changes.size() - 1);
}

void Document::rollback() {
  if (impl_->pending.empty()) return;
  // Resetting max_op lets the next op reuse the discarded counters, since none of them left this
  // replica.
  impl_->max_op = impl_->pending_start - 1;
  impl_->rebuild(impl_->changes.size());
}

std::uint64_t Document::revision() const {
  return impl_->revision;
}

std::vector<ChangeHash> Document::heads() const {
  // Sorted by hash so callers see a stable order.
  std::vector<ChangeHash> out;
  for (std::uint32_t i : impl_->heads) out.push_back(impl_->hash_of(i));
  std::sort(out.begin(), out.end());
  // Records the returned heads and the change count in a fixed ring of slots that wraps around,
  // overwriting the oldest.
  auto& slot = impl_->read_heads[impl_->read_heads_next++ % impl_->read_heads.size()];
  slot.heads = out;
  slot.changes = impl_->changes.size();
  return out;
}

std::vector<ChangeInfo> Document::changes() const {
  // Encodes any change still lacking an encoding first, so every reported hash matches the
  // change's content.
  impl_->materialize();
  std::vector<ChangeInfo> out;
  out.reserve(impl_->changes.size());
  for (std::size_t i = 0; i < impl_->changes.size(); ++i) {
    const auto& c = impl_->changes[i];
    ChangeInfo info{impl_->hash_of(i),
                    impl_->actors[c.actor],
                    c.seq,
                    c.start_op,
                    c.op_count,
                    c.time,
                    std::string(impl_->message_of(c)),
                    {}};
    for (std::uint32_t d : impl_->deps_of(c)) info.deps.push_back(impl_->hash_of(d));
    std::sort(info.deps.begin(), info.deps.end());
    out.push_back(std::move(info));
  }
  return out;
}

std::size_t Document::change_count() const {
  return impl_->changes.size();
}

std::vector<std::string> Document::messages_after(std::size_t count) const {
  // A count at or beyond the number of changes gives an empty list.
  std::vector<std::string> out;
  for (std::size_t i = count; i < impl_->changes.size(); ++i)
    out.emplace_back(impl_->message_of(impl_->changes[i]));
  return out;
}

std::size_t Document::queued_changes() const {
  return impl_->queue.size();
}

void detail::DocState::note_touch(OpId obj, bool insert) {
  // Consecutive revisions on the same object merge into one entry ending at `to`; the entry stays
  // inserts_only only while every merged op was an insert. Typing five characters in one text
  // makes one entry covering five revisions.
  if (!touched.empty() && touched.back().obj == obj && touched.back().to + 1 == revision) {
    touched.back().to = revision;
    touched.back().inserts_only = touched.back().inserts_only && insert;
    return;
  }
  // Bounded: a reader that waits this long gets nullopt and starts over.
  constexpr std::size_t kMaxTouches = std::size_t{1} << 17;
  // When the log reaches 2^17 entries, the older half is dropped and touched_from moves to the
  // last dropped revision, so older queries get nullopt.
  if (touched.size() >= kMaxTouches) {
    const std::size_t drop = touched.size() / 2;
    touched_from = touched[drop - 1].to;
    touched.erase(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  touched.push_back({revision, obj, insert});
}

// Gives nullopt when `revision` lies outside the log, such as one from before touched_from, which
// wraps to a huge distance. It also gives nullopt when more than `limit` entries follow it.
// Otherwise it returns each changed object once, and in `grown` those that only received inserts.
std::optional<Document::ChangedObjects> Document::objects_changed_since(std::uint64_t revision,
                                                                        std::size_t limit) const {
  const auto& s = *impl_;
  // Revisions count up from a random start, so they compare as distances from the log's start.
  const std::uint64_t since = revision - s.touched_from;
  if (since > s.revision - s.touched_from) return std::nullopt;
  // Entries are appended in increasing `to`, so partition_point finds the first one after `since`
  // by binary search.
  auto first = std::partition_point(s.touched.begin(), s.touched.end(),
                                    [&](const auto& t) { return t.to - s.touched_from <= since; });
  if (static_cast<std::size_t>(s.touched.end() - first) > limit) return std::nullopt;
  // (actor, counter, not inserts only): after sorting, an object's first entry tells whether
  // all of its runs only inserted.
  std::vector<std::tuple<std::uint32_t, std::uint64_t, bool>> runs;
  runs.reserve(static_cast<std::size_t>(s.touched.end() - first));
  for (auto it = first; it != s.touched.end(); ++it)
    runs.emplace_back(it->obj.actor, it->obj.counter, !it->inserts_only);
  // A descending sort groups each object's entries and puts a true "other" flag first, so the kept
  // first entry is false only when every run on that object only inserted.
  std::sort(runs.begin(), runs.end(), std::greater<>());
  ChangedObjects out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [actor, counter, other] = runs[i];
    if (i > 0 && std::get<0>(runs[i - 1]) == actor && std::get<1>(runs[i - 1]) == counter) continue;
    const ObjId id = s.external(detail::OpId{counter, actor});
    out.objects.push_back(id);
    if (!other) out.grown.push_back(id);
  }
  // Only `grown` is sorted by id; `objects` stays in the descending internal order.
  std::sort(out.grown.begin(), out.grown.end());
  return out;
}

}  // namespace crdt
