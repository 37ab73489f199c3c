// DocumentUrl: the Automerge Repo name of a document, "automerge:" followed by the base58check
// text of its 16-byte id (the id bytes, then the first four bytes of their double SHA-256).
// The bare base58check text is the document id the Repo's messages carry. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace zarn_ui::sync {

struct DocumentId {
  std::array<std::uint8_t, 16> bytes{};
  static DocumentId random();  // a version-4 UUID, as the Repo mints them
  // "automerge:<id>"
  std::string url() const;
  // The base58check text alone.
  std::string text() const;
  auto operator<=>(const DocumentId&) const = default;
};

// Accepts "automerge:<id>" or the bare id; checks the alphabet, the length and the checksum.
zarn::Result<DocumentId> parse_document_url(std::string_view text);

std::string base58_encode(const std::uint8_t* data, std::size_t size);

}  // namespace zarn_ui::sync
