// What the action host needs of an application: its resource tree and single-resource lookup,
// its search provider, the operation kinds it takes and how it carries one out, and dispatch of
// an encoded action (with whatever context the application reports). The window loop adapts
// the root widget to this; a tool without a window implements it over the document itself.
// UI thread (the thread that owns the application's document).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_actions/action_registry.h"
#include "platform/zarn_actions/operation_outcome.h"
#include "platform/zarn_actions/resource.h"
#include "platform/zarn_ui/search/catalog_provider.h"

namespace zarn_ui::action_host {

class ActionHostTarget {
 public:
  virtual ~ActionHostTarget() = default;
  virtual std::vector<zarn_actions::Resource> resources() = 0;
  virtual std::optional<zarn_actions::Resource> resource(std::string_view address) = 0;
  // None when the application offers no search.
  virtual std::shared_ptr<search::provider::CatalogProvider> search_provider() = 0;
  virtual std::vector<std::string> operation_types() = 0;
  virtual zarn_actions::OperationOutcome perform_operation(
      zarn_actions::OperationType type, const zarn_actions::EncodedAction& operation) = 0;
  virtual zarn::Result<void> dispatch(const zarn_actions::EncodedAction& action) = 0;
};

}  // namespace zarn_ui::action_host
