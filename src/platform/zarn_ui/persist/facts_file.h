// The load facts kept beside a document file ("<file>.facts") so that opening it can skip
// rebuilding every change. They are authenticated with HMAC-SHA256 under a random key kept in the
// file's folder ("facts.key", mode 0600, made on first use): facts copied from another folder,
// forged, or damaged are never taken for this folder's. Derived data only: whatever is wrong
// with them, the document opens with the full check. UI thread (the document's owner).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/base/result.h"
#include "platform/crdt/document.h"

namespace zarn_ui::persist {

using FactsKey = std::array<std::uint8_t, 32>;

enum class KeyUse { ReadOnly, CreateIfMissing };

// The folder's key; nullopt when there is none (and it may not or cannot be made) or the key file
// is not one this program wrote.
std::optional<FactsKey> facts_key(const std::filesystem::path& folder, KeyUse use);

// The facts beside `document` when they are present, intact and made with `key`.
std::optional<crdt::LoadFacts> read_facts(const std::filesystem::path& document,
                                          const FactsKey& key);

// Replaces the facts beside `document` (atomically: a reader sees the old or the new file).
zarn::Result<void> write_facts(const std::filesystem::path& document, const FactsKey& key,
                               const crdt::LoadFacts& facts);

// Removes the facts beside `document`, for a save that wrote no document chunk.
void remove_facts(const std::filesystem::path& document);

}  // namespace zarn_ui::persist
