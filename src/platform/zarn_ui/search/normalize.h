// Search text normalisation: valid UTF-8, diacritics removed, case-folded, composed, control
// characters turned into spaces. Indexed texts and queries pass through the same function so
// that "Élan" finds "elan".
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn_ui::search::provider {

// Invalid UTF-8 sequences become U+FFFD rather than failing.
std::string normalize_text(std::string_view text);
// Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view utf8);

// Where the query's terms occur in `text`, compared as normalised text: byte ranges [start, end)
// of the original, sorted and merged, so a view can mark what matched.
std::vector<std::pair<std::size_t, std::size_t>> match_ranges(std::string_view text,
                                                              std::string_view query);

}  // namespace zarn_ui::search::provider
