/*
 * Keeps a list or text as a tree whose leaves hold runs: elements from one actor with consecutive
 * counters, each inserted right after the one before. A leaf holds at most kLeafMax runs and an
 * internal node at most kFanMax children. Every node counts its visible and total elements, so
 * find_visible can descend by index. Leaves are linked in order for next and insert_remote's
 * forward scan, and an index from each run's start id to its leaf is built lazily by find and
 * re-keyed whenever a split, merge or edge delete moves a run start. A text may sit frozen as one
 * ASCII run with no tree until any reader calls thaw.
 */
#include "platform/crdt/detail/sequence.h"

#include <cassert>

namespace crdt::detail {
namespace {

constexpr std::size_t kLeafMax = 32;
constexpr std::size_t kFanMax = 64;

// Two runs form one when next picks up the same actor's counters exactly where prev ends, has the
// same deleted state and was inserted right after prev's last element. Example: prev starts at
// (a,5) with length 3, and next starts at (a,8) with origin (a,7).
bool continues(const Run& prev, const Run& next) {
  return prev.start.actor == next.start.actor &&
         prev.start.counter + prev.len == next.start.counter && prev.deleted == next.deleted &&
         next.origin == prev.id_at(prev.len - 1);
}

// Appends from's elements, characters, values and deleters to into; the caller updates the index
// and the node counts.
void absorb(Run& into, Run&& from) {
  into.len += from.len;
  into.chars += from.chars;
  for (auto& v : from.values) into.values.push_back(std::move(v));
  into.dels.insert(into.dels.end(), from.dels.begin(), from.dels.end());
}

std::uint64_t visible_of(const Run& r) {
  return r.deleted ? 0 : r.len;
}

std::size_t child_index(const SeqNode* parent, const SeqNode* child) {
  for (std::size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i].get() == child) return i;
  assert(false && "child not under its parent");
  return 0;
}

}  // namespace

Sequence::Sequence(bool text) : text_(text), present_(true) {}

// Holds a text as one frozen ASCII run without building a tree. It takes only an empty, unfrozen
// text sequence and a non-empty string whose length fits 32 bits; otherwise it returns false and
// changes nothing.
bool Sequence::freeze(OpId start, std::string_view ascii) {
  if (!text_ || root_ || frozen_len_ || ascii.empty() || ascii.size() > 0xffffffffu)
    return false;
  frozen_actor_ = start.actor;
  frozen_len_ = static_cast<std::uint32_t>(ascii.size());
  spare_.frozen = {ascii.data(), start.counter};
  return true;
}

Run Sequence::frozen_run() const {
  Run r;
  r.start = OpId{spare_.frozen.counter, frozen_actor_};
  r.len = frozen_len_;
  r.chars.assign_ascii(spare_.frozen.chars, frozen_len_);
  return r;
}

void Sequence::thaw() const {
  if (!frozen_len_) return;
  Run r = frozen_run();
  auto* self = const_cast<Sequence*>(this);
  self->frozen_len_ = 0;
  self->frozen_actor_ = 0;
  spare_.near = {nullptr, 0};
  self->append(std::move(r));
}

SeqNode* Sequence::first_leaf() const {
  thaw();
  SeqNode* n = root_.get();
  if (!n) return nullptr;
  while (!n->leaf) n = n->children.front().get();
  return n;
}

// Creates an empty root leaf when there is no tree, so inserts always have a leaf.
SeqNode* Sequence::first_leaf_made() {
  thaw();
  if (!root_) root_ = std::make_unique<SeqNode>();
  return first_leaf();
}

// Adds the deltas to n and every ancestor. A change in another leaf may shift the cached leaf's
// starting index, so the cache is dropped; a change inside the cached leaf leaves its start as it
// is.
void Sequence::add_counts(SeqNode* n, std::int64_t dvis, std::int64_t dtotal) {
  if (n != spare_.near.leaf) spare_.near.leaf = nullptr;
  for (; n; n = n->parent) {
    n->visible += dvis;
    n->total += dtotal;
  }
}

// Finds the element at a visible index, skipping deleted ones. It first tries the cached leaf and
// its neighbours, then descends from the root, subtracting each earlier child's visible count.
// Example: children with 10 and 7 visible send index 12 to the second child at offset 2.
Sequence::Pos Sequence::find_visible(std::uint64_t index) const {
  thaw();
  assert(root_ && "index past the visible length");
  if (SeqNode* n = spare_.near.leaf) {
    std::uint64_t start = spare_.near.start;
    // A step or two to a neighbouring leaf is still cheaper than a walk from the root.
    for (int steps = 0; n && steps < 3; ++steps) {
      if (index < start) {
        n = n->prev;
        if (n) start -= n->visible;
      } else if (index - start >= n->visible) {
        start += n->visible;
        n = n->next;
      } else {
        spare_.near = {n, start};
        return find_in_leaf(n, index - start);
      }
    }
  }
  SeqNode* n = root_.get();
  std::uint64_t start = index;
  while (!n->leaf) {
    SeqNode* next = nullptr;
    for (auto& c : n->children) {
      if (index < c->visible) {
        next = c.get();
        break;
      }
      index -= c->visible;
    }
    assert(next && "index past the visible length");
    n = next;
  }
  // start kept the original index and index is now the offset in the leaf, so their difference is
  // where the leaf starts.
  spare_.near = {n, start - index};
  return find_in_leaf(n, index);
}

Sequence::Pos Sequence::find_in_leaf(SeqNode* n, std::uint64_t index) {
  for (std::uint32_t i = 0; i < n->runs.size(); ++i) {
    std::uint64_t v = visible_of(n->runs[i]);
    if (index < v) return {n, i, static_cast<std::uint32_t>(index)};
    index -= v;
  }
  assert(false && "leaf counts out of step");
  return {};
}

// Steps to the next element, deleted ones included, since it moves by run length; an empty p
// starts at the first element. Empty leaves are skipped, and the end gives nullopt.
std::optional<Sequence::Pos> Sequence::next(const std::optional<Pos>& p) const {
  thaw();
  if (!root_) return std::nullopt;
  Pos q = p ? *p : Pos{first_leaf(), 0, 0};
  if (p) {
    if (q.off + 1 < q.leaf->runs[q.run].len) return Pos{q.leaf, q.run, q.off + 1};
    ++q.run;
    q.off = 0;
  }
  while (q.run >= q.leaf->runs.size()) {
    if (!q.leaf->next) return std::nullopt;
    q = Pos{q.leaf->next, 0, 0};
  }
  return q;
}

void Sequence::build_index() const {
  index_ = std::make_unique<Index>();
  for (SeqNode* l = first_leaf(); l; l = l->next)
    for (const Run& r : l->runs) index_->emplace(std::pair{r.start.actor, r.start.counter}, l);
}

// Keys are (actor, start counter), so the entry before upper_bound is the closest run start at or
// below id for that actor. Example: with runs of actor a starting at 5 (length 3) and 10, (a,6)
// lands on the run at 5 with offset 1.
std::optional<Sequence::Pos> Sequence::find(OpId id) const {
  thaw();
  if (!index_) build_index();
  auto it = index_->upper_bound({id.actor, id.counter});
  if (it == index_->begin()) return std::nullopt;
  --it;
  if (it->first.first != id.actor) return std::nullopt;
  SeqNode* leaf = it->second;
  for (std::uint32_t i = 0; i < leaf->runs.size(); ++i) {
    const Run& r = leaf->runs[i];
    if (r.contains(id))
      return Pos{leaf, i, static_cast<std::uint32_t>(id.counter - r.start.counter)};
  }
  return std::nullopt;
}

// Cuts the run so the element at p.off starts a new run to the right and returns that position;
// offset 0 needs no cut. The right part's origin is the element before it, so continues still
// holds and the halves could merge again. Node counts are unchanged.
Sequence::Pos Sequence::split(Pos p) {
  if (p.off == 0) return p;
  Run& r = p.leaf->runs[p.run];
  Run right;
  right.start = r.id_at(p.off);
  right.origin = r.id_at(p.off - 1);
  right.len = r.len - p.off;
  right.deleted = r.deleted;
  if (text_) {
    right.chars = r.chars.substr(p.off);
    r.chars.resize(p.off);
  } else {
    right.values.assign(std::make_move_iterator(r.values.begin() + p.off),
                        std::make_move_iterator(r.values.end()));
    r.values.erase(r.values.begin() + p.off, r.values.end());
  }
  if (!r.dels.empty()) {
    right.dels.assign(r.dels.begin() + p.off, r.dels.end());
    r.dels.resize(p.off);
  }
  r.len = p.off;
  index_put(right, p.leaf);
  p.leaf->runs.insert(p.leaf->runs.begin() + p.run + 1, std::move(right));
  return {p.leaf, p.run + 1, 0};
}

// Inserts a run before slot at and updates counts. A run that continues the element just before it
// is absorbed instead and needs no index entry, since its ids fall inside the earlier run.
void Sequence::place(SeqNode* leaf, std::uint32_t at, Run&& run) {
  const std::int64_t dvis = static_cast<std::int64_t>(visible_of(run));
  const std::int64_t dtotal = run.len;
  // The run may continue the element just before it, which can sit in the previous leaf.
  SeqNode* prev_leaf = leaf;
  std::uint32_t prev_at = at;
  if (at == 0 && leaf->prev) {
    prev_leaf = leaf->prev;
    prev_at = static_cast<std::uint32_t>(prev_leaf->runs.size());
  }
  if (prev_at > 0 && continues(prev_leaf->runs[prev_at - 1], run)) {
    absorb(prev_leaf->runs[prev_at - 1], std::move(run));
    add_counts(prev_leaf, dvis, dtotal);
    return;
  }
  index_put(run, leaf);
  leaf->runs.insert(leaf->runs.begin() + at, std::move(run));
  add_counts(leaf, dvis, dtotal);
  if (leaf->runs.size() > kLeafMax) {
    // Appending at the very end (loading) leaves full leaves behind; elsewhere split evenly.
    const bool at_end = !leaf->next && at + 1 == leaf->runs.size();
    split_leaf(leaf, at_end ? leaf->runs.size() - 1 : leaf->runs.size() / 2);
  }
}

// Inserts a local run right after the element at after, or at the front when after is empty;
// mid-run it first splits just past that element.
void Sequence::insert_local(std::optional<Pos> after, Run run) {
  if (!after) {
    place(first_leaf_made(), 0, std::move(run));
    return;
  }
  Pos p = *after;
  if (p.off + 1 < p.leaf->runs[p.run].len) {
    Pos right = split({p.leaf, p.run, p.off + 1});
    place(right.leaf, right.run, std::move(run));
  } else {
    place(p.leaf, p.run + 1, std::move(run));
  }
  // place() splits full leaves; a split() above adds one run that place() may not see.
  if (p.leaf->runs.size() > kLeafMax) split_leaf(p.leaf, p.leaf->runs.size() / 2);
}

// Typing at the end of the actor's own visible text run appends the characters to that run when
// their first id continues its counters. The run's start, and so its index entry, stays the same.
bool Sequence::extend_local(Pos after, OpId first, std::u32string_view chars) {
  Run& r = after.leaf->runs[after.run];
  if (!text_ || r.deleted || after.off + 1 != r.len || r.start.actor != first.actor ||
      r.start.counter + r.len != first.counter)
    return false;
  r.chars.append(chars.data(), chars.size());
  r.len += static_cast<std::uint32_t>(chars.size());
  add_counts(after.leaf, static_cast<std::int64_t>(chars.size()),
             static_cast<std::int64_t>(chars.size()));
  return true;
}

// Starts right after the origin element (origin counter 0 means the sequence start), then moves
// forward past existing elements whose ids rank above the new start under less, and lands before
// the first that does not.
void Sequence::insert_remote(Run run, const void* ctx, Less less) {
  SeqNode* leaf;
  std::uint32_t i;
  std::uint32_t off;
  if (run.origin.counter == 0) {
    leaf = first_leaf_made();
    i = 0;
    off = 0;
  } else {
    auto p = find(run.origin);
    assert(p && "origin checked by the caller");
    leaf = p->leaf;
    i = p->run;
    off = p->off + 1;
    if (off == leaf->runs[i].len) {
      ++i;
      off = 0;
    }
  }
  // Skip concurrent inserts with greater ids (and everything inserted after them). Ids grow
  // along a run, so one comparison decides for the whole rest of a run.
  for (;;) {
    if (i == leaf->runs.size()) {
      if (!leaf->next) break;
      leaf = leaf->next;
      i = 0;
      off = 0;
      continue;
    }
    const Run& r = leaf->runs[i];
    if (!less(ctx, run.start, r.id_at(off))) break;
    ++i;
    off = 0;
  }
  // Only the first run examined can leave a nonzero offset. Then it is split, the new run goes
  // between the halves, and the extra run from split is checked against kLeafMax.
  if (off > 0) {
    Pos at = split({leaf, i, off});
    place(leaf, at.run, std::move(run));
    if (leaf->runs.size() > kLeafMax) split_leaf(leaf, leaf->runs.size() / 2);
  } else {
    place(leaf, i, std::move(run));
  }
}

// Adds a run after the last element, descending along last children; thaw uses it.
void Sequence::append(Run&& run) {
  first_leaf_made();
  SeqNode* n = root_.get();
  while (!n->leaf) n = n->children.back().get();
  place(n, static_cast<std::uint32_t>(n->runs.size()), std::move(run));
}

// Merges run i+1 into run i when it continues it, dropping its index entry; counts stay the same.
bool Sequence::try_merge(SeqNode* leaf, std::uint32_t i) {
  if (i + 1 >= leaf->runs.size()) return false;
  Run& a = leaf->runs[i];
  Run& b = leaf->runs[i + 1];
  if (!continues(a, b)) return false;
  index_erase(b);
  absorb(a, std::move(b));
  leaf->runs.erase(leaf->runs.begin() + i + 1);
  return true;
}

// Deletes one element by moving it into an adjacent deleted run rather than splitting r into
// three. Runs shorter than 2 are left to set_visible.
bool Sequence::delete_at_edge(Pos p, OpId deleter) {
  SeqNode* leaf = p.leaf;
  Run& r = leaf->runs[p.run];
  if (r.len < 2) return false;
  const OpId id = r.id_at(p.off);
  // Backspace: the last element joins the deleted run after it, at its front.
  if (p.off + 1 == r.len && p.run + 1 < leaf->runs.size()) {
    Run& n = leaf->runs[p.run + 1];
    if (n.deleted && n.start.actor == id.actor && n.start.counter == id.counter + 1 &&
        n.origin == id) {
      // n's start moves back by one, so its index entry is removed and re-added under the new
      // start.
      index_erase(n);
      n.start = id;
      n.origin = r.id_at(p.off - 1);
      ++n.len;
      if (text_) {
        n.chars.push_front(r.chars[p.off]);
        r.chars.resize(p.off);
      } else {
        n.values.insert(n.values.begin(), std::move(r.values.back()));
        r.values.pop_back();
      }
      n.dels.insert(n.dels.begin(), deleter);
      --r.len;
      index_put(n, leaf);
      add_counts(leaf, -1, 0);
      return true;
    }
  }
  // Forward delete: the first element joins the deleted run before it, at its end.
  if (p.off == 0 && p.run > 0) {
    Run& b = leaf->runs[p.run - 1];
    if (b.deleted && b.start.actor == id.actor && b.start.counter + b.len == id.counter &&
        r.origin == b.id_at(b.len - 1)) {
      index_erase(r);
      ++b.len;
      if (text_) {
        b.chars.append(r.chars, 0, 1);
        r.chars.pop_front();
      } else {
        b.values.push_back(std::move(r.values.front()));
        r.values.erase(r.values.begin());
      }
      b.dels.push_back(deleter);
      r.start.counter += 1;
      r.origin = id;
      --r.len;
      index_put(r, leaf);
      add_counts(leaf, -1, 0);
      return true;
    }
  }
  return false;
}

// Isolates the element as a run of length 1 with at most two splits, flips it, records the deleter
// (restoring clears them), then merges with neighbours that continue it. Example: a run of 5 with
// p.off 2 becomes runs of 2, 1 and 2 before the flip.
void Sequence::set_visible(Pos p, bool visible, OpId deleter) {
  if (p.leaf->runs[p.run].deleted == !visible) return;
  if (!visible && delete_at_edge(p, deleter)) return;
  SeqNode* leaf = p.leaf;
  Pos q = split(p);
  if (leaf->runs[q.run].len > 1) split({leaf, q.run, 1});
  Run& r = leaf->runs[q.run];
  r.deleted = !visible;
  r.dels.clear();
  if (!visible) r.dels.push_back(deleter);
  add_counts(leaf, visible ? 1 : -1, 0);
  try_merge(leaf, q.run);
  if (q.run > 0) try_merge(leaf, q.run - 1);
  if (leaf->runs.size() > kLeafMax) split_leaf(leaf, leaf->runs.size() / 2);
}

// Moves runs from keep onward into a new leaf linked after this one and re-points their index
// entries. Ancestor counts stay right because the elements remain under the same parent. A root
// leaf gets a new root over both leaves; otherwise the new leaf goes next to it in the parent,
// which may then split.
void Sequence::split_leaf(SeqNode* leaf, std::size_t keep) {
  auto fresh = std::make_unique<SeqNode>();
  SeqNode* nl = fresh.get();
  // A leaf splits at one run over kLeafMax: sized for that once, rather than doubling past it.
  nl->runs.reserve(kLeafMax + 1);
  const std::size_t half = keep;
  for (std::size_t k = half; k < leaf->runs.size(); ++k) {
    Run& r = leaf->runs[k];
    nl->visible += visible_of(r);
    nl->total += r.len;
    index_put(r, nl);
    nl->runs.push_back(std::move(r));
  }
  leaf->runs.resize(half);
  leaf->visible -= nl->visible;
  leaf->total -= nl->total;
  nl->next = leaf->next;
  if (nl->next) nl->next->prev = nl;
  nl->prev = leaf;
  leaf->next = nl;

  if (!leaf->parent) {
    auto root = std::make_unique<SeqNode>();
    root->leaf = false;
    root->visible = leaf->visible + nl->visible;
    root->total = leaf->total + nl->total;
    leaf->parent = root.get();
    nl->parent = root.get();
    root->children.push_back(std::move(root_));
    root->children.push_back(std::move(fresh));
    root_ = std::move(root);
    return;
  }
  SeqNode* parent = leaf->parent;
  nl->parent = parent;
  const std::size_t slot = child_index(parent, leaf) + 1;
  parent->children.insert(parent->children.begin() + slot, std::move(fresh));
  // at_end holds only when the new leaf is the last leaf of all, so loading keeps filling the last
  // node.
  if (parent->children.size() > kFanMax)
    split_internal(parent, slot + 1 == parent->children.size() && !nl->next);
}

// Works like split_leaf for internal nodes: children from half onward move to a new sibling, only
// the last child when at_end, and overflow climbs up to a new root.
void Sequence::split_internal(SeqNode* node, bool at_end) {
  auto fresh = std::make_unique<SeqNode>();
  SeqNode* nn = fresh.get();
  nn->leaf = false;
  const std::size_t half = at_end ? node->children.size() - 1 : node->children.size() / 2;
  for (std::size_t k = half; k < node->children.size(); ++k) {
    auto& c = node->children[k];
    nn->visible += c->visible;
    nn->total += c->total;
    c->parent = nn;
    nn->children.push_back(std::move(c));
  }
  node->children.resize(half);
  node->visible -= nn->visible;
  node->total -= nn->total;
  if (!node->parent) {
    auto root = std::make_unique<SeqNode>();
    root->leaf = false;
    root->visible = node->visible + nn->visible;
    root->total = node->total + nn->total;
    node->parent = root.get();
    nn->parent = root.get();
    root->children.push_back(std::move(root_));
    root->children.push_back(std::move(fresh));
    root_ = std::move(root);
    return;
  }
  SeqNode* parent = node->parent;
  nn->parent = parent;
  const std::size_t slot = child_index(parent, node) + 1;
  parent->children.insert(parent->children.begin() + slot, std::move(fresh));
  if (parent->children.size() > kFanMax)
    split_internal(parent, at_end && slot + 1 == parent->children.size());
}

}  // namespace crdt::detail
