/*
 * Provides an FTS5 tokenizer that indexes every run of one to three non-space Unicode scalars, and
 * registers it with a SQLite connection. One-scalar and two-scalar grams carry a leading marker
 * byte, so each gram length has its own token space. query_terms splits normalised text into
 * distinct whitespace-separated terms. term_tokens picks quoted pieces of each term, at most three
 * scalars long, which is the same span that the tokenizer's query mode turns into a single token.
 */
#include "platform/zarn_ui/search/gram_tokenizer.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>

namespace zarn_ui::search::provider {
namespace {

constexpr char kOneMark = '\x01';
constexpr char kPairMark = '\x02';

// The byte range [start, end) of one scalar, and whether it counts as whitespace.
struct Scalar {
  int start = 0;
  int end = 0;
  bool space = false;
};

// The scalars of (valid, normalised) UTF-8; a stray byte counts as one scalar.
void scalars_of(const char* text, int n, std::vector<Scalar>& out) {
  out.clear();
  int i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte sets the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A continuation byte
    // or an invalid lead byte gives 1.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the buffer is taken one byte at a time.
    if (i + len > n) len = 1;
    const gunichar c = len == 1 ? b : g_utf8_get_char_validated(text + i, len);
    // In ASCII, every byte up to and including the space (controls included) counts as whitespace.
    // Other scalars use GLib's Unicode test.
    out.push_back({i, i + len, c < 0x80 ? (c <= ' ') : g_unichar_isspace(c) != 0});
    i += len;
  }
}

int emit_gram(void* ctx, int (*token)(void*, int, const char*, int, int, int), const char* text,
              const std::vector<Scalar>& s, std::size_t first, std::size_t count,
              std::string& scratch) {
  scratch.clear();
  if (count == 1) scratch += kOneMark;
  if (count == 2) scratch += kPairMark;
  // The offsets refer to the original text and leave out the marker.
  const int begin = s[first].start;
  const int end = s[first + count - 1].end;
  scratch.append(text + begin, static_cast<std::size_t>(end - begin));
  return token(ctx, 0, scratch.data(), static_cast<int>(scratch.size()), begin, end);
}

int gram_create(void*, const char**, int, Fts5Tokenizer** out) {
  // Stateless: any non-null handle will do.
  static char handle;
  *out = reinterpret_cast<Fts5Tokenizer*>(&handle);
  return SQLITE_OK;
}

void gram_delete(Fts5Tokenizer*) {}

int gram_tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int n,
                  int (*token)(void*, int, const char*, int, int, int)) {
  // Buffers kept per thread and reused across calls, so tokenizing does not allocate each time.
  thread_local std::vector<Scalar> s;
  thread_local std::string scratch;
  scalars_of(text, n, s);
  if ((flags & FTS5_TOKENIZE_QUERY) != 0) {
    if (s.empty()) return SQLITE_OK;
    // Query text becomes a single token made from at most its first three scalars, marked in the
    // same way as an index gram of that length.
    return emit_gram(ctx, token, text, s, 0, std::min<std::size_t>(s.size(), 3), scratch);
  }
  // Example: "ab c" yields \x01a, \x02ab, \x01b and \x01c. No gram crosses or starts on
  // whitespace.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].space) continue;
    for (std::size_t len = 1; len <= 3 && i + len <= s.size(); ++len) {
      if (s[i + len - 1].space) break;
      const int rc = emit_gram(ctx, token, text, s, i, len, scratch);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

// Wraps the text in double quotes and doubles any inner quote. For example, a"b becomes "a""b".
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

zarn::Result<void> register_gram_tokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // Preparing fails when the fts5 function is missing. Otherwise, running the statement fills api
  // through the bound pointer.
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return zarn::make_error(std::string("search catalogue: no full-text module: ") +
                            sqlite3_errmsg(db));
  }
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // Whether stepping worked is judged only by whether api was filled in.
  if (api == nullptr) return zarn::make_error("search catalogue: no full-text module");
  fts5_tokenizer tokenizer{gram_create, gram_delete, gram_tokenize};
  // The name is copied into a std::string so that it is null-terminated.
  if (api->xCreateTokenizer(api, std::string(kGramTokenizerName).c_str(), nullptr, &tokenizer,
                            nullptr) != SQLITE_OK) {
    return zarn::make_error("search catalogue: cannot register the tokenizer");
  }
  return zarn::ok();
}

// Example: "ab cd ab" gives ["ab", "cd"], keeping the order of first occurrence.
std::vector<std::string> query_terms(std::string_view normalised) {
  std::vector<Scalar> s;
  scalars_of(normalised.data(), static_cast<int>(normalised.size()), s);
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i].space) ++i;
    const std::size_t begin = i;
    while (i < s.size() && !s[i].space) ++i;
    // Only trailing whitespace leaves an empty run, which ends the scan.
    if (i == begin) break;
    std::string term(normalised.substr(static_cast<std::size_t>(s[begin].start),
                                       static_cast<std::size_t>(s[i - 1].end - s[begin].start)));
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
  }
  return terms;
}

std::vector<std::string> term_tokens(std::string_view term, std::size_t max_triples) {
  std::vector<Scalar> s;
  scalars_of(term.data(), static_cast<int>(term.size()), s);
  const auto piece = [&](std::size_t first, std::size_t count) {
    const auto begin = static_cast<std::size_t>(s[first].start);
    return quoted(term.substr(begin, static_cast<std::size_t>(s[first + count - 1].end) - begin));
  };
  std::vector<std::string> out;
  if (s.empty()) return out;
  // A term of one or two scalars becomes a single quoted piece.
  if (s.size() < 3) {
    out.push_back(piece(0, s.size()));
    return out;
  }
  const std::size_t triples = s.size() - 2;
  // Clamped to the range 1 through the number of triples, so a max_triples of 0 still yields the
  // first triple.
  const std::size_t take = std::max<std::size_t>(1, std::min(triples, max_triples));
  for (std::size_t k = 0; k < take; ++k) {
    // Spread evenly, always including the first and the last triple.
    const std::size_t at = take == 1 ? 0 : k * (triples - 1) / (take - 1);
    std::string q = piece(at, 3);
    // Repeated triples are kept once. For example, "aaaa" gives only "aaa".
    if (std::find(out.begin(), out.end(), q) == out.end()) out.push_back(std::move(q));
  }
  return out;
}

}  // namespace zarn_ui::search::provider
