/*
 * Tests the search catalogue and its provider: text normalisation and match ranges, substring
 * lookup of every query term, ranking of undated names ahead of dated messages, replacement and
 * removal of keys, cursor paging, and concurrent reads. The helpers build a catalogue whose result
 * titles are the entry keys, then read back only the ordered keys of one query page, so most cases
 * compare key lists. Cursors are shown to go stale after an insert or a remove, when paired with
 * another query, in another catalogue, and once the provider drops its catalogue.
 */
#include "platform/zarn_ui/search/search_catalog.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/zarn_ui/search/catalog_provider.h"
#include "platform/zarn_ui/search/normalize.h"

namespace zarn_ui::search::provider {
namespace {

// Every result shares the same section and target and only the title varies, so a round trip can
// tell entries apart by title.
SearchResult result_for(std::string title) {
  return SearchResult{std::move(title), "Section", "x#open", std::nullopt, std::nullopt};
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions may only appear in functions
// returning void; each entry's result is titled with its own key.
SearchCatalog make_catalog(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto catalog = SearchCatalog::create("Test");
  EXPECT_TRUE(catalog) << catalog.error();
  for (const auto& [key, text] : entries) {
    EXPECT_TRUE(catalog->insert(key, text, result_for(key)));
  }
  return std::move(catalog.value());
}

// A failed query yields an empty list, so the caller's comparison still fails with a readable diff
// after the recorded error; with no cursor this always reads the first page.
std::vector<std::string> keys(const SearchCatalog& c, std::string_view q, PageArgs args = {}) {
  auto page = c.query_page(q, std::nullopt, args);
  EXPECT_TRUE(page) << page.error();
  return page ? page->keys : std::vector<std::string>{};
}

TEST(NormalizeTest, FoldsCaseAndDiacritics) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Covers full case folding (ß becomes ss), stripping of accents, a ligature unfolded into its
  // letters, and an invalid byte that is replaced rather than dropped.
  const Case cases[] = {
      {"Élan Vital", "elan vital"},
      {"STRASSE straße", "strasse strasse"},
      {"Crème brûlée", "creme brulee"},
      {"ﬁle", "file"},
      {"plain", "plain"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_text(c.in), c.out);
  }
}

TEST(NormalizeTest, MatchRangesMarkTheOriginalBytes) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // Ranges are half-open byte offsets into the unnormalised text: "Café " takes 6 bytes because é
  // takes two, and "Zür" takes 4 more, giving 6 to 10 although the folded query is only 3 bytes.
  EXPECT_EQ(match_ranges("Café Zürich", "zur"), (Ranges{{6, 10}}));
  // Each term is found on its own and case-insensitively, and the ranges come back in text order,
  // not query order.
  EXPECT_EQ(match_ranges("#design-crit", "crit DES"), (Ranges{{1, 4}, {8, 12}}));
  EXPECT_EQ(match_ranges("aaaa", "aa"), (Ranges{{0, 4}}));      // overlapping hits merge
  EXPECT_EQ(match_ranges("\uFB01le", "fi"), (Ranges{{0, 3}}));  // a ligature matched whole
  // An empty query marks nothing.
  EXPECT_EQ(match_ranges("plain", ""), Ranges{});
  EXPECT_EQ(match_ranges("bad \xff", "bad"), Ranges{});  // offsets would not line up
}

TEST(SearchCatalogTest, FindsSubstringsAcrossCaseAndAccents) {
  const SearchCatalog c = make_catalog({{"k_cafe", "Meet at the Café Zürich"},
                                        {"k_other", "nothing related"},
                                        {"k_quote", "say \"hi\" 100% of_the time"}});
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // Queries are trimmed and folded like the text, and quotes, percent signs and underscores count
  // as ordinary characters, so "f_t" hits "of_the"; "é" folds to plain e, which every entry holds.
  const Case cases[] = {
      {"cafe", {"k_cafe"}},
      {"ZURICH", {"k_cafe"}},
      {"  zür  ", {"k_cafe"}},
      {"related", {"k_other"}},
      {"\"hi\"", {"k_quote"}},
      {"100%", {"k_quote"}},
      {"f_t", {"k_quote"}},
      {"missing", {}},
      {"", {}},
      {"   ", {}},
      // Terms of one or two characters are looked up too.
      {"no", {"k_other"}},
      {"ti", {"k_quote"}},
      {"%", {"k_quote"}},
      {"_", {"k_quote"}},
      {"é", {"k_cafe", "k_other", "k_quote"}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.query);
    EXPECT_EQ(keys(c, cs.query), cs.expected);
  }
}

TEST(SearchCatalogTest, EveryTermMustOccurInAnyOrder) {
  const SearchCatalog c = make_catalog(
      {{"k_1", "review the new design today"}, {"k_2", "design review"}, {"k_3", "review only"}});
  // "design review" needs both terms, so k_3 with only "review" is left out; "view des" shows that
  // terms match inside words and in either order.
  EXPECT_EQ(keys(c, "design review"), (std::vector<std::string>{"k_1", "k_2"}));
  EXPECT_EQ(keys(c, "view des"), (std::vector<std::string>{"k_1", "k_2"}));
  // A repeated term adds no further requirement, so every entry holding "review" qualifies.
  EXPECT_EQ(keys(c, "review review"), (std::vector<std::string>{"k_1", "k_2", "k_3"}));
  EXPECT_EQ(keys(c, "design missing"), std::vector<std::string>{});
  // Long terms are checked in full, not only by the triples the index is asked for.
  EXPECT_EQ(keys(c, "review the new design todax"), std::vector<std::string>{});
}

TEST(SearchCatalogTest, NamesRankByTitleMatchThenMessagesNewestFirst) {
  auto made = SearchCatalog::create("Rank");
  ASSERT_TRUE(made);
  SearchCatalog& c = *made;
  // Each text is the title plus " extra", so the title words are also searchable text; dated
  // entries are the messages of the test name and undated ones the names.
  const auto add = [&](const char* key, const char* title, std::optional<std::int64_t> date) {
    ASSERT_TRUE(c.insert(key, std::string(title) + " extra", result_for(title), date));
  };
  add("m_old", "design notes from monday", 100);
  add("n_contains", "Acme redesigned", std::nullopt);
  add("n_word", "Acme Design", std::nullopt);
  add("m_new", "a design question", 300);
  add("n_prefix", "#design-crit", std::nullopt);
  add("n_exact", "Design", std::nullopt);
  add("m_mid", "design again", 200);
  add("n_text", "Elsewhere", std::nullopt);  // "design" only in its text below
  // Inserting the same key again replaces the entry, so n_text's text gains "design" while its
  // title still lacks it.
  ASSERT_TRUE(c.insert("n_text", "Elsewhere design", result_for("Elsewhere"), std::nullopt));
  // Names come first, ordered by how the title matches: equal to the query, at its start after
  // '#', as a whole word, inside a word, then only in the text; dated messages follow by date, 300
  // then 200 then 100.
  EXPECT_EQ(keys(c, "design"),
            (std::vector<std::string>{"n_exact", "n_prefix", "n_word", "n_contains", "n_text",
                                      "m_new", "m_mid", "m_old"}));
  // Paging crosses from names to messages without losing or repeating one.
  std::vector<std::string> paged;
  std::optional<SearchCursor> cursor;
  do {
    // Pages of three over eight hits hold 3, 3 and 2 keys; the second page spans the last two
    // names and the first message.
    auto page = c.query_page("design", cursor, PageArgs{3, 256});
    ASSERT_TRUE(page) << page.error();
    paged.insert(paged.end(), page->keys.begin(), page->keys.end());
    cursor = page->next;
  } while (cursor);
  EXPECT_EQ(paged, keys(c, "design"));
  // Equal dates keep insertion order, newest insert first; dates before the epoch still rank.
  ASSERT_TRUE(c.insert("m_same", "design twin", result_for("twin"), 200));
  // A negative date still sorts below 100, so m_neg comes last.
  ASSERT_TRUE(c.insert("m_neg", "design ancient", result_for("ancient"), -5));
  const auto all = keys(c, "design");
  // Only the last five keys are compared because the names still rank ahead of every dated entry.
  EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
            (std::vector<std::string>{"m_new", "m_same", "m_mid", "m_old", "m_neg"}));
}

TEST(SearchCatalogTest, RemovingAnEntryForgetsIt) {
  SearchCatalog c = make_catalog({{"k", "apples"}, {"j", "apple pie"}});
  ASSERT_TRUE(c.insert("d", "apple dated", result_for("d"), 5));
  // A page of one leaves a cursor that can be checked again after the removals.
  auto first = c.query_page("apple", std::nullopt, PageArgs{1, 10});
  ASSERT_TRUE(first && first->next);
  // remove reports whether the key was present: true the first time, false once it is gone.
  auto removed = c.remove("k");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(*c.remove("k"));
  EXPECT_TRUE(*c.remove("d"));
  EXPECT_EQ(keys(c, "apple"), std::vector<std::string>{"j"});
  // Removing entries changes the catalogue, so the cursor taken before that is no longer current.
  EXPECT_FALSE(c.cursor_is_current(*first->next));
  EXPECT_EQ(c.stats()->entries, 1u);
  // text_bytes sums the byte length of each stored text, so only "apple pie" remains, at 9 bytes.
  EXPECT_EQ(c.stats()->text_bytes, std::string("apple pie").size());
}

TEST(SearchCatalogTest, ReplacingAKeyReindexesIt) {
  SearchCatalog c = make_catalog({{"k", "apples"}, {"j", "pears"}});
  // Inserting under an existing key replaces both its text and its result, so "apples" no longer
  // matches and the title reads k2.
  ASSERT_TRUE(c.insert("k", "oranges", result_for("k2")));
  EXPECT_TRUE(keys(c, "apples").empty());
  auto page = c.query_page("oranges", std::nullopt, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->results.size(), 1u);
  EXPECT_EQ(page->results[0].title, "k2");
  auto stats = c.stats();
  ASSERT_TRUE(stats);
  // The entry count stays at two and the replaced text is no longer counted: 7 bytes plus 5.
  EXPECT_EQ(stats->entries, 2u);
  EXPECT_EQ(stats->text_bytes, std::string("oranges").size() + std::string("pears").size());
}

TEST(SearchCatalogTest, ResultFieldsRoundTrip) {
  auto c = SearchCatalog::create("Chat");
  ASSERT_TRUE(c);
  // One result fills every optional field and the other fills none, so both presence and absence
  // must survive insert and query.
  const SearchResult full{"Title ✓", "Sec", "chat.channel:c#open", "detail", std::uint8_t{83}};
  const SearchResult bare{"T", "S", "a#open", std::nullopt, std::nullopt};
  ASSERT_TRUE(c->insert("a", "alpha words", full));
  ASSERT_TRUE(c->insert("b", "beta words", bare));
  auto page = c->query_page("words", std::nullopt, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->results.size(), 2u);
  // Results are matched to expectations by key rather than by position, so the test does not
  // depend on their order.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(page->keys[i]);
    EXPECT_TRUE(page->results[i] == (page->keys[i] == "a" ? full : bare));
  }
}

TEST(SearchCatalogTest, PagesWithCursorsUpToTheLimit) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Twenty-five entries all hold "common", keyed k100 to k124.
  for (int i = 0; i < 25; ++i) {
    entries.emplace_back("k" + std::to_string(100 + i), "common word " + std::to_string(i));
  }
  SearchCatalog c = make_catalog(entries);
  std::vector<std::string> seen;
  std::optional<SearchCursor> cursor;
  int pages = 0;
  do {
    // With pages of 10 and a limit of 23 the pages hold 10, 10 and 3 keys and the third has no
    // cursor; the bound of ten pages only stops a cursor that never ends.
    auto page = c.query_page("common", cursor, PageArgs{10, 23});
    ASSERT_TRUE(page) << page.error();
    seen.insert(seen.end(), page->keys.begin(), page->keys.end());
    cursor = page->next;
    ++pages;
  } while (cursor && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen.size(), 23u);
  std::sort(seen.begin(), seen.end());
  // unique finding nothing to drop in the sorted list shows that no key was repeated across pages.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());

  auto first = c.query_page("common", std::nullopt, PageArgs{10, 100});
  ASSERT_TRUE(first && first->next);
  EXPECT_TRUE(c.cursor_is_current(*first->next));
  // Another query's cursor is refused; so is one from before a change or another catalogue.
  EXPECT_FALSE(c.query_page("word", first->next, PageArgs{10, 100}));
  SearchCatalog other = make_catalog(entries);
  // A catalogue built from identical entries still rejects it, so a cursor is tied to one
  // catalogue and not to its contents.
  EXPECT_FALSE(other.cursor_is_current(*first->next));
  ASSERT_TRUE(c.insert("new", "common again", result_for("new")));
  EXPECT_FALSE(c.cursor_is_current(*first->next));
  EXPECT_FALSE(c.query_page("common", first->next, PageArgs{10, 100}));
}

TEST(CatalogProviderTest, CapsResultsAndAnswersWithoutCatalogue) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 300; ++i)
    entries.emplace_back("k" + std::to_string(i), "needle " + std::to_string(i));
  CatalogProvider provider("Chat", make_catalog(entries), nullptr);
  EXPECT_EQ(provider.name(), "Chat");
  EXPECT_FALSE(provider.reserved());
  // query caps its result count at kMaxResults whether a larger count or none is asked, since the
  // 300 hits reach the cap; a smaller count is honoured.
  EXPECT_EQ(provider.query("needle", 1000).size(), kMaxResults);
  EXPECT_EQ(provider.query("needle").size(), kMaxResults);
  EXPECT_EQ(provider.query("needle", 7).size(), 7u);
  ASSERT_TRUE(provider.stats());
  EXPECT_EQ(provider.stats()->entries, 300u);
  EXPECT_FALSE(provider.resolve_hit("k1#open"));

  auto page = provider.query_page("needle", std::nullopt, PageArgs{100, 1000});
  ASSERT_TRUE(page && page->next);
  EXPECT_TRUE(provider.cursor_is_current(*page->next));
  // Dropping the catalogue makes earlier cursors stale and stats empty, while queries still
  // succeed with no results.
  provider.replace_catalog(std::nullopt);
  EXPECT_FALSE(provider.cursor_is_current(*page->next));
  EXPECT_FALSE(provider.stats());
  auto empty = provider.query_page("needle", std::nullopt, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->results.empty());
}

TEST(CatalogProviderTest, ConcurrentReadersSeeConsistentResults) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 200; ++i)
    entries.emplace_back("k" + std::to_string(i), "shared text " + std::to_string(i));
  CatalogProvider provider("Chat", make_catalog(entries), nullptr);
  int with_one = 0;  // entries whose number has a digit 1
  // Of 1 to 99, nineteen numbers hold a 1, and all of 100 to 199 do, so with_one comes to 119.
  for (int i = 0; i < 200; ++i) with_one += std::to_string(i).find('1') != std::string::npos;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // Four threads each run 50 pairs of queries against one provider; any result count off the
    // expected one is tallied in wrong, which must stay zero.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (provider.query("shared", 300).size() != 200) ++wrong;
        // "xt 1" needs "xt", found in every "text", and "1", so it matches exactly the entries
        // whose number holds a 1.
        if (provider.query("xt 1", 300).size() != static_cast<std::size_t>(with_one)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zarn_ui::search::provider
