/*
 * Produces the form that both indexed texts and queries are compared in. Invalid UTF-8 is replaced
 * and the text is NFKD-decomposed, so accents become separate non-spacing marks that are then
 * dropped. Control characters become spaces, and the result is case-folded and recomposed to NFC.
 * match_ranges applies the same normalisation one scalar at a time to the displayed text. It
 * records, for every normalised byte, the original byte range it came from, so matches found in
 * normalised form map back to offsets in the original.
 */
#include "platform/zarn_ui/search/normalize.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "platform/zarn_ui/search/gram_tokenizer.h"

namespace zarn_ui::search::provider {
namespace {

// Frees the GLib-allocated strings returned by the g_utf8 calls when the owning unique_ptr is
// destroyed.
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string normalize_text(std::string_view text) {
  GString_ valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GString_ decomposed(g_utf8_normalize(valid.get(), -1, G_NORMALIZE_NFKD));
  // A failed decomposition yields an empty string rather than partly normalised text.
  if (!decomposed) return {};
  std::string stripped;
  stripped.reserve(text.size());
  for (const gchar* p = decomposed.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // After NFKD, "É" is "E" followed by U+0301; the mark is skipped here and the "E" is later
    // case-folded to "e".
    if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
    // Control characters separate words like spaces (and never reach the index).
    if (c < 0x20 || c == 0x7F) {
      stripped += ' ';
      continue;
    }
    // Six bytes is the most g_unichar_to_utf8 writes for one character.
    char buf[6];
    stripped.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }
  GString_ folded(g_utf8_casefold(stripped.c_str(), static_cast<gssize>(stripped.size())));
  GString_ composed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFC));
  return composed ? std::string(composed.get()) : std::string();
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    // Counts every byte that is not a continuation byte (10xxxxxx): "é" (C3 A9) counts once and
    // "ab" counts twice.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::vector<std::pair<std::size_t, std::size_t>> match_ranges(std::string_view text,
                                                              std::string_view query) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::vector<std::string> terms = query_terms(normalize_text(query));
  if (terms.empty() || text.empty()) return out;
  // Each scalar normalised alone, remembering which original bytes every normalised byte
  // came from.
  const std::string valid = [&] {
    GString_ v(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return std::string(v.get());
  }();
  if (valid.size() != text.size()) return out;  // offsets would not line up; mark nothing
  std::string normal;
  std::vector<std::pair<std::size_t, std::size_t>> origin;  // per normalised byte
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const auto start = static_cast<std::size_t>(p - valid.c_str());
    const auto end = static_cast<std::size_t>(g_utf8_next_char(p) - valid.c_str());
    // A piece may grow (a ligature decomposes to several letters) or vanish (a lone combining mark
    // normalises to nothing). Every byte of the piece maps to the same original [start, end).
    const std::string piece = normalize_text(std::string_view(p, end - start));
    normal += piece;
    origin.insert(origin.end(), piece.size(), {start, end});
  }
  for (const auto& term : terms) {
    // Searching again from at + 1 also finds overlapping occurrences. The end comes from the
    // origin of the term's last byte, so the range covers that whole original scalar.
    for (auto at = normal.find(term); at != std::string::npos; at = normal.find(term, at + 1)) {
      out.emplace_back(origin[at].first, origin[at + term.size() - 1].second);
    }
  }
  std::sort(out.begin(), out.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& r : out) {
    // Ranges that overlap or touch are joined: [0,3) and [3,5) become [0,5), because 3 <= 3.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace zarn_ui::search::provider
