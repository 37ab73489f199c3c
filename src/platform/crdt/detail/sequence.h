// The element order of one list or text: a B+-tree whose leaves hold runs of consecutive
// inserts by one actor (each element inserted after the previous one), with visible-element
// counts cached in every node so positions resolve in O(log n). Every run is wholly visible or
// wholly deleted. An index from (actor, start counter) to leaf finds elements by op id.
// Owned by one Document; same thread rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crdt/document.h"

namespace crdt::detail {

struct OpId {
  std::uint64_t counter = 0;  // 0 names the root object or the head of a sequence
  std::uint32_t actor = 0;    // index into the document's actor table
  bool operator==(const OpId&) const = default;
};

struct OpIdHash {
  std::size_t operator()(OpId id) const {
    return std::hash<std::uint64_t>()(id.counter * 0x9E3779B97F4A7C15ULL ^ id.actor);
  }
};

// The value an op writes: a scalar, or a new empty object of a type.
struct Payload {
  Scalar scalar;
  std::optional<ObjType> make;
  // A map made as a table by another implementation: read as a map, written back as a table.
  bool table = false;
  bool operator==(const Payload&) const = default;
};

// The characters of a text run: a byte each while they are all ASCII (most text is), four
// bytes each otherwise. A chat document holds millions of characters; char32_t for all of
// them would take four times the memory, and ASCII runs read out as UTF-8 in one copy.
class RunChars {
 public:
  RunChars() = default;
  RunChars(const std::u32string& s) { assign(s.data(), s.size()); }  // NOLINT: as u32string did
  RunChars& operator=(const std::u32string& s) {
    assign(s.data(), s.size());
    return *this;
  }
  std::size_t size() const { return wide_ ? b_.size() / 4 : b_.size(); }
  bool empty() const { return b_.empty(); }
  char32_t operator[](std::size_t i) const {
    if (!wide_) return static_cast<unsigned char>(b_[i]);
    char32_t c;
    std::memcpy(&c, b_.data() + 4 * i, 4);
    return c;
  }
  // The bytes when every character is ASCII (and so its own UTF-8), else null.
  const std::string* ascii() const { return wide_ ? nullptr : &b_; }
  void assign(const char32_t* p, std::size_t n) {
    b_.clear();
    wide_ = false;
    append(p, n);
  }
  void assign_ascii(const char* p, std::size_t n) {
    b_.assign(p, n);
    wide_ = false;
  }
  void append(const char32_t* p, std::size_t n) {
    if (!wide_) {
      // Branch-free passes the compiler vectorises: the common case is all ASCII.
      char32_t any = 0;
      for (std::size_t j = 0; j < n; ++j) any |= p[j];
      if (any < 0x80) {
        const std::size_t at = b_.size();
        b_.resize(at + n);
        char* out = b_.data() + at;
        for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<char>(p[j]);
        return;
      }
      widen();
    }
    const std::size_t at = b_.size();
    b_.resize(at + 4 * n);
    std::memcpy(b_.data() + at, p, 4 * n);
  }
  void push_back(char32_t c) { append(&c, 1); }
  void append(const RunChars& o, std::size_t pos, std::size_t n) {
    if (wide_ == o.wide_) {
      const std::size_t w = wide_ ? 4 : 1;
      b_.append(o.b_, pos * w, n * w);
      return;
    }
    if (!wide_) widen();
    for (std::size_t j = pos; j < pos + n; ++j) push_back(o[j]);
  }
  RunChars& operator+=(const RunChars& o) {
    append(o, 0, o.size());
    return *this;
  }
  RunChars substr(std::size_t pos, std::size_t n = std::u32string::npos) const {
    n = std::min(n, size() - pos);
    RunChars out;
    out.wide_ = wide_;
    const std::size_t w = wide_ ? 4 : 1;
    out.b_.assign(b_, pos * w, n * w);
    return out;
  }
  std::u32string u32(std::size_t pos = 0, std::size_t n = std::u32string::npos) const {
    n = std::min(n, size() - pos);
    std::u32string out(n, U'\0');
    for (std::size_t j = 0; j < n; ++j) out[j] = (*this)[pos + j];
    return out;
  }
  void resize(std::size_t n) { b_.resize(wide_ ? 4 * n : n); }  // shrinking only
  void push_front(char32_t c) {
    if (!wide_ && c >= 0x80) widen();
    if (wide_)
      b_.insert(0, reinterpret_cast<const char*>(&c), 4);
    else
      b_.insert(b_.begin(), static_cast<char>(c));
  }
  void pop_front() { b_.erase(0, wide_ ? 4 : 1); }

 private:
  void widen() {
    std::string w(4 * b_.size(), '\0');
    for (std::size_t j = 0; j < b_.size(); ++j) {
      const char32_t c = static_cast<unsigned char>(b_[j]);
      std::memcpy(w.data() + 4 * j, &c, 4);
    }
    b_ = std::move(w);
    wide_ = true;
  }
  std::string b_;
  bool wide_ = false;
};

struct Run {
  OpId start;   // id of the first element; element k has counter start.counter + k
  OpId origin;  // what the first element was inserted after (counter 0: the head)
  std::uint32_t len = 0;
  bool deleted = false;
  RunChars chars;               // texts
  std::vector<Payload> values;  // lists
  // Deleted runs only, one per element: the op that deleted it when that op was a plain
  // delete of the inserted value; counter 0 when the element's history is in the extras table.
  std::vector<OpId> dels;
  OpId id_at(std::uint32_t k) const { return {start.counter + k, start.actor}; }
  bool contains(OpId id) const {
    return id.actor == start.actor && id.counter >= start.counter &&
           id.counter - start.counter < len;
  }
};

struct SeqNode {
  SeqNode* parent = nullptr;
  std::uint64_t visible = 0;
  std::uint64_t total = 0;
  bool leaf = true;
  std::vector<std::unique_ptr<SeqNode>> children;  // internal nodes
  std::vector<Run> runs;                           // leaves
  SeqNode* next = nullptr;                         // leaves, in document order
  SeqNode* prev = nullptr;
};

class Sequence {
 public:
  // Compares op ids by (counter, actor bytes); supplied by the document.
  using Less = bool (*)(const void* ctx, OpId a, OpId b);

  struct Pos {
    SeqNode* leaf = nullptr;
    std::uint32_t run = 0;
    std::uint32_t off = 0;
  };

  explicit Sequence(bool text);
  // No sequence yet: what a map's object holds (see SeqSlot).
  Sequence() = default;
  bool present() const { return present_; }
  Sequence(Sequence&&) noexcept = default;
  Sequence& operator=(Sequence&&) noexcept = default;

  bool is_text() const { return text_; }
  std::uint64_t visible() const { return frozen_len_ ? frozen_len_ : root_ ? root_->visible : 0; }
  std::uint64_t total() const { return frozen_len_ ? frozen_len_ : root_ ? root_->total : 0; }

  // Frozen: a text loaded as one visible run of ASCII characters inserted at its head keeps
  // them where the load found them (in a buffer the document keeps alive) and builds no tree.
  // A chat document holds a text per message, nearly all of them that; a tree node, its runs
  // and a copy of the characters cost three allocations each. The first call that needs the tree
  // (a position, an id, any change) builds it; reading the characters does not.
  // Freezes an empty text; false, changing nothing, when it is not one.
  bool freeze(OpId start, std::string_view ascii);
  // The characters of a frozen text; nothing when it is not frozen.
  std::optional<std::string_view> frozen_text() const {
    if (!frozen_len_) return std::nullopt;
    return std::string_view(spare_.frozen.chars, frozen_len_);
  }

  // The visible element at `index` (< visible()).
  Pos find_visible(std::uint64_t index) const;
  // The element with this id, if present.
  std::optional<Pos> find(OpId id) const;
  const Run& run_at(const Pos& p) const { return p.leaf->runs[p.run]; }
  // The element after `p` in document order (the first one when `p` is empty); nothing at the
  // end.
  std::optional<Pos> next(const std::optional<Pos>& p) const;

  // Inserts a visible run that was created locally after `origin` (head when counter is 0):
  // directly behind it, since a new op id is greater than every id already present.
  void insert_local(std::optional<Pos> after, Run run);
  // The same for characters typed on at the end of a visible text run they continue (ids
  // following on from it): they join that run. False, changing nothing, when that is not so.
  bool extend_local(Pos after, OpId first, std::u32string_view chars);
  // Inserts a run received from a peer after its origin, skipping concurrent inserts with
  // greater ids so every replica agrees on the order. The origin must exist.
  void insert_remote(Run run, const void* ctx, Less less);
  // Appends a run at the end, trusting the caller's document order (used by load).
  void append(Run&& run);
  // Marks one element visible or deleted (by `deleter`, see Run::dels), splitting and merging
  // runs as needed.
  void set_visible(Pos p, bool visible, OpId deleter = {});
  // Forgets the plain deleter of a deleted element (its history moves to the extras table).
  void clear_deleter(Pos p) { p.leaf->runs[p.run].dels[p.off] = OpId{}; }

  // Visits runs in document order.
  template <typename F>
  void for_each_run(F&& f) const {
    if (frozen_len_) {
      f(frozen_run());
      return;
    }
    for (const SeqNode* l = first_leaf(); l; l = l->next)
      for (const Run& r : l->runs) f(r);
  }

 private:
  static Pos find_in_leaf(SeqNode* leaf, std::uint64_t index);
  Run frozen_run() const;
  // Builds the tree of a frozen text. Const, as the reads that need the tree are: a sequence
  // is never itself a const object (it lives in its document's object store).
  void thaw() const;
  SeqNode* first_leaf() const;  // null while the sequence has never held an element
  SeqNode* first_leaf_made();
  void add_counts(SeqNode* n, std::int64_t dvis, std::int64_t dtotal);
  // Inserts `run` at index `at` of leaf `leaf`, merging into the previous run when it
  // continues it. Splits a full leaf.
  void place(SeqNode* leaf, std::uint32_t at, Run&& run);
  // Splits the run at p so that p.off starts a run; returns the position of that run.
  Pos split(Pos p);
  // Moves the runs from index `keep` on into a new leaf after `leaf`.
  void split_leaf(SeqNode* leaf, std::size_t keep);
  void split_internal(SeqNode* node, bool at_end);
  void index_put(const Run& r, SeqNode* leaf) {
    if (index_) (*index_)[{r.start.actor, r.start.counter}] = leaf;
  }
  void index_erase(const Run& r) {
    if (index_) index_->erase({r.start.actor, r.start.counter});
  }
  void build_index() const;
  bool try_merge(SeqNode* leaf, std::uint32_t i);  // merges run i+1 into run i
  // Deletes the element at p when it ends or starts its run and the deleted run beside it
  // continues it, by moving the element across; false when it does not apply.
  bool delete_at_edge(Pos p, OpId deleter);

  bool text_ = false;
  bool present_ = false;
  std::uint32_t frozen_actor_ = 0;
  std::uint32_t frozen_len_ = 0;  // 0: not frozen
  // Made by the first insert: a document holds many lists that stay empty (a message's
  // reactions), and a node for each costs more than the list's object.
  std::unique_ptr<SeqNode> root_;
  // Built on the first lookup by id and kept from then on: local editing finds elements by
  // position and never pays for it, and a sequence never looked up by id (most of a loaded
  // document's) holds a pointer instead of an empty tree.
  using Index = std::map<std::pair<std::uint32_t, std::uint64_t>, SeqNode*>;
  mutable std::unique_ptr<Index> index_;
  // spare_.near: the leaf the last position lookup ended in and the index of its first visible
  // element. Edits cluster: the next lookup usually lands in the same leaf or beside it. A count
  // change in any other leaf may move the start, so it forgets the leaf.
  // A frozen text has no leaves, so its characters and first counter share that room.
  struct Near {
    SeqNode* leaf;
    std::uint64_t start;
  };
  struct Frozen {
    const char* chars;
    std::uint64_t counter;
  };
  union Spare {
    Near near;
    Frozen frozen;
  };
  mutable Spare spare_{Near{nullptr, 0}};
};

}  // namespace crdt::detail
