// Test helper: replicas making random concurrent edits to nested maps, lists, texts and
// counters, exchanging changes in varying orders and ways.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dump.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/document.h"

namespace crdt::testing {

struct Obj {
  ObjId id;
  ObjType type;
};

inline void collect(const Document& doc, const ObjId& id, ObjType type, std::vector<Obj>& out) {
  out.push_back({id, type});
  auto visit = [&](const Value& v) {
    if (auto* r = std::get_if<ObjRef>(&v.v)) collect(doc, r->id, r->type, out);
  };
  if (type == ObjType::Map) {
    for (const auto& k : doc.keys(id))
      for (const Value& v : doc.get_all(id, k)) visit(v);
  } else if (type == ObjType::List) {
    for (std::size_t i = 0; i < doc.length(id); ++i) visit(*doc.get(id, i));
  }
}

class Replicas {
 public:
  // Starts every replica from one committed change: the first document, with actor bytes all 1,
  // creates the root's map, list, text and counter "n", commits, and the others are forked from it
  // with actor bytes 2, 3, and so on. Forking after the commit gives every replica the same
  // history and the same object ids, so their edits land on shared objects.
  explicit Replicas(std::uint32_t seed, std::size_t count = 3) : rng_(seed) {
    ActorId a;
    a.bytes.fill(1);
    // The reserve keeps `first`, a reference into docs_, valid while forks are pushed back; a
    // reallocation during push_back would leave it dangling.
    docs_.reserve(count);
    docs_.emplace_back(a);
    Document& first = docs_[0];
    (void)first.put_object(ObjId::root(), "map", ObjType::Map);
    (void)first.put_object(ObjId::root(), "list", ObjType::List);
    (void)first.put_object(ObjId::root(), "text", ObjType::Text);
    (void)first.put(ObjId::root(), "n", Counter{0});
    first.commit({}, 0);
    for (std::uint8_t i = 2; i <= count; ++i) {
      ActorId b;
      b.bytes.fill(i);
      docs_.push_back(first.fork(b));
    }
  }

  // Uniform in [0, n-1]. Callers pass n of at least 1, because n - 1 wraps around when n is 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // Six scalar kinds, equally likely: integers -50..49, one lowercase letter, a bool, null,
  // doubles 0.0..4.5 in steps of 0.5, and unsigned 0..999.
  Scalar random_scalar() {
    switch (pick(6)) {
      case 0:
        return std::int64_t(pick(100)) - 50;
      case 1:
        return std::string(1, char('a' + pick(26)));
      case 2:
        return pick(2) == 1;
      case 3:
        return Null{};
      case 4:
        return 0.5 * double(pick(10));
      default:
        return std::uint64_t(pick(1000));
    }
  }

  // Picks uniformly among every object reachable from the root, the root included, so nested
  // objects created earlier get edited too. Keys are limited to "a", "b" and "c" so that
  // concurrent replicas often write the same key.
  void random_edit(Document& doc) {
    std::vector<Obj> objs;
    collect(doc, ObjId::root(), ObjType::Map, objs);
    const Obj& o = objs[pick(objs.size())];
    static const char* keys[] = {"a", "b", "c"};
    const char* key = keys[pick(3)];
    const std::size_t len = doc.length(o.id);
    switch (o.type) {
      case ObjType::Map:
        // On the root there is a one-in-three chance of changing the counter by -3..6 instead of
        // editing a key.
        if (o.id.is_root() && pick(3) == 0) {
          (void)doc.increment(o.id, "n", std::int64_t(pick(10)) - 3);
          return;
        }
        switch (pick(5)) {
          case 0:
            (void)doc.delete_key(o.id, key);
            return;
          case 1:
            // New objects are only created while fewer than 25 are reachable, which keeps the tree
            // small. ObjType(pick(3)) picks one of the first three enumerators.
            if (objs.size() < 25) (void)doc.put_object(o.id, key, ObjType(pick(3)));
            return;
          default:
            (void)doc.put(o.id, key, random_scalar());
            return;
        }
      case ObjType::List:
        switch (pick(5)) {
          case 0:
            // pick(len) needs len of at least 1, so an empty list skips the delete.
            if (len) (void)doc.delete_at(o.id, pick(len));
            return;
          case 1:
            if (len) (void)doc.set(o.id, pick(len), random_scalar());
            return;
          case 2:
            // pick(len + 1) lets the position equal len, which appends.
            if (objs.size() < 25) (void)doc.insert_object(o.id, pick(len + 1), ObjType(pick(3)));
            return;
          default: {
            std::vector<Scalar> vals(1 + pick(3));
            for (auto& v : vals) v = random_scalar();
            // The position is 0..len and the deletion count is 0..min(2, len - pos). For example,
            // with len 5 and pos 4 it deletes 0 or 1 items; with pos equal to len it deletes
            // nothing. One to three scalars are then inserted.
            std::size_t pos = pick(len + 1);
            (void)doc.splice(o.id, pos,
                             len > pos ? pick(std::min<std::size_t>(2, len - pos) + 1) : 0, vals);
            return;
          }
        }
      case ObjType::Text: {
        // The inserts mix one-byte, multi-byte and four-byte characters with the empty string, and
        // deletion lengths go up to 3, so offsets and lengths are exercised over non-ASCII text.
        static const char* inserts[] = {"x", "hello", "é", "😀", "ab😀cd", ""};
        std::size_t pos = pick(len + 1);
        std::size_t del = len > pos ? pick(std::min<std::size_t>(3, len - pos) + 1) : 0;
        ASSERT_TRUE(doc.splice_text(o.id, pos, del, inserts[pick(6)]));
        return;
      }
    }
  }

  // Sends what `to` lacks from `from`, one way or another.
  void send(std::size_t from, std::size_t to) {
    // One of three transfers: merge the whole document, apply the changes since dst's heads, or
    // replay every change chunk by chunk.
    Document& src = docs_[from];
    Document& dst = docs_[to];
    switch (pick(3)) {
      case 0:
        ASSERT_TRUE(dst.merge(src));
        break;
      case 1: {
        auto heads = dst.heads();
        ASSERT_TRUE(dst.apply_changes(src.changes_since(heads)));
        break;
      }
      default: {
        // One chunk at a time, newest first, so changes wait in the queue for their deps.
        Bytes all = src.changes_since({});
        auto chunks = detail::split_am_chunks(all);
        ASSERT_TRUE(chunks);
        for (auto it = chunks->rbegin(); it != chunks->rend(); ++it) {
          Bytes one(it->whole.begin(), it->whole.end());
          ASSERT_TRUE(dst.apply_changes(one));
        }
        // After every chunk has arrived, each change that waited for its dependencies must have
        // been applied.
        EXPECT_EQ(dst.queued_changes(), 0u);
      }
    }
  }

  // Each replica makes 1-3 edits and then rolls back with probability 1/8, committing otherwise.
  // Then, with probability 1/4, one replica sends to another, and with probability 1/10 one
  // replica is replaced by a save/load round trip.
  void round() {
    for (Document& d : docs_) {
      for (std::size_t k = 1 + pick(3); k > 0; --k) random_edit(d);
      if (pick(8) == 0)
        d.rollback();
      else
        d.commit({}, 0);
    }
    const std::size_t n = docs_.size();
    if (pick(4) == 0) {
      std::size_t a = pick(n);
      // This never equals a. For example, with n 3, a 2 and pick giving 1: (2+1+1)%3 = 1. Needs n
      // of at least 2.
      std::size_t b = (a + 1 + pick(n - 1)) % n;
      send(a, b);
    }
    if (pick(10) == 0) {
      std::size_t i = pick(n);
      ActorId keep = docs_[i].actor();
      // Loading with the same actor lets the replica keep committing under its own id.
      auto loaded = Document::load(docs_[i].save(), keep);
      ASSERT_TRUE(loaded) << loaded.error();
      docs_[i] = std::move(*loaded);
    }
  }

  // A shuffled hub first collects every replica's changes and then sends them all back out, so
  // every replica should end with identical content and heads. Replica 0 must also survive a
  // save/load round trip unchanged.
  void sync_all_and_check() {
    std::vector<std::size_t> order(docs_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng_);
    for (std::size_t i = 1; i < order.size(); ++i) send(order[i], order[0]);
    for (std::size_t i = 1; i < order.size(); ++i) send(order[0], order[i]);
    const std::string expect = dump(docs_[0]);
    for (std::size_t i = 1; i < docs_.size(); ++i) {
      ASSERT_EQ(dump(docs_[i]), expect) << "replica " << i;
      ASSERT_EQ(docs_[i].heads(), docs_[0].heads()) << "replica " << i;
    }
    auto reloaded = Document::load(docs_[0].save());
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_EQ(dump(*reloaded), expect);
    ASSERT_EQ(reloaded->heads(), docs_[0].heads());
  }

  std::vector<Document>& docs() { return docs_; }

 private:
  // The single generator seeded in the constructor drives every random choice, so a seed
  // reproduces a whole run.
  std::mt19937 rng_;
  std::vector<Document> docs_;
};

}  // namespace crdt::testing
