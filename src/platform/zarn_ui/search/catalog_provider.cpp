/*
 * Puts a SearchCatalog behind a shared_mutex. Every read takes the shared lock, while
 * replace_catalog and update take the exclusive lock, so a catalogue is never swapped in the
 * middle of a query. Errors from the catalogue's stats, entries and pages are turned into none or
 * an empty list.
 */
#include "platform/zarn_ui/search/catalog_provider.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace zarn_ui::search::provider {

CatalogProvider::CatalogProvider(std::string name, std::optional<SearchCatalog> catalog,
                                 ResolveHit resolve)
    : name_(std::move(name)), catalog_(std::move(catalog)), resolve_(std::move(resolve)) {}

std::optional<std::string> CatalogProvider::reserved() const {
  return std::nullopt;
}

std::optional<CatalogStats> CatalogProvider::stats() const {
  std::shared_lock lock(mutex_);
  if (!catalog_) return std::nullopt;
  auto s = catalog_->stats();
  if (!s) return std::nullopt;
  // An error from the catalogue becomes none, the same as having no catalogue.
  return std::move(s.value());
}

bool CatalogProvider::cursor_is_current(const SearchCursor& cursor) const {
  std::shared_lock lock(mutex_);
  // Without a catalogue, every cursor counts as stale.
  return catalog_ && catalog_->cursor_is_current(cursor);
}

std::vector<SearchResult> CatalogProvider::query(std::string_view text) const {
  return query(text, kMaxResults);
}

std::vector<SearchResult> CatalogProvider::query(std::string_view text, std::size_t limit) const {
  // The limit is capped at kMaxResults. For example, 1000 becomes 256. A failed page gives an
  // empty list.
  auto page = query_page(text, std::nullopt, PageArgs{kMaxResults, std::min(limit, kMaxResults)});
  if (!page) return {};
  return std::move(page.value().results);
}

zarn::Result<SearchPage> CatalogProvider::query_page(std::string_view text,
                                                     const std::optional<SearchCursor>& cursor,
                                                     PageArgs args) const {
  std::shared_lock lock(mutex_);
  if (!catalog_) return SearchPage{};
  return catalog_->query_page(text, cursor, args);
}

std::optional<zarn_actions::Resource> CatalogProvider::resolve_hit(
    std::string_view action_address) const {
  // The callback runs under the read lock, so it must not call replace_catalog or update on this
  // provider.
  std::shared_lock lock(mutex_);
  if (!resolve_) return std::nullopt;
  return resolve_(action_address);
}

void CatalogProvider::replace_catalog(std::optional<SearchCatalog> catalog) {
  std::unique_lock lock(mutex_);
  catalog_ = std::move(catalog);
}

bool CatalogProvider::update(const std::function<void(SearchCatalog&)>& change) {
  std::unique_lock lock(mutex_);
  if (!catalog_) return false;
  // change runs while the exclusive lock is held, so it must not call back into this provider.
  change(*catalog_);
  return true;
}

std::optional<std::vector<StoredEntry>> CatalogProvider::entries() const {
  std::shared_lock lock(mutex_);
  if (!catalog_) return std::nullopt;
  auto all = catalog_->entries();
  if (!all) return std::nullopt;
  return std::move(all.value());
}

bool CatalogProvider::has_catalog() const {
  std::shared_lock lock(mutex_);
  return catalog_.has_value();
}

}  // namespace zarn_ui::search::provider
