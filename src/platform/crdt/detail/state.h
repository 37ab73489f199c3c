// Internal state of a Document: actor table, objects with every op they ever received (so
// changes can be rebuilt from the state after a load), and the change history.
// Invariants: ops reach the state in causal order; each actor's changes cover disjoint,
// increasing counter ranges; a run's deleted flag equals "no value of the element survives".
// Owned by one Document; same thread rules.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/growing_table.h"
#include "platform/crdt/detail/sequence.h"
#include "platform/crdt/document.h"

namespace crdt::detail {

enum class Action : std::uint8_t {
  MapPut = 1,      // payload under key; pred: the values it replaces
  MapDel = 2,      // pred: the values it removes
  MapInc = 3,      // amount in payload (Int); pred: the counters it adds to
  SeqInsert = 4,   // list element after `elem`
  SeqSet = 5,      // new value of element `elem`; pred: the values it replaces
  SeqDel = 6,      // pred: the values of element `elem` it removes
  TextInsert = 7,  // `text` after `elem`, one op id per scalar value, each after the previous
  // The two ends of a formatting span in a text, each an element after `elem` that no read
  // shows: the start carries the name (in `key`) and value; `expand` says whether text typed
  // at that end joins the span. Received only; kept so they are written back unchanged.
  MarkBegin = 8,
  MarkEnd = 9,
};

// An op's pred. Nearly every op names one predecessor or none, so one id is kept inline and
// only two or more go to the heap: a typed delete then allocates nothing.
class PredList {
 public:
  PredList() = default;
  PredList(std::initializer_list<OpId> ids) { append(ids.begin(), ids.end()); }
  PredList(const std::vector<OpId>& v) { append(v.data(), v.data() + v.size()); }  // NOLINT
  PredList(const PredList& o) { append(o.begin(), o.end()); }
  PredList(PredList&& o) noexcept : n_(o.n_), one_(o.one_), many_(std::move(o.many_)) {
    o.n_ = 0;
  }
  PredList& operator=(const PredList& o) {
    if (this != &o) {
      clear();
      append(o.begin(), o.end());
    }
    return *this;
  }
  PredList& operator=(PredList&& o) noexcept {
    n_ = o.n_;
    one_ = o.one_;
    many_ = std::move(o.many_);
    o.n_ = 0;
    o.many_.clear();
    return *this;
  }
  operator std::vector<OpId>() const { return {begin(), end()}; }  // NOLINT: as a vector was

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  OpId* begin() { return n_ <= 1 ? &one_ : many_.data(); }
  OpId* end() { return begin() + n_; }
  const OpId* begin() const { return n_ <= 1 ? &one_ : many_.data(); }
  const OpId* end() const { return begin() + n_; }
  OpId& operator[](std::size_t i) { return begin()[i]; }
  const OpId& operator[](std::size_t i) const { return begin()[i]; }
  void push_back(OpId id) {
    if (n_ == 0) {
      one_ = id;
    } else {
      if (n_ == 1) many_.assign(1, one_);
      many_.push_back(id);
    }
    ++n_;
  }
  void clear() {
    n_ = 0;
    many_.clear();
  }

 private:
  void append(const OpId* b, const OpId* e) {
    for (; b != e; ++b) push_back(*b);
  }
  std::uint32_t n_ = 0;
  OpId one_;
  std::vector<OpId> many_;  // every id once there are two or more
};

// The preds of an op the state keeps: one pointer, null while empty (most map values replace
// nothing), so each of a document's hundreds of thousands of values pays 8 bytes for them
// rather than a vector's 24.
class IdList {
 public:
  IdList() = default;
  IdList(std::initializer_list<OpId> ids) { append(ids.begin(), ids.end()); }
  IdList(const std::vector<OpId>& v) { append(v.data(), v.data() + v.size()); }  // NOLINT
  IdList(const PredList& v) { append(v.begin(), v.end()); }                        // NOLINT
  IdList(const IdList& o) { append(o.begin(), o.end()); }
  IdList(IdList&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  IdList& operator=(const IdList& o) {
    if (this != &o) {
      clear();
      append(o.begin(), o.end());
    }
    return *this;
  }
  IdList& operator=(IdList&& o) noexcept {
    if (this != &o) {
      delete[] p_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~IdList() { delete[] p_; }
  operator std::vector<OpId>() const { return {begin(), end()}; }  // NOLINT: as a vector was
  operator PredList() const {  // NOLINT: an op's pred, as the state kept it
    PredList out;
    for (OpId id : *this) out.push_back(id);
    return out;
  }

  std::size_t size() const { return p_ ? p_[0].counter : 0; }
  bool empty() const { return size() == 0; }
  OpId* begin() { return p_ ? p_ + 1 : nullptr; }
  OpId* end() { return begin() + size(); }
  const OpId* begin() const { return p_ ? p_ + 1 : nullptr; }
  const OpId* end() const { return begin() + size(); }
  OpId& operator[](std::size_t i) { return begin()[i]; }
  const OpId& operator[](std::size_t i) const { return begin()[i]; }
  void push_back(OpId id) {
    const std::size_t n = size();
    if (!p_ || n == p_[0].actor) {
      const std::size_t cap = n ? 2 * n : 1;
      auto* grown = new OpId[cap + 1];
      grown[0] = OpId{n, static_cast<std::uint32_t>(cap)};
      if (n) std::copy(p_ + 1, p_ + 1 + n, grown + 1);
      delete[] p_;
      p_ = grown;
    }
    p_[n + 1] = id;
    p_[0].counter = n + 1;
  }
  void clear() {
    delete[] p_;
    p_ = nullptr;
  }

 private:
  void append(const OpId* b, const OpId* e) {
    for (; b != e; ++b) push_back(*b);
  }
  OpId* p_ = nullptr;  // p_[0]: the count (counter) and the room (actor); the ids after it
};

// A map key: up to 15 bytes kept in place, longer ones on the heap. Keys are nearly always
// short, and std::string takes 32 bytes for each of a document's hundreds of thousands.
class MapKey {
 public:
  MapKey() { b_[15] = 0; }
  explicit MapKey(std::string_view s) { assign(s); }
  MapKey(const MapKey& o) { assign(o.view()); }
  MapKey(MapKey&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    o.b_[15] = 0;
  }
  MapKey& operator=(const MapKey& o) {
    if (this != &o) {
      release();
      assign(o.view());
    }
    return *this;
  }
  MapKey& operator=(MapKey&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(b_, o.b_, sizeof b_);
      o.b_[15] = 0;
    }
    return *this;
  }
  ~MapKey() { release(); }
  std::string_view view() const {
    if (!on_heap()) return {reinterpret_cast<const char*>(b_), b_[15]};
    const char* p;
    std::uint32_t n;
    std::memcpy(&p, b_, sizeof p);
    std::memcpy(&n, b_ + 8, sizeof n);
    return {p, n};
  }
  operator std::string_view() const { return view(); }  // NOLINT: read as the key it is
  bool operator==(std::string_view s) const { return view() == s; }

 private:
  static constexpr unsigned char kHeap = 0x80;
  bool on_heap() const { return b_[15] == kHeap; }
  void assign(std::string_view s) {
    if (s.size() <= 15) {
      std::memcpy(b_, s.data(), s.size());
      b_[15] = static_cast<unsigned char>(s.size());
      return;
    }
    char* p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
    const auto n = static_cast<std::uint32_t>(s.size());  // bounded far below by chunk sizes
    std::memcpy(b_, &p, sizeof p);
    std::memcpy(b_ + 8, &n, sizeof n);
    b_[15] = kHeap;
  }
  void release() {
    if (!on_heap()) return;
    char* p;
    std::memcpy(&p, b_, sizeof p);
    delete[] p;
    b_[15] = 0;
  }
  // In place: the bytes, then their count in the last byte. On the heap: the pointer, the
  // count, and kHeap in the last byte.
  alignas(8) unsigned char b_[16];
};

// One op (or, for TextInsert, a run of ops) with ids (counter.., change actor).
struct Op {
  std::uint64_t counter = 0;
  Action action = Action::MapPut;
  OpId obj;
  std::string key;
  OpId elem;
  Payload payload;
  std::u32string text;
  PredList pred;
  bool expand = false;  // marks
  std::uint64_t width() const { return action == Action::TextInsert ? text.size() : 1; }
  bool is_mark() const { return action == Action::MarkBegin || action == Action::MarkEnd; }
};

// What encoding a change must know of all its ops before it writes the first: the actors
// other than the author that they name, and whether any is a mark.
struct OpsSummary {
  std::vector<std::uint32_t> others;  // each once, in no order
  bool with_marks = false;
  void add(const Op& op, std::uint32_t author) {
    const std::size_t had = others.size();
    note(others, op, author);
    // A transaction names few actors: keep each once.
    for (std::size_t i = had; i < others.size();) {
      if (std::find(others.begin(), others.begin() + i, others[i]) != others.begin() + i) {
        others.erase(others.begin() + i);
      } else {
        ++i;
      }
    }
    with_marks |= op.is_mark();
  }
  void clear() {
    others.clear();
    with_marks = false;
  }
  // Adds the actors `op` names other than `author` (repeats allowed; callers sort and dedupe).
  static void note(std::vector<std::uint32_t>& into, const Op& op, std::uint32_t author) {
    auto one = [&](OpId id) {
      if (id.counter != 0 && id.actor != author &&
          (into.empty() || into.back() != id.actor))
        into.push_back(id.actor);
    };
    one(op.obj);
    one(op.elem);
    for (const OpId& p : op.pred) one(p);
  }
};

// The open transaction's ops. In blocks: an op is large, and a long transaction (a pasted
// document, a replayed trace) would otherwise move all of them again at every doubling.
using PendingOps = zarn::BlockVector<Op, 8>;

// A mark element: hidden in its sequence (a deleted run with no deleter), its op kept here.
struct MarkOp {
  bool begin = false;
  bool expand = false;
  std::string name;  // begin only
  Scalar value;
};

// Ordered for size: a document holds one per map value. The payload's tail padding may hold
// the two small fields after it.
struct MapOp {
  OpId id;
  [[no_unique_address]] Payload payload;
  Action action = Action::MapPut;
  bool visible = false;  // a put nothing has replaced or removed yet
  IdList pred;
  std::int64_t inc_total = 0;  // increments added to a counter put
};

// The ops under one map key: nearly always one, kept inline so a key costs no allocation of
// its own; from the second on they move to the heap. The part of std::vector's interface the
// engine uses.
class MapOps {
 public:
  MapOps() {}  // NOLINT: the union's members start inactive
  ~MapOps() { reset(); }
  MapOps(const MapOps& o) {
    for (const MapOp& m : o) push_back(m);
  }
  MapOps(MapOps&& o) noexcept { take(std::move(o)); }
  MapOps& operator=(const MapOps& o) {
    if (this != &o) {
      reset();
      for (const MapOp& m : o) push_back(m);
    }
    return *this;
  }
  MapOps& operator=(MapOps&& o) noexcept {
    if (this != &o) {
      reset();
      take(std::move(o));
    }
    return *this;
  }

  std::size_t size() const { return heap_ ? many_.size() : one_used_; }
  bool empty() const { return size() == 0; }
  MapOp* begin() { return heap_ ? many_.data() : &one_; }
  MapOp* end() { return begin() + size(); }
  const MapOp* begin() const { return heap_ ? many_.data() : &one_; }
  const MapOp* end() const { return begin() + size(); }
  MapOp& operator[](std::size_t i) { return begin()[i]; }
  const MapOp& operator[](std::size_t i) const { return begin()[i]; }
  void reserve(std::size_t n) {
    if (n > 1) spill(n);
  }
  void push_back(MapOp m) {
    if (!heap_ && !one_used_) {
      new (&one_) MapOp(std::move(m));
      one_used_ = true;
      return;
    }
    if (!heap_) spill(2);
    many_.push_back(std::move(m));
  }

 private:
  void spill(std::size_t cap) {
    if (heap_) {
      many_.reserve(cap);
      return;
    }
    std::vector<MapOp> v;
    v.reserve(cap);
    if (one_used_) {
      v.push_back(std::move(one_));
      one_.~MapOp();
      one_used_ = false;
    }
    new (&many_) std::vector<MapOp>(std::move(v));
    heap_ = true;
  }
  void reset() {
    if (heap_)
      many_.~vector();
    else if (one_used_)
      one_.~MapOp();
    heap_ = false;
    one_used_ = false;
  }
  void take(MapOps&& o) {
    if (o.heap_) {
      new (&many_) std::vector<MapOp>(std::move(o.many_));
      heap_ = true;
    } else if (o.one_used_) {
      new (&one_) MapOp(std::move(o.one_));
      one_used_ = true;
    }
    o.reset();
  }
  union {
    MapOp one_;
    std::vector<MapOp> many_;
  };
  bool one_used_ = false;
  bool heap_ = false;
};

struct ElemOp {
  OpId id;
  Action action = Action::SeqSet;
  Payload payload;
  IdList pred;
  bool visible = false;
};

// Sets and deletes an element received after its insert.
struct ElemExtra {
  bool insert_visible = true;
  std::vector<ElemOp> ops;
};

// A map's keys with their ops, sorted bytewise in one array. Maps hold few keys (a message about
// ten), and a binary search over one array costs far fewer cache misses than a tree of nodes.
class KeyTable {
 public:
  using Entry = std::pair<MapKey, MapOps>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

  const_iterator find(std::string_view key) const {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  iterator find(std::string_view key) {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  // The ops under `key`, inserted empty when absent. Keys arriving in order (a load) append.
  MapOps& operator[](std::string_view key) {
    // Room for a few keys at once: most maps get several, and growing one at a time from
    // nothing would allocate at the first, second and third.
    if (entries_.capacity() == 0) entries_.reserve(4);
    if (entries_.empty() || std::string_view(entries_.back().first) < key) {
      return entries_.emplace_back(MapKey(key), MapOps{}).second;
    }
    auto it = lower(key);
    if (it != entries_.end() && it->first == key) return it->second;
    return entries_.emplace(it, MapKey(key), MapOps{})->second;
  }
  // Takes `room` (empty, with capacity) as the array's storage while this table has none: a
  // load allocates it where it is cheaper.
  void adopt(std::vector<Entry>&& room) {
    if (entries_.capacity() == 0 && room.empty()) entries_ = std::move(room);
  }
  // Asks the cache for the array a lookup will search.
  void prefetch() const {
    const char* p = reinterpret_cast<const char*>(entries_.data());
    const std::size_t bytes = std::min<std::size_t>(entries_.size() * sizeof(Entry), 512);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
  }
  void erase(std::string_view key) {
    auto it = find(key);
    if (it != entries_.end()) entries_.erase(it);
  }

 private:
  const_iterator lower(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, std::string_view k) { return e.first.view() < k; });
  }
  iterator lower(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, std::string_view k) { return e.first.view() < k; });
  }
  std::vector<Entry> entries_;
};

// The extras of one list or text, allocated with the first: most sequences never get any,
// and an empty hash table costs 56 bytes in every object. The part of std::unordered_map's
// interface the engine uses; while nothing is allocated, iterators come from one shared empty
// table that is never written, so find() and end() still compare.
class ExtrasTable {
 public:
  using Map = std::unordered_map<OpId, ElemExtra, OpIdHash>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  bool empty() const { return !m_ || m_->empty(); }
  std::size_t size() const { return m_ ? m_->size() : 0; }
  std::size_t count(OpId id) const { return m_ ? m_->count(id) : 0; }
  iterator begin() { return map().begin(); }
  iterator end() { return map().end(); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  iterator find(OpId id) { return map().find(id); }
  const_iterator find(OpId id) const { return map().find(id); }
  ElemExtra& operator[](OpId id) { return made()[id]; }
  template <typename... A>
  std::pair<iterator, bool> emplace(A&&... a) {
    return made().emplace(std::forward<A>(a)...);
  }

 private:
  static Map& none() {
    static Map m;
    return m;
  }
  Map& map() const { return m_ ? *m_ : none(); }
  Map& made() {
    if (!m_) m_ = std::make_unique<Map>();
    return *m_;
  }
  std::unique_ptr<Map> m_;
};

// The element order of a list or text, held in its object: a chat document holds hundreds of
// thousands of lists and texts, most of them empty or short, and an allocation for each costs
// more than the room it leaves unused in a map's object.
class SeqSlot {
 public:
  explicit operator bool() const { return s_.present(); }
  Sequence* operator->() { return &s_; }
  const Sequence* operator->() const { return &s_; }
  Sequence& operator*() { return s_; }
  const Sequence& operator*() const { return s_; }
  Sequence* get() { return s_.present() ? &s_ : nullptr; }
  const Sequence* get() const { return s_.present() ? &s_ : nullptr; }
  void emplace(bool text) { s_ = Sequence(text); }

 private:
  Sequence s_;
};

struct Object {
  ObjType type = ObjType::Map;
  // Where the object that holds this one sits in the ObjectStore (none for the root): the
  // object the op that made it wrote into. Always before this one, so following parents ends
  // at the root. It never changes, and fits in padding.
  std::uint32_t parent = 0xffffffffu;
  KeyTable keys;       // maps
  SeqSlot seq;         // lists and texts
  ExtrasTable extras;  // lists and texts
};

// Open-addressing index from object id to its place in the ObjectStore. Reads look objects up
// by id far more often than anything else, and the owning node-based map costs two cache
// misses per lookup. Objects are never removed one by one, so the table only grows (a step at
// each insert, see GrowingTable) or is replaced wholesale. Slots of 16 bytes: a document of
// many small objects holds a table of a million of them.
class ObjectIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t find(OpId id) const {
    const Slot* s = table_.find(Slot{id.counter, id.actor, 0});
    return s ? s->index : kNone;
  }
  void put(OpId id, std::uint32_t index) { table_.put(Slot{id.counter, id.actor, index}); }
  // Asks the cache for the slot a lookup or insert of `id` starts at.
  [[gnu::always_inline]] void prefetch(OpId id) const {
    table_.prefetch(Slot{id.counter, id.actor, 0});
  }
  void reserve(std::size_t n) { table_.reserve(n); }

 private:
  struct Slot {
    std::uint64_t counter;
    std::uint32_t actor;
    std::uint32_t index;  // kNone: empty slot
  };
  struct Traits {
    static Slot empty() { return Slot{0, 0, kNone}; }
    static bool is_empty(const Slot& s) { return s.index == kNone; }
    static bool same_key(const Slot& a, const Slot& b) {
      return a.counter == b.counter && a.actor == b.actor;
    }
    // Objects created close together (a message map and its text and lists) have close
    // counters; ids in one block of 2^kBlockBits counters share a run of slots, so reading one
    // message's objects touches one or two cache lines of the table instead of one per object.
    static constexpr unsigned kBlockBits = 3;
    static std::size_t home(const Slot& s, std::size_t mask, unsigned bits) {
      const unsigned shift = 64 - (bits - kBlockBits);
      const std::uint64_t block =
          ((s.counter >> kBlockBits) ^ (std::uint64_t{s.actor} << 40)) * 0x9E3779B97F4A7C15ULL;
      return static_cast<std::size_t>(((block >> shift) << kBlockBits) |
                                      (s.counter & ((1u << kBlockBits) - 1))) &
             mask;
    }
  };
  zarn::GrowingTable<Slot, Traits> table_;
};

// Owns the objects, in creation order, each in place (lookups by id go through ObjectIndex).
// In blocks: growing it moves nothing, so pointers to objects stay valid, and no object costs
// an allocation of its own.
class ObjectStore {
 public:
  using Entry = std::pair<OpId, Object>;
  std::uint32_t add(OpId id, ObjType type) {
    entries_.push_back(Entry{id, Object{}});
    entries_.back().second.type = type;
    return static_cast<std::uint32_t>(entries_.size() - 1);
  }
  Object& operator[](std::uint32_t i) { return entries_[i].second; }
  const Object& operator[](std::uint32_t i) const { return entries_[i].second; }
  OpId id_at(std::uint32_t i) const { return entries_[i].first; }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  zarn::BlockVector<Entry> entries_;
};

// A change as it is made or received, before DocState::add_change files it.
struct ChangeDraft {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t op_count = 0;
  std::int64_t time = 0;
  std::string message;
  std::vector<std::uint32_t> deps;  // indexes of earlier changes
  bool hash_known = false;
  ChangeHash hash;
  Bytes encoded;  // canonical chunk; empty until built
};

// A filed change as ChangeTable hands it out. Its hash, message, encoded chunk and deps beyond
// the first live in DocState's side tables; read them through its accessors.
struct ChangeRec {
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint64_t start_op = 0;
  std::uint64_t op_count = 0;
  std::int64_t time = 0;
  std::uint32_t actor = 0;
  std::uint32_t seq = 0;  // its place among the actor's changes, so it fits
  std::uint32_t dep = 0;  // the one dep, or with more an index into DocState::dep_lists
  std::uint32_t ndeps : 31 = 0;
  std::uint32_t hash_known : 1 = 0;
  std::uint32_t message = kNone;  // index into DocState::messages
  std::uint32_t encoded = kNone;  // index into DocState::encodings
};

// The change history, by index. A history of one change per edit (hundreds of thousands of
// single-character commits) is mostly chains: one actor, each change the next seq, depending on
// the one before, its ops right after that one's, the same op count and message, and times a
// constant step apart. Such a chain is stored as one span, so loading or holding it costs
// nothing per change. Records are handed out by value; the hash-known flag and encoded index
// (set per change) sit in blocks allocated by the first change of each that gets one.
class ChangeTable {
 public:
  ChangeTable() = default;
  ChangeTable(ChangeTable&&) noexcept = default;
  ChangeTable& operator=(ChangeTable&&) noexcept = default;
  ChangeTable(const ChangeTable& o) { *this = o; }
  ChangeTable& operator=(const ChangeTable& o) {
    if (this == &o) return *this;
    spans_ = o.spans_;
    block_span_ = o.block_span_;
    size_ = o.size_;
    extras_.clear();
    extras_.resize(o.extras_.size());
    for (std::size_t b = 0; b < o.extras_.size(); ++b)
      if (o.extras_[b]) extras_[b] = std::make_unique<Extra>(*o.extras_[b]);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for n more changes filed one span each, at most (a load sizes it once; address space
  // a chain of them never touches costs no memory).
  void reserve(std::size_t n) {
    spans_.reserve(spans_.size() + n);
    block_span_.reserve(((size_ + n) >> kBits) + 1);
  }

  ChangeRec operator[](std::size_t i) const { return at(span_of(i), i); }
  ChangeRec back() const { return (*this)[size_ - 1]; }

  // Files `rec` as the next change (its hash_known and encoded included).
  void push_back(const ChangeRec& rec) {
    std::int64_t step = 0;
    if (extends(rec, &step)) {
      spans_.back().step_time = step;
    } else {
      start_span(rec, 0);
    }
    grow(1);
    if (rec.hash_known) set_known(size_ - 1, true);
    if (rec.encoded != ChangeRec::kNone) set_encoded(size_ - 1, rec.encoded);
  }
  // Files `count` changes at once: `first` and then each the next seq, depending on the one
  // before, with the same op count and message, its ops right after the previous one's, and
  // its time `step_time` after. The caller checks that none of it overflows.
  void push_chain(const ChangeRec& first, std::uint32_t count, std::int64_t step_time) {
    if (count == 0) return;
    push_back(first);
    if (count == 1) return;
    Span& s = spans_.back();
    if (s.count == 1) s.step_time = step_time;
    if (s.count != 1 || s.step_time != step_time) {
      // `first` extended an earlier span with another step: the rest start their own.
      ChangeRec next = first;
      next.start_op += first.op_count;
      next.time = static_cast<std::int64_t>(static_cast<std::uint64_t>(first.time) +
                                            static_cast<std::uint64_t>(step_time));
      next.seq += 1;
      next.dep = static_cast<std::uint32_t>(size_ - 1);
      next.ndeps = 1;
      start_span(next, step_time);
      grow(count - 1);
      return;
    }
    grow(count - 1);
  }
  // Drops the newest change; true when it was the only one of its span (so side entries
  // filed for it alone can go too).
  bool pop_back() {
    const std::size_t i = size_ - 1;
    if (Extra* e = extra(i)) {
      e->known[i & kMask] = false;
      e->encoded[i & kMask] = ChangeRec::kNone;
    }
    if ((i & kMask) == 0) block_span_.pop_back();
    --size_;
    Span& s = spans_.back();
    if (--s.count > 0) return false;
    spans_.pop_back();
    return true;
  }

  void set_known(std::size_t i, bool known) {
    if (!known && !extra(i)) return;
    made(i).known[i & kMask] = known;
  }
  void set_encoded(std::size_t i, std::uint32_t index) {
    if (index == ChangeRec::kNone && !extra(i)) return;
    made(i).encoded[i & kMask] = index;
  }
  // The last change among first..last (one actor's, consecutive) whose ops start at or before
  // `counter`; nullopt when none does. A search over spans, not changes.
  std::optional<std::size_t> last_starting_at(std::size_t first, std::size_t last,
                                              std::uint64_t counter) const {
    const std::size_t lo = span_of(first), hi = span_of(last) + 1;
    auto it = std::partition_point(spans_.begin() + static_cast<std::ptrdiff_t>(lo),
                                   spans_.begin() + static_cast<std::ptrdiff_t>(hi),
                                   [&](const Span& sp) { return sp.start_op <= counter; });
    if (it == spans_.begin() + static_cast<std::ptrdiff_t>(lo)) {
      // The first span may begin before `first` (it holds other changes too, never another
      // actor's, so not in this list): nothing in the list starts early enough.
      return std::nullopt;
    }
    const Span& sp = *(it - 1);
    std::uint64_t j = sp.op_count == 0 ? sp.count - 1 : (counter - sp.start_op) / sp.op_count;
    j = std::min<std::uint64_t>(j, sp.count - 1);
    std::size_t i = sp.first + static_cast<std::size_t>(j);
    i = std::clamp(i, first, last);
    if ((*this)[i].start_op > counter) return std::nullopt;
    return i;
  }
  bool known(std::size_t i) const {
    const Extra* e = extra(i);
    return e && e->known[i & kMask];
  }
  // The first change at or after i in a block where some change has a flag or index set.
  std::size_t next_with_extras(std::size_t i) const {
    while (i < size_ && !extra(i)) i = ((i >> kBits) + 1) << kBits;
    return std::min(i, size_);
  }
  // Forgets every change's hash-known flag and encoded index.
  void clear_extras() { extras_.clear(); }

  // Walks the spans alongside, so a pass over the history looks up no span.
  class Iter {
   public:
    Iter(const ChangeTable* t, std::size_t i)
        : t_(t), i_(i), r_(i < t->size_ ? t->span_of(i) : 0) {}
    ChangeRec operator*() const { return t_->at(r_, i_); }
    Iter& operator++() {
      if (++i_ - t_->spans_[r_].first >= t_->spans_[r_].count) ++r_;
      return *this;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }
    bool operator!=(const Iter& o) const { return i_ != o.i_; }

   private:
    const ChangeTable* t_;
    std::size_t i_;
    std::size_t r_;
  };
  Iter begin() const { return Iter(this, 0); }
  Iter end() const { return Iter(this, size_); }

 private:
  static constexpr unsigned kBits = 10;
  static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;
  struct Span {
    std::uint64_t start_op = 0;  // of its first change
    std::uint64_t op_count = 0;  // of each
    std::int64_t time = 0;       // of its first change
    std::int64_t step_time = 0;
    std::uint32_t actor = 0;
    std::uint32_t seq = 0;  // of its first change
    std::uint32_t dep = 0;  // of its first change; each later one depends on the one before
    std::uint32_t ndeps = 0;
    std::uint32_t message = ChangeRec::kNone;
    std::uint32_t first = 0;  // index of its first change
    std::uint32_t count = 0;
  };
  struct Extra {
    Extra() { encoded.fill(ChangeRec::kNone); }
    std::array<std::uint32_t, std::size_t{1} << kBits> encoded;
    std::bitset<std::size_t{1} << kBits> known;
  };

  // Change i, which span `span` holds.
  ChangeRec at(std::size_t span, std::size_t i) const {
    const Span& s = spans_[span];
    const auto j = static_cast<std::uint32_t>(i - s.first);
    ChangeRec r;
    r.start_op = s.start_op + std::uint64_t{j} * s.op_count;
    r.op_count = s.op_count;
    r.time = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.time) +
                                       std::uint64_t{j} * static_cast<std::uint64_t>(s.step_time));
    r.actor = s.actor;
    r.seq = s.seq + j;
    if (j == 0) {
      r.dep = s.dep;
      r.ndeps = s.ndeps;
    } else {
      r.dep = static_cast<std::uint32_t>(i - 1);
      r.ndeps = 1;
    }
    r.message = s.message;
    if (const Extra* e = extra(i)) {
      r.hash_known = e->known[i & kMask] ? 1 : 0;
      r.encoded = e->encoded[i & kMask];
    }
    return r;
  }
  // A new, empty last span whose first change will be `rec`.
  void start_span(const ChangeRec& rec, std::int64_t step_time) {
    Span s;
    s.start_op = rec.start_op;
    s.op_count = rec.op_count;
    s.time = rec.time;
    s.step_time = step_time;
    s.actor = rec.actor;
    s.seq = rec.seq;
    s.dep = rec.dep;
    s.ndeps = rec.ndeps;
    s.message = rec.message;
    s.first = static_cast<std::uint32_t>(size_);
    spans_.push_back(s);
  }
  // Whether `rec` continues the last span, and the span's time step if it does.
  bool extends(const ChangeRec& rec, std::int64_t* step_out) const {
    if (spans_.empty()) return false;
    const Span& s = spans_.back();
    const std::uint64_t n = s.count;
    if (rec.actor != s.actor || rec.seq != s.seq + n || rec.op_count != s.op_count ||
        rec.ndeps != 1 || rec.dep + 1 != size_ || rec.message != s.message ||
        rec.start_op != s.start_op + n * s.op_count || n >= 0x7fffffffu)
      return false;
    std::int64_t step = s.step_time;
    if (n == 1 && __builtin_sub_overflow(rec.time, s.time, &step)) return false;
    *step_out = step;
    return rec.time == static_cast<std::int64_t>(static_cast<std::uint64_t>(s.time) +
                                                 n * static_cast<std::uint64_t>(step));
  }
  // Adds `n` changes to the last span (fixing its step on its second change).
  void grow(std::uint32_t n) {
    Span& s = spans_.back();
    const auto span = static_cast<std::uint32_t>(spans_.size() - 1);
    for (std::size_t i = (size_ + kMask) & ~kMask; i < size_ + n; i += kMask + 1)
      block_span_.push_back(span);
    s.count += n;
    size_ += n;
  }
  std::size_t span_of(std::size_t i) const {
    std::size_t r = block_span_[i >> kBits];
    const Span& s = spans_[r];
    if (i - s.first < s.count) return r;
    // A block of single changes: the span is as far on as the change.
    const std::size_t guess = r + (i - s.first);
    if (guess < spans_.size() && spans_[guess].first == i) return guess;
    const std::size_t end = std::min(spans_.size(), r + kMask + 2);
    auto it = std::upper_bound(spans_.begin() + static_cast<std::ptrdiff_t>(r),
                               spans_.begin() + static_cast<std::ptrdiff_t>(end), i,
                               [](std::size_t x, const Span& sp) { return x < sp.first; });
    return static_cast<std::size_t>(it - spans_.begin()) - 1;
  }
  const Extra* extra(std::size_t i) const {
    const std::size_t b = i >> kBits;
    return b < extras_.size() ? extras_[b].get() : nullptr;
  }
  Extra* extra(std::size_t i) { return const_cast<Extra*>(std::as_const(*this).extra(i)); }
  Extra& made(std::size_t i) {
    const std::size_t b = i >> kBits;
    if (b >= extras_.size()) extras_.resize(b + 1);
    if (!extras_[b]) extras_[b] = std::make_unique<Extra>();
    return *extras_[b];
  }

  std::vector<Span> spans_;
  std::vector<std::uint32_t> block_span_;  // the span holding change b << kBits
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<Extra>> extras_;
};

// One actor's changes in seq order, as runs of consecutive change indexes: a history of one
// actor's commits is one run.
class ActorChanges {
 public:
  std::size_t size() const { return runs_.empty() ? 0 : runs_.back().end; }
  bool empty() const { return runs_.empty(); }
  std::uint32_t back() const {
    return runs_.back().first + (runs_.back().end - start(runs_.size() - 1)) - 1;
  }
  std::uint32_t operator[](std::size_t k) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), k,
                               [](std::size_t x, const Run& r) { return x < r.end; });
    const std::size_t r = static_cast<std::size_t>(it - runs_.begin());
    return runs_[r].first + static_cast<std::uint32_t>(k - start(r));
  }
  // Files changes first..first+n-1 after the ones held.
  void push_range(std::uint32_t first, std::uint32_t n) {
    if (n == 0) return;
    if (!runs_.empty() && back() + 1 == first)
      runs_.back().end += n;
    else
      runs_.push_back(Run{first, static_cast<std::uint32_t>(size()) + n});
  }
  void push_back(std::uint32_t index) { push_range(index, 1); }
  void pop_back() {
    if (--runs_.back().end == start(runs_.size() - 1)) runs_.pop_back();
  }
  // Its runs of consecutive change indexes, in order: (first index, how many).
  std::size_t run_count() const { return runs_.size(); }
  std::pair<std::uint32_t, std::uint32_t> run(std::size_t r) const {
    return {runs_[r].first, runs_[r].end - start(r)};
  }

 private:
  struct Run {
    std::uint32_t first;  // change index of its first entry
    std::uint32_t end;    // the position after its last entry
  };
  std::uint32_t start(std::size_t r) const { return r == 0 ? 0 : runs_[r - 1].end; }
  std::vector<Run> runs_;
};

// Change hashes by change index, in blocks allocated by the first hash each holds: a load
// that knows only its heads' hashes holds a block or two, not a hash per change.
class HashBlocks {
 public:
  HashBlocks() = default;
  HashBlocks(HashBlocks&&) noexcept = default;
  HashBlocks& operator=(HashBlocks&&) noexcept = default;
  HashBlocks(const HashBlocks& o) { *this = o; }
  HashBlocks& operator=(const HashBlocks& o) {
    if (this == &o) return *this;
    blocks_.clear();
    blocks_.resize(o.blocks_.size());
    for (std::size_t b = 0; b < o.blocks_.size(); ++b)
      if (o.blocks_[b]) blocks_[b] = std::make_unique<Block>(*o.blocks_[b]);
    return *this;
  }
  const ChangeHash& operator[](std::size_t i) const { return (*blocks_[i >> kBits])[i & kMask]; }
  void set(std::size_t i, const ChangeHash& h) {
    const std::size_t b = i >> kBits;
    if (b >= blocks_.size()) blocks_.resize(b + 1);
    if (!blocks_[b]) blocks_[b] = std::make_unique<Block>();
    (*blocks_[b])[i & kMask] = h;
  }
  void clear() { blocks_.clear(); }

 private:
  static constexpr unsigned kBits = 10;
  static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;
  using Block = std::array<ChangeHash, std::size_t{1} << kBits>;
  std::vector<std::unique_ptr<Block>> blocks_;
};

struct ChangeHashHash {
  std::size_t operator()(const ChangeHash& h) const {
    std::size_t v;
    static_assert(sizeof v <= sizeof h.bytes);
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// Change index by hash: open addressing over the hash's own bytes (already uniform), so a
// lookup is one probe into one array instead of a walk through heap nodes.
class HashIndex {
 public:
  const std::uint32_t* find(const ChangeHash& h) const {
    const Slot* s = table_.find(Slot{h.bytes, 0});
    return s ? &s->index : nullptr;
  }
  bool contains(const ChangeHash& h) const { return find(h) != nullptr; }
  void put(const ChangeHash& h, std::uint32_t index) { table_.put(Slot{h.bytes, index}); }
  void erase(const ChangeHash& h) { table_.erase(Slot{h.bytes, 0}); }
  std::size_t size() const { return table_.size(); }
  void clear() { table_.clear(); }
  void reserve(std::size_t n) { table_.reserve(n); }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  struct Slot {
    std::array<std::uint8_t, 32> hash;
    std::uint32_t index;  // kEmpty: empty slot
  };
  struct Traits {
    static Slot empty() { return Slot{{}, kEmpty}; }
    static bool is_empty(const Slot& s) { return s.index == kEmpty; }
    static bool same_key(const Slot& a, const Slot& b) { return a.hash == b.hash; }
    static std::size_t home(const Slot& s, std::size_t mask, unsigned) {
      std::size_t v;
      std::memcpy(&v, s.hash.data(), sizeof v);
      return v & mask;
    }
  };
  zarn::GrowingTable<Slot, Traits> table_;
};

// A decoded change chunk with actor references still local to the chunk.
struct DecodedChange {
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::string message;
  std::vector<ChangeHash> deps;
  std::vector<ActorId> actors;  // [0] is the change's actor
  std::vector<Op> ops;          // actor fields index `actors`
  std::uint64_t op_count = 0;
  ChangeHash hash;
  Bytes encoded;
  bool saved = false;  // written by a save while it waits for its deps
  // The ops were checked and let go to bound a large batch's memory; they are decoded again
  // from `encoded` when the change is applied.
  bool ops_later = false;
};

struct DocState {
  std::vector<ActorId> actors;
  std::map<ActorId, std::uint32_t> actor_index;
  // The actor the last id lookup named: a run of edits names one object over and over.
  mutable ActorId last_actor;
  mutable std::uint32_t last_actor_index = UINT32_MAX;
  std::uint32_t self = 0;

  ObjectStore objects;
  ObjectIndex object_index;  // the same objects, for lookups; kept by create_object
  // The object the last lookup found: edits name one object over and over. An object keeps
  // its place until the objects are rebuilt, which forgets it.
  mutable OpId last_object;
  mutable std::uint32_t last_object_index = ObjectIndex::kNone;
  // Mark elements of every text, by op id; empty in documents without marks, which keeps
  // their per-element checks to one test of emptiness.
  std::unordered_map<OpId, MarkOp, OpIdHash> marks;
  std::uint64_t max_op = 0;

  ChangeTable changes;
  // Their side tables (see ChangeRec), each appended to in change order.
  HashBlocks change_hashes;  // where hash_known
  zarn::BlockVector<std::vector<std::uint32_t>> dep_lists;
  zarn::BlockVector<std::string> messages;
  zarn::BlockVector<Bytes> encodings;
  const ChangeHash& hash_of(std::size_t i) const { return change_hashes[i]; }
  // A change's deps. A lone dep is held by value: records are handed out by value, and a
  // list must not point into one that is gone by the time it is read.
  class DepList {
   public:
    explicit DepList(std::uint32_t one, std::size_t n) : one_(one), n_(n) {}
    explicit DepList(const std::vector<std::uint32_t>& many)
        : many_(many.data()), n_(many.size()) {}
    const std::uint32_t* begin() const { return many_ ? many_ : &one_; }
    const std::uint32_t* end() const { return begin() + n_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

   private:
    const std::uint32_t* many_ = nullptr;
    std::uint32_t one_ = 0;
    std::size_t n_ = 0;
  };
  DepList deps_of(const ChangeRec& c) const {
    if (c.ndeps <= 1) return DepList(c.dep, c.ndeps);
    return DepList(dep_lists[c.dep]);
  }
  std::string_view message_of(const ChangeRec& c) const {
    return c.message == ChangeRec::kNone ? std::string_view()
                                         : std::string_view(messages[c.message]);
  }
  ByteView encoded_of(const ChangeRec& c) const {
    return c.encoded == ChangeRec::kNone ? ByteView() : ByteView(encodings[c.encoded]);
  }
  void set_hash(std::size_t i, const ChangeHash& h) {
    change_hashes.set(i, h);
    changes.set_known(i, true);
  }
  void set_encoded(std::size_t i, Bytes b);
  // Forgets every change's hash and encoding (they are rebuilt by materialize).
  void forget_encodings();
  // Hashes of the changes below hash_indexed that have one; hashes() brings it up to date.
  // Local commits do not index themselves: most sessions never look a change up by hash.
  HashIndex hash_index;
  std::size_t hash_indexed = 0;
  HashIndex& hashes();
  std::vector<std::uint32_t> heads;         // change indexes, unordered
  std::vector<ActorChanges> actor_changes;  // per actor, in seq order
  std::size_t saved_changes = 0;            // changes covered by the last save
  // The heads last read through Document::heads() (the newest few) and the number of changes
  // each covered: changes_since(such heads) is every change after that many, without walking
  // the history.
  struct ReadHeads {
    std::vector<ChangeHash> heads;
    std::size_t changes = 0;
  };
  std::array<ReadHeads, 4> read_heads{};
  std::size_t read_heads_next = 0;

  // The open transaction.
  PendingOps pending;
  OpsSummary pending_summary;
  std::uint64_t pending_start = 0;
  std::uint64_t pending_width = 0;

  std::vector<DecodedChange> queue;  // waiting for their deps

  std::uint64_t revision = 0;  // see Document::revision; bumped by apply_op and rebuild
  // The objects written since revision `touched_from`, for Document::objects_changed_since: one
  // entry per run of consecutive ops on one object, `to` being the revision after its last op.
  // A new state or a rebuild starts it afresh; it drops its older half when long. A deque, so
  // neither growing nor dropping copies what stays (a vector's doubling did, in one write).
  struct Touch {
    std::uint64_t to = 0;
    OpId obj;
    bool inserts_only = true;  // every op of the run inserted list or text elements
  };
  std::deque<Touch> touched;
  std::uint64_t touched_from = 0;
  void note_touch(OpId obj, bool insert);  // right after an op's ++revision
  void restart_touches() {
    touched.clear();
    touched_from = revision;
  }
  // Loading a file in the engine's earlier format: change hashes follow the old encoding until
  // the load ends and every change is re-encoded.
  bool legacy = false;
  // Changes received in an encoding other than the canonical one (see Document::save).
  std::size_t noncanonical = 0;
  // The last load built this state from load facts rather than rebuilding every change.
  bool loaded_with_facts = false;
  // Buffers a load left frozen texts pointing into (see Sequence::freeze); dropped with the
  // objects.
  std::vector<std::unique_ptr<std::uint8_t[]>> retained;

  // --- helpers (document.cpp)
  std::uint32_t intern_actor(const ActorId& a);
  bool id_less(OpId a, OpId b) const;
  static bool id_less_ctx(const void* ctx, OpId a, OpId b);
  Object* object(OpId id);
  const Object* object(OpId id) const;
  std::optional<OpId> resolve(const ObjId& id) const;  // the id; the object may not exist
  const Object* find(const ObjId& id) const;
  ObjId external(OpId id) const;
  Value value_of(const Payload& p, OpId id, std::int64_t inc_total) const;
  std::optional<Value> elem_value(const Object& o, const Sequence::Pos& p) const;
  std::optional<Value> elem_value(const Object& o, const Run& r, std::uint32_t off) const;
  // The surviving payload of a list element with the id of the op that wrote it (into `id`);
  // null when nothing survives.
  const Payload* elem_winner(const Object& o, const Run& r, std::uint32_t off, OpId* id) const;
  std::vector<const MapOp*> visible_ops(const Object& o, std::string_view key) const;
  // The value get() reads under one key: the visible op with the greatest id.
  const MapOp* winner(const MapOps& ops) const;
  // Makes an object inside the one at store index `parent` (none: the root).
  Object* create_object(OpId id, ObjType type, std::uint32_t parent = ObjectIndex::kNone);
  // Sets every object's parent from the ops that made them, for a state decoded without them.
  void link_parents();

  // Typing on: characters inserted locally after the last one the open transaction inserted
  // into the same text join that insert op and its run, with no op of their own. False,
  // changing nothing, when the insert is not that.
  bool type_on(OpId obj, Object& o, const Sequence::Pos& at, OpId after,
               std::u32string_view chars);
  // Applies one op (already validated) to the state. Used by local writes and remote changes.
  // Local ops pass `at`: the element they name (the origin for inserts; null for the head).
  zarn::Result<void> apply_op(const Op& op, std::uint32_t actor, bool local,
                              const Sequence::Pos* at = nullptr, Object* target = nullptr);
  void refresh_visibility(Object& o, OpId elem);

  // Registers a complete change (ops already applied) and updates the heads.
  std::uint32_t add_change(ChangeDraft&& draft);
  // The same for a record whose side data are filed already (deps_of(rec) must read). Inline:
  // a load files every change of a long history through here.
  std::uint32_t file_change(const ChangeRec& rec) { return file_chain(rec, 1, 0); }
  // The same for a chain of `count` changes starting with `first` (see
  // ChangeTable::push_chain); returns the index of the first.
  std::uint32_t file_chain(const ChangeRec& first, std::uint32_t count, std::int64_t step_time) {
    const auto idx = static_cast<std::uint32_t>(changes.size());
    for (std::uint32_t d : deps_of(first)) std::erase(heads, d);
    heads.push_back(idx + count - 1);
    actor_changes[first.actor].push_range(idx, count);
    max_op = std::max(max_op, first.start_op + std::uint64_t{count} * first.op_count - 1);
    changes.push_chain(first, count, step_time);
    return idx;
  }
  // The open transaction's last op when it is a text insert into `obj` whose last character
  // is `after` and the newest op: characters inserted after `after` extend it.
  Op* insert_typed_on(OpId obj, OpId after) {
    if (pending.empty()) return nullptr;
    Op& last = pending.back();
    if (last.action != Action::TextInsert || !(last.obj == obj) ||
        last.counter + last.text.size() != max_op + 1 || !(after == OpId{max_op, self}))
      return nullptr;
    return &last;
  }
  // Drops the newest change, its side data and its hash from the index (heads are left to
  // the caller).
  void pop_change();
  // Everything but the ops of change i, for encoding it again (reuses `out`'s storage).
  void draft_of(std::size_t i, ChangeDraft& out) const;
  std::optional<std::uint32_t> change_of(OpId id) const;
  // Builds the canonical bytes and hash of every change that lacks them.
  void materialize();
  // Replaces the object state with one rebuilt from the committed changes below `keep_changes`
  // (drops pending ops and a half-applied change).
  void rebuild(std::size_t keep_changes);
  void commit_pending(std::optional<std::int64_t> time = std::nullopt, std::string message = {});
};

}  // namespace crdt::detail

namespace crdt {

struct Document::Impl : detail::DocState {};

}  // namespace crdt
