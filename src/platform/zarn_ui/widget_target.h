// WidgetTarget: a root widget seen by the action host (palette, socket) for the length of one
// call: its resources, search and operations, and encoded actions dispatched through the
// document host the context lends. Made per call, never kept. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zarn_ui/action_host/action_host_target.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/widget.h"

namespace zarn_ui {

class WidgetTarget : public action_host::ActionHostTarget {
 public:
  // `origin` is who the dispatched actions come from (a person at the palette, a tool on the
  // socket).
  WidgetTarget(Widget& widget, FrameCtx& ctx, Origin origin)
      : widget_(widget), ctx_(ctx), origin_(origin) {}

  std::vector<zarn_actions::Resource> resources() override { return widget_.resources(ctx_); }
  std::optional<zarn_actions::Resource> resource(std::string_view address) override {
    return widget_.resource(address, ctx_);
  }
  std::shared_ptr<search::provider::CatalogProvider> search_provider() override {
    return widget_.search_provider(ctx_);
  }
  std::vector<std::string> operation_types() override { return widget_.operation_types(); }
  zarn_actions::OperationOutcome perform_operation(
      zarn_actions::OperationType type, const zarn_actions::EncodedAction& operation) override {
    return widget_.perform_operation(type, operation, ctx_);
  }
  // Through the lent document host, with the context its provider gives.
  zarn::Result<void> dispatch(const zarn_actions::EncodedAction& action) override;

 private:
  Widget& widget_;
  FrameCtx& ctx_;
  Origin origin_;
};

}  // namespace zarn_ui
