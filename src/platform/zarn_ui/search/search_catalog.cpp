/*
 * Keeps an in-memory SQLite database with two tables: an entry table holding the result fields,
 * and an FTS5 table holding the normalised text under the same rowid. create registers the gram
 * tokenizer before running the schema that names it, then prepares the statements that insert and
 * remove reuse. Rowids carry the ranking: undated entries sit at or above kNamedBase in insertion
 * order, and dated entries sit below it with the date in their high bits. query_page scores every
 * undated match by title in memory, then walks dated matches by descending rowid. Each successful
 * insert or remove bumps generation_, which together with instance_ stamps cursors.
 */
#include "platform/zarn_ui/search/search_catalog.h"

#include <sqlite3.h>

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <tuple>
#include <utility>

#include "platform/zarn_ui/search/gram_tokenizer.h"
#include "platform/zarn_ui/search/normalize.h"

namespace zarn_ui::search::provider {
namespace {

// Finalises the statement when the owning Stmt is destroyed.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

zarn::Error db_error(sqlite3* db, std::string_view what) {
  return zarn::make_error("search catalogue: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// The explicit byte length means SQLite reads exactly the view's bytes, with no terminating NUL
// needed.
zarn::Result<Stmt> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return db_error(db, "prepare");
  }
  return Stmt(raw);
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may go away right after
  // binding.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int index) {
  // A NULL column gives an empty string; the length comes from sqlite3_column_bytes rather than a
  // NUL search.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
           : std::string();
}

// Only ASCII white space is trimmed, and only at the two ends; inner spaces stay.
std::string trim_ascii_space(std::string s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  auto end = s.end();
  while (end != s.begin() && is_space(*(end - 1))) --end;
  auto begin = s.begin();
  while (begin != end && is_space(*begin)) ++begin;
  return std::string(begin, end);
}

std::uint64_t random_instance() {
  std::random_device rd;
  // Combines two random_device draws into one 64-bit value that tells catalogue instances apart in
  // cursors.
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Undated entries live above kNamedBase; dated ones below it, their rowid led by the date, so
// walking the index downwards from kNamedBase visits them newest first.
constexpr sqlite3_int64 kNamedBase = sqlite3_int64{1} << 62;
// The low 21 bits of a dated rowid hold the insertion sequence.
constexpr int kSeqBits = 21;
// Dates are clamped to 40 bits, so the largest dated rowid, (2^40 - 1) << 21, stays below
// kNamedBase = 2^62.
constexpr sqlite3_int64 kMaxDate = (sqlite3_int64{1} << 40) - 1;

sqlite3_int64 dated_rowid(std::int64_t date, std::int64_t seq) {
  // Example: date 1000 and seq 5 give (1000 << 21) | 5 = 2097152005. Negative dates clamp to 0,
  // and seq is masked, so seq 2^21 wraps to 0.
  const sqlite3_int64 d = std::clamp<sqlite3_int64>(date, 0, kMaxDate);
  return (d << kSeqBits) | (seq & ((sqlite3_int64{1} << kSeqBits) - 1));
}

// text_bytes stores the normalised text's size so that a later replacement or removal can correct
// the running total. title_norm is NULL for dated entries. detail=none keeps only which rows hold
// each token, which is all an AND of tokens needs.
constexpr std::string_view kSchema =
    "CREATE TABLE entry(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, title TEXT NOT NULL,"
    " section TEXT NOT NULL, action TEXT NOT NULL, detail TEXT, code INTEGER,"
    " text_bytes INTEGER NOT NULL, title_norm TEXT);"
    "CREATE VIRTUAL TABLE fts USING fts5(text, tokenize='zarn_grams', detail=none);";

// Columns 0 to 6 are read by read_row and column 7 by the scoring code; ?1 is the match
// expression.
constexpr std::string_view kColumns =
    "SELECT e.id, e.key, e.title, e.section, e.action, e.detail, e.code, e.title_norm FROM fts"
    " JOIN entry e ON e.id = fts.rowid WHERE fts MATCH ?1";

// The FTS5 expression whose rows include every entry holding all the terms.
std::string match_expression(const std::vector<std::string>& terms) {
  // Every token is one more list to walk in step with the others; with several terms, fewer
  // triples per term keep that walk short while each still narrows the candidates (the text
  // check that follows finds the false ones).
  const std::size_t per_term = terms.size() > 3 ? 1 : terms.size() > 2 ? 2 : 3;
  std::string out;
  for (const auto& term : terms) {
    for (const auto& token : term_tokens(term, per_term)) {
      // Every token of every term is joined with AND, so a candidate row holds them all; no terms
      // give an empty expression.
      if (!out.empty()) out += " AND ";
      out += token;
    }
  }
  return out;
}

// The index gives candidates; each term must really occur in the text.
std::string term_checks(std::size_t terms, int first_param) {
  std::string out;
  for (std::size_t i = 0; i < terms; ++i) {
    // Parameters are numbered from first_param: two terms from 3 give "?3" and "?4". instr
    // compares bytes of the stored normalised text.
    out += " AND instr(fts.text, ?" + std::to_string(first_param + static_cast<int>(i)) + ") > 0";
  }
  return out;
}

bool is_word_char(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // ASCII bytes are classed by isalnum; otherwise the scalar starting at `at` is decoded and
  // classed by GLib.
  if (b < 0x80) return std::isalnum(b) != 0;
  return g_unichar_isalnum(
             g_utf8_get_char_validated(s.data() + at, static_cast<gssize>(s.size() - at))) != 0;
}

// 0 best: the title is the query; then it starts with it (leading symbols such as "#" aside),
// has a word starting with it, holds every term; 4: only the text matched.
int title_score(std::string_view title, std::string_view query,
                const std::vector<std::string>& terms) {
  std::size_t core = 0;
  // Skips leading non-word scalars, stepping over their continuation bytes so that core lands on a
  // scalar boundary. For example, "#build" gives rest "build", which scores 0 for the query
  // "build".
  while (core < title.size() && !is_word_char(title, core)) {
    ++core;
    while (core < title.size() && (static_cast<unsigned char>(title[core]) & 0xC0) == 0x80) ++core;
  }
  const std::string_view rest = title.substr(core);
  if (title == query || rest == query) return 0;
  if (title.substr(0, query.size()) == query || rest.substr(0, query.size()) == query) return 1;
  // Score 2 needs an occurrence at the title's start or right after a non-word scalar: "my-build"
  // scores 2 for "build" because of the '-'. The inner loop steps back to the lead byte of the
  // preceding scalar.
  for (auto at = title.find(query); at != std::string_view::npos; at = title.find(query, at + 1)) {
    std::size_t before = at;
    if (before == 0) return 2;
    do --before;
    while (before > 0 && (static_cast<unsigned char>(title[before]) & 0xC0) == 0x80);
    if (!is_word_char(title, before)) return 2;
  }
  // Score 3 when each term appears somewhere in the title, even if apart.
  if (std::all_of(terms.begin(), terms.end(),
                  [&](const std::string& t) { return title.find(t) != std::string_view::npos; }))
    return 3;
  return 4;
}

// score and title_len are filled only for undated rows and serve only to sort them.
struct Row {
  sqlite3_int64 id = 0;
  std::string key;
  SearchResult result;
  int score = 0;
  std::size_t title_len = 0;
};

Row read_row(sqlite3_stmt* s) {
  Row row;
  row.id = sqlite3_column_int64(s, 0);
  row.key = column_text(s, 1);
  row.result.title = column_text(s, 2);
  row.result.section = column_text(s, 3);
  row.result.action = column_text(s, 4);
  // A NULL detail or code stays an empty optional; code is narrowed to 8 bits by the cast.
  if (sqlite3_column_type(s, 5) != SQLITE_NULL) row.result.detail = column_text(s, 5);
  if (sqlite3_column_type(s, 6) != SQLITE_NULL) {
    row.result.code = static_cast<std::uint8_t>(sqlite3_column_int(s, 6));
  }
  return row;
}

}  // namespace

struct SearchCatalog::Db {
  sqlite3* db = nullptr;
  Stmt find_key;
  Stmt id_taken;
  Stmt insert_entry;
  Stmt delete_entry;
  Stmt delete_fts;
  Stmt insert_fts;
  // Statements are finalised before the connection is closed, since sqlite3_close refuses a
  // connection that still has unfinalised statements.
  ~Db() {
    find_key.reset();
    id_taken.reset();
    insert_entry.reset();
    delete_entry.reset();
    delete_fts.reset();
    insert_fts.reset();
    if (db != nullptr) sqlite3_close(db);
  }
};

SearchCatalog::SearchCatalog(std::string name, std::unique_ptr<Db> db, std::uint64_t instance)
    : name_(std::move(name)), db_(std::move(db)), instance_(instance) {}
SearchCatalog::SearchCatalog(SearchCatalog&&) noexcept = default;
SearchCatalog& SearchCatalog::operator=(SearchCatalog&&) noexcept = default;
SearchCatalog::~SearchCatalog() = default;

zarn::Result<SearchCatalog> SearchCatalog::create(std::string name) {
  auto db = std::make_unique<Db>();
  // FULLMUTEX serialises every call on the connection, which is what lets const queries run from
  // several threads.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX;
  // On failure, the Db destructor closes whatever handle sqlite3_open_v2 left in db->db.
  if (sqlite3_open_v2(":memory:", &db->db, flags, nullptr) != SQLITE_OK) {
    return db_error(db->db, "open");
  }
  // Must precede the schema, whose fts table names this tokenizer.
  ZARN_TRY(register_gram_tokenizer(db->db));
  if (sqlite3_exec(db->db, std::string(kSchema).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(db->db, "schema");
  }
  struct Prep {
    Stmt* into;
    std::string_view sql;
  };
  const Prep preps[] = {
      {&db->find_key, "SELECT id, text_bytes FROM entry WHERE key = ?1"},
      {&db->id_taken, "SELECT 1 FROM entry WHERE id = ?1"},
      {&db->insert_entry,
       "INSERT INTO entry(id, key, title, section, action, detail, code, text_bytes, title_norm)"
       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
      {&db->delete_entry, "DELETE FROM entry WHERE id = ?1"},
      {&db->delete_fts, "DELETE FROM fts WHERE rowid = ?1"},
      {&db->insert_fts, "INSERT INTO fts(rowid, text) VALUES(?1, ?2)"},
  };
  for (const auto& p : preps) {
    auto stmt = prepare(db->db, p.sql);
    // An early return here lets the Db destructor finalise the statements already prepared.
    if (!stmt) return std::move(stmt).take_error();
    *p.into = std::move(stmt.value());
  }
  // A fresh random instance makes cursors from any other catalogue, even one with the same name,
  // fail cursor_is_current.
  return SearchCatalog(std::move(name), std::move(db), random_instance());
}

zarn::Result<void> SearchCatalog::begin_batch() {
  // While this transaction is open, autocommit is off, so insert and remove join it instead of
  // opening their own.
  if (sqlite3_exec(db_->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(db_->db, "begin");
  }
  return zarn::ok();
}

zarn::Result<void> SearchCatalog::end_batch() {
  if (sqlite3_exec(db_->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(db_->db, "commit");
  }
  return zarn::ok();
}

zarn::Result<void> SearchCatalog::optimize() {
  // FTS5's 'optimize' command, written as an insert into the table's own hidden column.
  if (sqlite3_exec(db_->db, "INSERT INTO fts(fts) VALUES('optimize')", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return db_error(db_->db, "optimize");
  }
  return zarn::ok();
}

namespace {

// Runs a prepared one-shot statement with one integer argument.
bool step_with_id(sqlite3_stmt* s, sqlite3_int64 id) {
  // The reset before binding clears any earlier run; the reset after leaves the statement idle.
  // Deleting zero rows still ends in SQLITE_DONE, so it counts as success.
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, id);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

}  // namespace

zarn::Result<void> SearchCatalog::insert(std::string_view key, std::string_view text,
                                         SearchResult result, std::optional<std::int64_t> date) {
  const std::string normal = normalize_text(text);
  sqlite3* db = db_->db;

  sqlite3_stmt* find = db_->find_key.get();
  sqlite3_reset(find);
  bind_text(find, 1, key);
  std::optional<sqlite3_int64> existing;
  std::size_t old_bytes = 0;
  // A key already present yields its rowid and its stored byte count, used to correct text_bytes_.
  if (sqlite3_step(find) == SQLITE_ROW) {
    existing = sqlite3_column_int64(find, 0);
    old_bytes = static_cast<std::size_t>(sqlite3_column_int64(find, 1));
  }
  sqlite3_reset(find);

  // Either both tables change or neither does.
  const bool own_txn = sqlite3_get_autocommit(db) != 0;
  if (own_txn) ZARN_TRY(begin_batch());
  auto fail = [&](std::string_view what) -> zarn::Result<void> {
    zarn::Error e = db_error(db, what);
    if (own_txn) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  };

  // A replacement deletes the old rows first, so the entry takes a new id and therefore a new
  // place in its ordering.
  if (existing) {
    if (!step_with_id(db_->delete_fts.get(), *existing)) return fail("unindex");
    if (!step_with_id(db_->delete_entry.get(), *existing)) return fail("remove entry");
  }
  const std::int64_t seq = next_seq_++;
  // Undated ids go in insertion order: the third undated insert (seq 2) gets kNamedBase + 2.
  sqlite3_int64 id = date ? dated_rowid(*date, seq) : kNamedBase + seq;
  if (date) {
    // Two entries of one second collide only 2^21 inserts apart; step past any that did.
    sqlite3_stmt* taken = db_->id_taken.get();
    for (;;) {
      sqlite3_reset(taken);
      sqlite3_bind_int64(taken, 1, id);
      const bool used = sqlite3_step(taken) == SQLITE_ROW;
      sqlite3_reset(taken);
      // Stops at the first free id, or before stepping into the undated range at kNamedBase.
      if (!used || id + 1 >= kNamedBase) break;
      ++id;
    }
  }

  sqlite3_stmt* write = db_->insert_entry.get();
  sqlite3_reset(write);
  sqlite3_bind_int64(write, 1, id);
  bind_text(write, 2, key);
  bind_text(write, 3, result.title);
  bind_text(write, 4, result.section);
  bind_text(write, 5, result.action);
  if (result.detail) {
    bind_text(write, 6, *result.detail);
  } else {
    sqlite3_bind_null(write, 6);
  }
  if (result.code) {
    sqlite3_bind_int(write, 7, *result.code);
  } else {
    sqlite3_bind_null(write, 7);
  }
  sqlite3_bind_int64(write, 8, static_cast<sqlite3_int64>(normal.size()));
  if (date) {
    sqlite3_bind_null(write, 9);  // dated entries rank by date, not by title
  } else {
    // The stored title is normalised and trimmed exactly as query_page treats the query, so that
    // an exact title compares equal.
    bind_text(write, 9, trim_ascii_space(normalize_text(result.title)));
  }
  if (sqlite3_step(write) != SQLITE_DONE) return fail("write entry");
  sqlite3_reset(write);

  sqlite3_stmt* index = db_->insert_fts.get();
  sqlite3_reset(index);
  sqlite3_bind_int64(index, 1, id);
  bind_text(index, 2, normal);
  if (sqlite3_step(index) != SQLITE_DONE) return fail("index");
  sqlite3_reset(index);

  // The counters change only after the commit, so a failed write leaves text_bytes_ and
  // generation_ as they were.
  if (own_txn) ZARN_TRY(end_batch());
  // With a total of 100, replacing a 10-byte text with a 4-byte one gives 94.
  text_bytes_ = text_bytes_ - old_bytes + normal.size();
  // A new generation makes every cursor issued before this write stale.
  ++generation_;
  return zarn::ok();
}

zarn::Result<bool> SearchCatalog::remove(std::string_view key) {
  sqlite3* db = db_->db;
  sqlite3_stmt* find = db_->find_key.get();
  sqlite3_reset(find);
  bind_text(find, 1, key);
  // A missing key returns false and leaves generation_ unchanged.
  if (sqlite3_step(find) != SQLITE_ROW) {
    sqlite3_reset(find);
    return false;
  }
  const sqlite3_int64 id = sqlite3_column_int64(find, 0);
  const auto bytes = static_cast<std::size_t>(sqlite3_column_int64(find, 1));
  sqlite3_reset(find);

  const bool own_txn = sqlite3_get_autocommit(db) != 0;
  if (own_txn) ZARN_TRY(begin_batch());
  if (!step_with_id(db_->delete_fts.get(), id) || !step_with_id(db_->delete_entry.get(), id)) {
    zarn::Error e = db_error(db, "remove");
    if (own_txn) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  }
  if (own_txn) ZARN_TRY(end_batch());
  // Subtracts at most the current total, so the counter stops at zero instead of wrapping.
  text_bytes_ -= std::min(text_bytes_, bytes);
  ++generation_;
  return true;
}

zarn::Result<SearchPage> SearchCatalog::query_page(std::string_view text,
                                                   const std::optional<SearchCursor>& cursor,
                                                   PageArgs args) const {
  // The cursor's query is compared in this normalised, trimmed form, and the same form is scored
  // against title_norm.
  const std::string q = trim_ascii_space(normalize_text(text));
  std::size_t offset = 0;
  if (cursor) {
    if (!cursor_is_current(*cursor)) {
      return zarn::make_error("search catalogue: the cursor is out of date");
    }
    if (cursor->query != q) {
      return zarn::make_error("search catalogue: the cursor belongs to another query");
    }
    offset = cursor->offset;
  }
  SearchPage page;
  const std::vector<std::string> terms = query_terms(q);
  // An empty query, an offset at the limit or a zero page size gives an empty page with no cursor.
  if (terms.empty() || offset >= args.limit || args.page_size == 0) return page;
  // A term of up to three characters is one index token, matched exactly; longer ones are
  // looked up by some of their triples and then checked in the text.
  std::vector<std::string> checked;
  for (const auto& t : terms) {
    if (scalar_count(t) > 3) checked.push_back(t);
  }
  // Example: page_size 100, limit 256 and offset 200 give want 56.
  const std::size_t want = std::min(args.page_size, args.limit - offset);
  sqlite3* db = db_->db;
  const std::string match = match_expression(terms);
  // Parameter layout: ?1 is the match, ?2 is kNamedBase, ?3 onward are the checked terms, and the
  // dated query's LIMIT and OFFSET follow them.
  const int first_term_param = 3;
  const auto bind_common = [&](sqlite3_stmt* s) {
    bind_text(s, 1, match);
    sqlite3_bind_int64(s, 2, kNamedBase);
    for (std::size_t i = 0; i < checked.size(); ++i) {
      bind_text(s, first_term_param + static_cast<int>(i), checked[i]);
    }
  };

  // Undated entries are few: all of them are ranked here.
  std::vector<Row> named;
  {
    const std::string sql =
        std::string(kColumns) + " AND fts.rowid >= ?2" + term_checks(checked.size(), 3);
    auto stmt = prepare(db, sql);
    if (!stmt) return std::move(stmt).take_error();
    bind_common(stmt->get());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
      Row row = read_row(stmt->get());
      const std::string title = column_text(stmt->get(), 7);
      row.score = title_score(title, q, terms);
      row.title_len = title.size();
      named.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return db_error(db, "query");
    std::sort(named.begin(), named.end(), [](const Row& a, const Row& b) {
      // Sorted by score, then shorter title, then id, which for undated entries is insertion
      // order.
      return std::tie(a.score, a.title_len, a.id) < std::tie(b.score, b.title_len, b.id);
    });
  }

  const auto take = [&](Row&& row) {
    page.keys.push_back(std::move(row.key));
    page.results.push_back(std::move(row.result));
  };
  bool more = false;
  std::size_t dated_offset = 0;
  // The offset counts named rows first. With 5 named matches and offset 7, the named list is
  // skipped and the dated query starts at its third row.
  if (offset < named.size()) {
    const std::size_t end = std::min(named.size(), offset + want);
    for (std::size_t i = offset; i < end; ++i) take(std::move(named[i]));
    more = end < named.size();
  } else {
    dated_offset = offset - named.size();
  }
  // Dated rows fill the page only once this page has used up the named list.
  if (!more && page.results.size() < want) {
    const std::size_t room = want - page.results.size();
    const int limit_param = first_term_param + static_cast<int>(checked.size());
    const std::string sql = std::string(kColumns) + " AND fts.rowid < ?2" +
                            term_checks(checked.size(), 3) + " ORDER BY fts.rowid DESC LIMIT ?" +
                            std::to_string(limit_param) + " OFFSET ?" +
                            std::to_string(limit_param + 1);
    auto stmt = prepare(db, sql);
    if (!stmt) return std::move(stmt).take_error();
    sqlite3_stmt* s = stmt->get();
    bind_common(s);
    // One row beyond the page tells whether another page exists.
    sqlite3_bind_int64(s, limit_param,
                       static_cast<sqlite3_int64>(std::min<std::size_t>(room, INT32_MAX)) + 1);
    sqlite3_bind_int64(s, limit_param + 1,
                       static_cast<sqlite3_int64>(std::min<std::size_t>(dated_offset, INT64_MAX)));
    int rc = SQLITE_ROW;
    std::size_t got = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      // The extra row is only looked at, not taken; it sets more.
      if (got == room) {
        more = true;
        break;
      }
      take(read_row(s));
      ++got;
    }
    // Stopping at the extra row leaves rc as SQLITE_ROW, which is accepted.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return db_error(db, "query");
  }
  const std::size_t next_offset = offset + page.results.size();
  // A cursor is issued only while more rows exist and the limit is not yet reached.
  if (more && next_offset < args.limit) {
    page.next = SearchCursor{instance_, generation_, q, next_offset};
  }
  return page;
}

zarn::Result<CatalogStats> SearchCatalog::stats() const {
  auto stmt = prepare(db_->db, "SELECT count(*) FROM entry");
  if (!stmt) return std::move(stmt).take_error();
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return db_error(db_->db, "count");
  const auto entries = static_cast<std::size_t>(sqlite3_column_int64(stmt->get(), 0));
  // The entry count comes from SQL, while text_bytes comes from the running counter.
  return CatalogStats{name_, entries, text_bytes_, generation_};
}

zarn::Result<std::vector<StoredEntry>> SearchCatalog::entries() const {
  auto stmt = prepare(db_->db,
                      "SELECT e.id, e.key, e.title, e.section, e.action, e.detail, e.code, fts.text"
                      " FROM entry e JOIN fts ON fts.rowid = e.id ORDER BY e.key");
  if (!stmt) return std::move(stmt).take_error();
  std::vector<StoredEntry> out;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    Row row = read_row(stmt->get());
    // Column 7 here is the normalised text stored in fts; an id below kNamedBase marks the entry
    // as dated.
    out.push_back(StoredEntry{std::move(row.key), column_text(stmt->get(), 7),
                              std::move(row.result), row.id < kNamedBase});
  }
  if (rc != SQLITE_DONE) return db_error(db_->db, "list");
  return out;
}

bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
  // Both the issuing instance and the contents generation must match.
  return cursor.catalog == instance_ && cursor.generation == generation_;
}

}  // namespace zarn_ui::search::provider
