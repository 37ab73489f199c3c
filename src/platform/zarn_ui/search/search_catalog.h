// SearchCatalog: a named, in-memory full-text catalogue of entries (key, text, result) backed by
// SQLite FTS5 over normalised text, indexed by characters, pairs and triples so that terms of
// any length are looked up, never scanned for. A query's terms (split at white space) must all
// occur in an entry's text. Ranking: undated entries (names of things) first, best title match
// first; then dated entries (messages), newest first, which the index answers in date order so
// a common word costs no more than a rare one. Results come in pages; a cursor is current only
// for the catalogue instance and contents it was issued by. Writes need exclusive access; const
// operations may run on several threads at once (the connection is opened fully serialised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

struct sqlite3;

namespace zarn_ui::search::provider {

struct SearchResult {
  std::string title;
  std::string section;
  std::string action;  // encoded action address invoked when the hit is chosen
  std::optional<std::string> detail;
  std::optional<std::uint8_t> code;
  bool operator==(const SearchResult&) const = default;
};

// Where the next page of a query starts.
struct SearchCursor {
  std::uint64_t catalog = 0;     // instance that issued it
  std::uint64_t generation = 0;  // contents it was issued for
  std::string query;             // normalised query text
  std::size_t offset = 0;
  bool operator==(const SearchCursor&) const = default;
};

struct PageArgs {
  std::size_t page_size = 256;  // results per page
  std::size_t limit = 256;      // results over all pages of the query
};

struct SearchPage {
  std::vector<SearchResult> results;
  std::vector<std::string> keys;     // parallel to results
  std::optional<SearchCursor> next;  // absent on the last page
};

struct CatalogStats {
  std::string name;
  std::size_t entries = 0;
  std::size_t text_bytes = 0;  // normalised text indexed
  std::uint64_t generation = 0;
  bool operator==(const CatalogStats&) const = default;
};

// One entry as stored: its normalised text and whether it is dated.
struct StoredEntry {
  std::string key;
  std::string text;
  SearchResult result;
  bool dated = false;
  bool operator==(const StoredEntry&) const = default;
};

class SearchCatalog {
 public:
  static zarn::Result<SearchCatalog> create(std::string name);
  SearchCatalog(SearchCatalog&&) noexcept;
  SearchCatalog& operator=(SearchCatalog&&) noexcept;
  ~SearchCatalog();

  const std::string& name() const { return name_; }

  // Inserts or replaces the entry under `key`. A dated entry (seconds since the epoch) ranks
  // among the dated ones by its date; others rank by how well their title matches.
  zarn::Result<void> insert(std::string_view key, std::string_view text, SearchResult result,
                            std::optional<std::int64_t> date = std::nullopt);
  // Removes the entry under `key`; false when there was none.
  zarn::Result<bool> remove(std::string_view key);
  // Groups many inserts into one transaction; much faster for bulk builds.
  zarn::Result<void> begin_batch();
  zarn::Result<void> end_batch();
  // Merges the index into one segment after a bulk build, so a lookup reads each term's rows
  // from one place.
  zarn::Result<void> optimize();

  // Best matches first (see above; ties in insertion order). A cursor from another catalogue,
  // older contents or another query is refused.
  zarn::Result<SearchPage> query_page(std::string_view text,
                                      const std::optional<SearchCursor>& cursor,
                                      PageArgs args) const;
  zarn::Result<CatalogStats> stats() const;
  // Every entry, by key (checks and tools; it reads the whole catalogue).
  zarn::Result<std::vector<StoredEntry>> entries() const;
  bool cursor_is_current(const SearchCursor& cursor) const;

 private:
  struct Db;
  SearchCatalog(std::string name, std::unique_ptr<Db> db, std::uint64_t instance);

  std::string name_;
  std::unique_ptr<Db> db_;
  std::uint64_t instance_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t text_bytes_ = 0;
  std::int64_t next_seq_ = 0;
};

}  // namespace zarn_ui::search::provider
