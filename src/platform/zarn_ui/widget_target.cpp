/*
 * Sends encoded actions through the lent document host under the target's origin, reducing the
 * host's failures to their display text.
 */
#include "platform/zarn_ui/widget_target.h"

namespace zarn_ui {

zarn::Result<void> WidgetTarget::dispatch(const zarn_actions::EncodedAction& action) {
  DocumentHost* host = ctx_.document_host();
  if (host == nullptr) return zarn::make_error("no document is open");
  auto result = host->dispatch_encoded(action, origin_);
  if (!result) return zarn::make_error(result.error().display_text());
  return zarn::ok();
}

}  // namespace zarn_ui
