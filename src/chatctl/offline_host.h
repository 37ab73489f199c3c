// The action host over a workspace document with no window: what chatctl answers when no
// application runs. Resources, search and operations come from the same code the application
// uses; chat actions are dispatched with the application's context and committed; navigation
// changes the view it is given (none: a valid one just succeeds); an attachment import runs
// at once.
// The caller saves. Single-threaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/dispatch.h"
#include "actions/operations.h"
#include "document/read_model.h"
#include "platform/crdt/document.h"
#include "platform/strata/blob_store.h"
#include "platform/zarn_ui/action_host/action_host_target.h"
#include "platform/zarn_ui/host/document_host.h"

namespace chatctl {

class OfflineActionHost : public zarn_ui::action_host::ActionHostTarget {
 public:
  // `store` receives imported attachments; without one, imports are refused.
  OfflineActionHost(zarn_ui::DocumentHost& host, std::string local_user,
                    std::shared_ptr<strata::blobstore::BlobStore> store = nullptr);

  std::vector<zarn_actions::Resource> resources() override;
  std::optional<zarn_actions::Resource> resource(std::string_view address) override;
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> search_provider() override;
  std::vector<std::string> operation_types() override;
  zarn_actions::OperationOutcome perform_operation(
      zarn_actions::OperationType type, const zarn_actions::EncodedAction& operation) override;
  zarn::Result<void> dispatch(const zarn_actions::EncodedAction& action) override;

  const chat::document::ReadModel& model();
  // Where navigation goes when there is a view to change; without one a valid navigation
  // simply succeeds.
  void set_view(std::function<void(const chat::actions::ViewChange&)> view) {
    view_ = std::move(view);
  }

 private:
  zarn_ui::DocumentHost& host_;
  const crdt::Document& doc_;
  std::string local_user_;
  std::shared_ptr<strata::blobstore::BlobStore> store_;
  zarn_actions::ActorIdentity identity_;
  chat::document::ReadModelCache cache_;
  std::function<void(const chat::actions::ViewChange&)> view_;
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> provider_;
  std::optional<std::uint64_t> provider_revision_;
};

// The person chatctl acts as beside a document: the id in the folder's peer-id file (the
// application's own), else "u_me".
std::string local_user_beside(const std::filesystem::path& document);

}  // namespace chatctl
