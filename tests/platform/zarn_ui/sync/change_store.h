// ChangeStore: a document for tests that holds Automerge change chunks as they are, so the
// sync layer can meet the real sync server and the reference Repo client while our own engine
// still writes its own chunk format. It checks every chunk's hash and reads its deps; changes
// wait until their deps arrive, as a real document's do. Test thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/zarn_ui/sync/sync_document.h"

namespace zarn_ui::sync::testing {

class ChangeStore final : public SyncDocument {
 public:
  // Loads the JSON of tests/interop/make_changes.mjs.
  static ChangeStore from_reference(const std::string& json);

  std::vector<crdt::ChangeHash> heads() override;
  bool has_change(const crdt::ChangeHash& hash) override;
  std::vector<crdt::ChangeHash> missing_deps(std::span<const crdt::ChangeHash> heads) override;
  std::vector<crdt::ChangeHash> change_hashes_since(
      std::span<const crdt::ChangeHash> heads) override;
  std::vector<crdt::ChangeHash> deps_of(const crdt::ChangeHash& hash) override;
  std::optional<Bytes> encoded_change(const crdt::ChangeHash& hash) override;
  zarn::Result<void> apply_changes(std::span<const std::uint8_t> bytes) override;

  std::size_t size() const { return order_.size(); }

 private:
  struct Change {
    std::vector<crdt::ChangeHash> deps;
    Bytes bytes;
  };
  void settle();
  std::vector<crdt::ChangeHash> order_;  // causal order
  std::map<crdt::ChangeHash, Change> changes_;
  std::map<crdt::ChangeHash, Change> queue_;
};

}  // namespace zarn_ui::sync::testing
