// Storage for large indexes whose growth never costs one insert a pass over all of it: an
// open-addressing table that doubles a little at each insert, and a vector in blocks. A write
// that crossed a doubling used to copy or rehash everything at once, a stall the size of the
// document on the UI thread. Not thread-safe; the owner's thread rules apply.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace zarn {

// Leaves trivial slots uninitialised on resize, so a new table is filled a step at a time.
template <class T>
struct UninitAlloc : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAlloc<U>;
  };
  UninitAlloc() = default;
  template <class U>
  UninitAlloc(const UninitAlloc<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Linear-probing slots at load at most about one half. Traits give
//   static Slot empty();  static bool is_empty(const Slot&);
//   static bool same_key(const Slot&, const Slot&);
//   static std::size_t home(const Slot&, std::size_t mask, unsigned bits);
// Past half full, a table twice the size is filled and the entries moved into it a few slots at
// each later insert; lookups read the old table until the new one holds everything.
template <class Slot, class Traits>
class GrowingTable {
 public:
  const Slot* find(const Slot& key) const {
    if (used_ == 0) return nullptr;
    for (std::size_t i = Traits::home(key, mask_, bits_);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (Traits::is_empty(s)) return nullptr;
      if (Traits::same_key(s, key)) return &s;
    }
  }
  // Inlined always: GCC takes a function that only prefetches for one without effects and
  // drops calls to it.
  [[gnu::always_inline]] void prefetch(const Slot& key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Traits::home(key, mask_, bits_)]);
  }
  // Inserts, or overwrites the slot with the same key.
  void put(const Slot& slot) {
    if (next_) step();
    if (slots_.empty()) {
      resize_now(16);
    } else if (2 * (used_ + 1) > slots_.size() && !next_) {
      next_.emplace();
      next_->bits = bits_ + 1;
      next_->size = 2 * slots_.size();
      next_->mask = next_->size - 1;
      next_->slots.reserve(next_->size);
    }
    // Nothing should outrun the steps, which finish long before; if it did, finish now.
    if (8 * (used_ + 1) > 7 * slots_.size()) finish();
    used_ += insert(slots_, mask_, bits_, slot) ? 1 : 0;
    if (next_ && next_->slots.size() == next_->size)
      next_->used += insert(next_->slots, next_->mask, next_->bits, slot) ? 1 : 0;
  }
  // Removes the key's slot, closing the hole by shifting later members of its probe run back.
  void erase(const Slot& key) {
    if (used_ == 0) return;
    finish();  // a shift would move entries behind the moving step's position
    std::size_t i = Traits::home(key, mask_, bits_);
    for (;; i = (i + 1) & mask_) {
      if (Traits::is_empty(slots_[i])) return;
      if (Traits::same_key(slots_[i], key)) break;
    }
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; !Traits::is_empty(slots_[j]); j = (j + 1) & mask_) {
      const std::size_t want = Traits::home(slots_[j], mask_, bits_);
      const bool movable = hole <= j ? (want <= hole || want > j) : (want <= hole && want > j);
      if (movable) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Traits::empty();
    --used_;
  }
  std::size_t size() const { return used_; }
  std::size_t capacity() const { return slots_.size(); }
  bool growing() const { return next_.has_value(); }
  void clear() {
    slots_.clear();
    next_.reset();
    used_ = 0;
    mask_ = 0;
    bits_ = 0;
  }
  // Room for n entries now (a load, which may take its time once).
  void reserve(std::size_t n) {
    finish();
    if (2 * n > slots_.size()) {
      std::size_t size = 16;
      while (size < 2 * n) size *= 2;
      resize_now(size);
    }
  }

 private:
  using Slots = std::vector<Slot, UninitAlloc<Slot>>;
  // Slots of the next table filled or old slots moved, per insert: the next table (twice the
  // old) is filled and the old one walked in 3/64 of the old size in inserts, by which time
  // the old table is at most about 55% full.
  static constexpr std::size_t kStep = 64;

  struct Next {
    Slots slots;  // filled with empty slots up to `size`, a step at a time
    std::size_t size = 0;
    std::size_t mask = 0;
    unsigned bits = 0;
    std::size_t used = 0;
    std::size_t moved = 0;  // old slots copied so far
  };

  static bool insert(Slots& slots, std::size_t mask, unsigned bits, const Slot& slot) {
    for (std::size_t i = Traits::home(slot, mask, bits);; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (Traits::is_empty(s)) {
        s = slot;
        return true;
      }
      if (Traits::same_key(s, slot)) {
        s = slot;
        return false;
      }
    }
  }
  static unsigned log2(std::size_t size) {
    unsigned b = 0;
    while ((std::size_t{1} << b) < size) ++b;
    return b;
  }
  void resize_now(std::size_t size) {
    Slots old = std::move(slots_);
    slots_.assign(size, Traits::empty());
    mask_ = size - 1;
    bits_ = log2(size);
    used_ = 0;
    for (const Slot& s : old)
      if (!Traits::is_empty(s)) used_ += insert(slots_, mask_, bits_, s) ? 1 : 0;
  }
  // One insert's share of the growth: fill, then move; done, the next table takes over.
  void step(std::size_t budget = kStep) {
    Next& n = *next_;
    if (n.slots.size() < n.size) {
      const std::size_t filled = n.slots.size();
      const std::size_t end = std::min(n.size, filled + budget);
      n.slots.resize(end);
      std::fill(n.slots.begin() + static_cast<std::ptrdiff_t>(filled), n.slots.end(),
                Traits::empty());
      budget -= end - filled;
    }
    if (n.slots.size() == n.size) {
      const std::size_t end = std::min(slots_.size(), n.moved + budget);
      for (; n.moved < end; ++n.moved)
        if (!Traits::is_empty(slots_[n.moved]))
          n.used += insert(n.slots, n.mask, n.bits, slots_[n.moved]) ? 1 : 0;
    }
    if (n.moved == slots_.size()) {
      slots_ = std::move(n.slots);
      mask_ = n.mask;
      bits_ = n.bits;
      used_ = n.used;
      next_.reset();
    }
  }
  void finish() {
    if (next_) step(next_->size + slots_.size());
  }

  Slots slots_;
  std::size_t used_ = 0;
  std::size_t mask_ = 0;
  unsigned bits_ = 0;
  std::optional<Next> next_;
};

// A vector that grows by blocks: an append never moves what is stored. Indexing reads the
// block then the element.
template <class T, unsigned kBits = 10>
class BlockVector {
  static constexpr std::size_t kBlock = std::size_t{1} << kBits;

 public:
  template <class V, class Owner>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;
    Iter() = default;
    Iter(Owner* o, std::size_t i) : o_(o), i_(i) {}
    V& operator*() const { return (*o_)[i_]; }
    V* operator->() const { return &(*o_)[i_]; }
    V& operator[](difference_type n) const { return (*o_)[i_ + static_cast<std::size_t>(n)]; }
    Iter& operator++() { return ++i_, *this; }
    Iter operator++(int) { return Iter(o_, i_++); }
    Iter& operator--() { return --i_, *this; }
    Iter operator--(int) { return Iter(o_, i_--); }
    Iter& operator+=(difference_type n) { return i_ += static_cast<std::size_t>(n), *this; }
    Iter& operator-=(difference_type n) { return i_ -= static_cast<std::size_t>(n), *this; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.i_ <=> b.i_; }

   private:
    Owner* o_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<T, BlockVector>;
  using const_iterator = Iter<const T, const BlockVector>;
  using value_type = T;

  T& operator[](std::size_t i) { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    T& made = blocks_.back().emplace_back(std::forward<Args>(args)...);
    ++size_;
    return made;
  }
  void pop_back() {
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  // Keeps the first block's storage: a vector emptied and filled again (a transaction's ops)
  // should not allocate a block each time.
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    if (!blocks_.empty()) blocks_.front().clear();
    size_ = 0;
  }
  void reserve(std::size_t n) { blocks_.reserve((n + kBlock - 1) / kBlock); }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  std::vector<std::vector<T>> blocks_;  // each full but the last, reserved to kBlock
  std::size_t size_ = 0;
};

}  // namespace zarn
