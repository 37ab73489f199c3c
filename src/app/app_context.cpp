/*
 * Implements AppContext's two ways to the document and two small helpers. Both dispatch and write
 * need a document host lent to the frame: without one, dispatch does nothing and write returns an
 * error. local_user and wall_seconds give the shell's identity and the frame's wall clock in the
 * shapes the document and actions take.
 */
#include "app/app_context.h"

#include "actions/dispatch.h"
#include "platform/zarn_ui/host/document_host.h"

namespace chat::app {

namespace {
// Used when the wall clock reads before the epoch.
constexpr std::int64_t kFallbackTime = 1782477600;
}  // namespace

void AppContext::dispatch(const actions::ChatAction& action, zarn_ui::FrameCtx& ctx) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr) return;
  // Failures are logged by the dispatcher; the view goes on with the document as it is.
  (void)actions::dispatch_chat_action(*host, action,
                                      zarn_actions::ActorIdentity{shell.local.id, shell.local.name},
                                      zarn_ui::Origin::Person);
  if (refresh) refresh(ctx);
}

zarn::Result<void> AppContext::write(
    zarn_ui::FrameCtx& ctx, std::string_view label,
    const std::function<zarn::Result<void>(crdt::Document&)>& write) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr) return zarn::make_error("no document is lent to this frame");
  // The callback's own result is kept and returned, while the host write's result is discarded.
  zarn::Result<void> written;
  (void)host->write(label, [&](crdt::Document& doc) { written = write(doc); });
  return written;
}

document::LocalUser AppContext::local_user() const {
  return {shell.local.id, shell.local.name, shell.local.initials,
          static_cast<std::int64_t>(shell.local.color_idx)};
}

std::int64_t AppContext::wall_seconds(const zarn_ui::FrameCtx& ctx) {
  const auto since = ctx.wall_now().time_since_epoch();
  // A clock before the epoch gives the fixed fallback instead of a negative count. Otherwise
  // duration_cast truncates, so 12.9 s becomes 12.
  if (since < decltype(since)::zero()) return kFallbackTime;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace chat::app
