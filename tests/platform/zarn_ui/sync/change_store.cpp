/*
 * Implements the test ChangeStore: apply_changes splits a byte stream into change chunks, checks
 * each chunk's hash prefix, reads its dependency hashes and queues it, then settle moves each
 * change whose dependencies are all stored into changes_. order_ lists settled hashes in the order
 * they settled, so every change follows its dependencies, while queue_ holds the ones still
 * waiting. The query methods walk dependencies through changes_ and queue_ to find heads, missing
 * dependencies and the changes a peer lacks.
 */
#include "platform/zarn_ui/sync/change_store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/zarn_ui/sync/wire.h"

namespace zarn_ui::sync::testing {

namespace {

// Reads 64 hex digits into the 32 hash bytes; a string that is too short makes substr or stoi
// throw.
crdt::ChangeHash from_hex(const std::string& hex) {
  crdt::ChangeHash h;
  for (std::size_t i = 0; i < 32; ++i)
    h.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return h;
}

}  // namespace

// Each reference entry is applied alone and must be stored at once, so the JSON has to list every
// change after its dependencies.
ChangeStore ChangeStore::from_reference(const std::string& json) {
  ChangeStore store;
  for (const auto& c : nlohmann::json::parse(json)) {
    Bytes bytes;
    const std::string hex = c["bytes"];
    // Pairs of hex digits become bytes; a trailing odd digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto applied = store.apply_changes(bytes);
    EXPECT_TRUE(applied) << applied.error();
    EXPECT_TRUE(store.has_change(from_hex(c["hash"])));
  }
  return store;
}

zarn::Result<void> ChangeStore::apply_changes(std::span<const std::uint8_t> bytes) {
  wire::Reader r(bytes);
  while (!r.empty()) {
    // Offset of the chunk's start, kept so the stored bytes include the magic and the checksum.
    const std::size_t start = bytes.size() - r.remaining();
    auto magic = r.take(4);
    auto check = r.take(4);
    auto type = r.byte();
    // A chunk opens with four magic bytes and four checksum bytes, then one type byte.
    if (!magic || !check || !type || std::memcmp(magic->data(), "\x85\x6f\x4a\x83", 4) != 0)
      return zarn::make_error("not an Automerge chunk");
    if (*type != 1) return zarn::make_error("only uncompressed change chunks are kept here");
    // The hash covers the type byte, the length and the body, so it starts one byte back.
    const std::size_t hashed_from = bytes.size() - r.remaining() - 1;
    auto len = r.uleb();
    if (!len) return zarn::make_error("bad chunk length");
    auto body = r.take(*len);
    if (!body) return zarn::make_error("truncated chunk");
    const std::size_t end = bytes.size() - r.remaining();
    crdt::ChangeHash hash;
    // The checksum is the first four bytes of the SHA-256 of that span, and the full hash becomes
    // the change's key.
    crypto_hash_sha256(hash.bytes.data(), bytes.data() + hashed_from, end - hashed_from);
    if (std::memcmp(hash.bytes.data(), check->data(), 4) != 0)
      return zarn::make_error("chunk checksum does not match");
    wire::Reader b(*body);
    auto n = b.uleb();
    // Refusing counts above remaining/32 guarantees that every take(32) below succeeds.
    if (!n || *n > b.remaining() / 32) return zarn::make_error("bad deps");
    Change c;
    for (std::uint64_t i = 0; i < *n; ++i) {
      crdt::ChangeHash d;
      std::memcpy(d.bytes.data(), b.take(32)->data(), 32);
      c.deps.push_back(d);
    }
    c.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // A change already stored is skipped, and one already queued stays as it was because map
    // emplace does not overwrite.
    if (!changes_.contains(hash)) queue_.emplace(hash, std::move(c));
  }
  // Settling once after the whole buffer lets the chunks within it arrive in any order.
  settle();
  return zarn::ok();
}

void ChangeStore::settle() {
  // Passes repeat until one moves nothing, because queue_ is ordered by hash and a change settled
  // late in a pass can unblock one the pass already skipped.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto it = queue_.begin(); it != queue_.end();) {
      const bool ready = std::all_of(it->second.deps.begin(), it->second.deps.end(),
                                     [&](const auto& d) { return changes_.contains(d); });
      if (!ready) {
        ++it;
        continue;
      }
      // Appending only after all deps are stored keeps order_ causal.
      order_.push_back(it->first);
      changes_.emplace(it->first, std::move(it->second));
      it = queue_.erase(it);
      progress = true;
    }
  }
}

std::vector<crdt::ChangeHash> ChangeStore::heads() {
  // Heads are stored changes that no other stored change depends on, returned in hash order.
  std::set<crdt::ChangeHash> heads(order_.begin(), order_.end());
  for (const auto& [h, c] : changes_)
    for (const auto& d : c.deps) heads.erase(d);
  return {heads.begin(), heads.end()};
}

bool ChangeStore::has_change(const crdt::ChangeHash& hash) {
  return changes_.contains(hash);
}

std::vector<crdt::ChangeHash> ChangeStore::missing_deps(std::span<const crdt::ChangeHash> heads) {
  std::set<crdt::ChangeHash> missing;
  std::vector<crdt::ChangeHash> stack(heads.begin(), heads.end());
  std::set<crdt::ChangeHash> seen;
  while (!stack.empty()) {
    auto h = stack.back();
    stack.pop_back();
    // A stored hash ends the walk, and seen skips repeats.
    if (changes_.contains(h) || !seen.insert(h).second) continue;
    // A queued change is known but waiting, so its own deps are searched instead; any other hash
    // is missing.
    if (auto q = queue_.find(h); q != queue_.end())
      stack.insert(stack.end(), q->second.deps.begin(), q->second.deps.end());
    else
      missing.insert(h);
  }
  return {missing.begin(), missing.end()};
}

std::vector<crdt::ChangeHash> ChangeStore::change_hashes_since(
    std::span<const crdt::ChangeHash> heads) {
  std::set<crdt::ChangeHash> ancestors;
  std::vector<crdt::ChangeHash> stack;
  // Unknown heads are dropped, so if none is known every stored change is returned.
  for (const auto& h : heads)
    if (changes_.contains(h)) stack.push_back(h);
  while (!stack.empty()) {
    auto h = stack.back();
    stack.pop_back();
    if (!ancestors.insert(h).second) continue;
    // at() always finds the hash, since a change settles only after its deps are stored.
    const auto& deps = changes_.at(h).deps;
    stack.insert(stack.end(), deps.begin(), deps.end());
  }
  std::vector<crdt::ChangeHash> out;
  // Walking order_ returns the changes outside the ancestor set in causal order.
  for (const auto& h : order_)
    if (!ancestors.contains(h)) out.push_back(h);
  return out;
}

std::vector<crdt::ChangeHash> ChangeStore::deps_of(const crdt::ChangeHash& hash) {
  auto it = changes_.find(hash);
  // Unknown and still-queued hashes both give an empty list.
  return it == changes_.end() ? std::vector<crdt::ChangeHash>{} : it->second.deps;
}

std::optional<Bytes> ChangeStore::encoded_change(const crdt::ChangeHash& hash) {
  auto it = changes_.find(hash);
  if (it == changes_.end()) return std::nullopt;
  // Returns the whole chunk as it arrived, magic and checksum included.
  return it->second.bytes;
}

}  // namespace zarn_ui::sync::testing
