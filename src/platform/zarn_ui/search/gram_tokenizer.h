// The catalogue's FTS5 tokenizer. Indexed text gives, for every run of non-space characters,
// each character, each pair and each triple of consecutive characters as tokens (marked so the
// three sizes never collide), so a query term of any length finds its rows through the index:
// one token for one or two characters, the term's triples for longer ones. A queried string is
// one token: its single character, pair or triple. Texts are already normalised (no control
// characters). Any thread; registration is per connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

struct sqlite3;

namespace zarn_ui::search::provider {

inline constexpr std::string_view kGramTokenizerName = "zarn_grams";

// Makes the tokenizer available to tables created on `db` afterwards.
zarn::Result<void> register_gram_tokenizer(sqlite3* db);

// The separate query terms of a normalised query (split at white space, repeats dropped).
std::vector<std::string> query_terms(std::string_view normalised);

// The quoted FTS5 strings whose rows are candidates for `term` (every row holding the term is
// among them). Long terms give at most `max_triples` triples spread over the term.
std::vector<std::string> term_tokens(std::string_view term, std::size_t max_triples = 3);

}  // namespace zarn_ui::search::provider
