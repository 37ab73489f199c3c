#include "app/content_store.h"

#include "app/data_dir.h"

namespace chat::app {

std::shared_ptr<strata::blobstore::FsBlobStore> make_content_store(std::filesystem::path root) {
  return std::make_shared<strata::blobstore::FsBlobStore>(
      std::move(root), kStoreMaxBlobBytes, kStoreMaxTotalBytes, kStoreMaxBlobs,
      kStoreMaxScanEntries, strata::blobstore::FsBlobStore::Bookkeeping{});
}

void install_content_store() {
  auto store = make_content_store(strata::blobstore::FsBlobStore::default_root());
  // Every workspace of this user shares the folder: record which document this process stores
  // blobs for, so that evictions keep what the others still name.
  if (auto dir = resolve_data_dir()) store->hold_for(document_path(*dir));
  strata::blobstore::set_store(std::move(store));
}

}  // namespace chat::app
