/*
 * Serves action-host requests straight from a document opened in this process, for when no
 * application window runs. Resources, search, operations and dispatched actions all read or change
 * the document host's document through a read model rebuilt on each request. Actions go through
 * the same chat dispatch as the application, as the local user with Origin::Tool. The search
 * provider is reused until the document's revision changes. An operation that asks for an
 * attachment import runs the import here with the blob store, then sends the message itself.
 */
#include "chatctl/offline_host.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "actions/action_json.h"
#include "actions/operations.h"
#include "actions/resources.h"
#include "actions/typed_action.h"
#include "app/data_dir.h"
#include "attachments/import.h"
#include "document/ids.h"
#include "document/upkeep.h"
#include "search/search_catalog.h"

namespace chatctl {
namespace {

namespace ca = chat::actions;
using zarn_actions::OperationOutcome;

}  // namespace

// Both fields of identity_ are the local user id, read from local_user_ after the move rather than
// from the moved-from parameter.
OfflineActionHost::OfflineActionHost(zarn_ui::DocumentHost& host, std::string local_user,
                                     std::shared_ptr<strata::blobstore::BlobStore> store)
    : host_(host),
      doc_(host.doc()),
      local_user_(std::move(local_user)),
      store_(std::move(store)),
      identity_{local_user_, local_user_} {}

const chat::document::ReadModel& OfflineActionHost::model() {
  chat::document::ReadModelInputs in;
  // Only the id is known here; the name and initials stay empty.
  in.local = chat::document::LocalUser{local_user_, {}, {}, 0};
  in.all_messages = chat::document::AllMessages::Skip;
  // No selection of its own: the first workspace and its first channel, as repaired.
  in.selection = chat::document::Selection{"", "", "", std::nullopt};
  return cache_.rebuild(doc_, in);
}

std::vector<zarn_actions::Resource> OfflineActionHost::resources() {
  const auto& m = model();
  // Resources are scoped to the model's context workspace, which with the empty selection is the
  // repaired first workspace.
  return ca::resource_tree(ca::ResourceContext{doc_, m, local_user_, m.context_workspace});
}

std::optional<zarn_actions::Resource> OfflineActionHost::resource(std::string_view address) {
  const auto& m = model();
  return ca::find_resource(ca::ResourceContext{doc_, m, local_user_, m.context_workspace}, address);
}

std::shared_ptr<zarn_ui::search::provider::CatalogProvider> OfflineActionHost::search_provider() {
  // A provider is reused only while the document revision is unchanged; after any change it is
  // rebuilt from a fresh model.
  if (provider_ && provider_revision_ == doc_.revision()) return provider_;
  const auto& m = model();
  provider_ = chat::search::make_provider(
      doc_, m, [this](std::string_view hit) { return ca::resolve_search_hit(doc_, model(), hit); });
  provider_revision_ = doc_.revision();
  return provider_;
}

std::vector<std::string> OfflineActionHost::operation_types() {
  return {std::string(ca::kChatOperationType)};
}

OperationOutcome OfflineActionHost::perform_operation(
    zarn_actions::OperationType type, const zarn_actions::EncodedAction& operation) {
  const auto& m = model();
  const ca::OperationRun run =
      ca::run_chat_operation(type, operation, ca::OperationInputs{doc_, m, m.context_workspace});
  // Any outcome other than Handled passes through untouched; only a handled run may carry a view
  // change or an import.
  if (run.outcome.kind != OperationOutcome::Kind::Handled) return run.outcome;
  if (!run.change.import) {
    // A view change goes to view_ when one is set, and is otherwise dropped.
    if (view_) view_(run.change);
    return run.outcome;
  }
  // Without a window there is no worker to hand the import to: it runs here, and its failure
  // is this operation's.
  if (!store_) return OperationOutcome::failed(std::string(ca::kImportNotAccepted));
  auto file = chat::attachments::import_file(
      run.change.import->path, store_, [this] { return chat::document::referenced_blobs(doc_); });
  if (!file) return OperationOutcome::failed("Attachment import failed: " + file.error());
  ca::SendMessage msg;
  msg.channel = run.change.import->channel;
  // The message gets a fresh id, the local user as author, the current system time, and an
  // attachment built from the imported file.
  msg.id = chat::document::mint_id("m_");
  msg.author = local_user_;
  msg.ts = ca::PayloadSources::system().now();
  msg.attachment = chat::attachments::attachment_for(*file);
  // A failed send fails the operation even though the import succeeded; nothing here removes the
  // blob already stored.
  auto sent = ca::dispatch_chat_action(host_, msg, identity_, zarn_ui::Origin::Tool);
  if (!sent) return OperationOutcome::failed(sent.error().display_text());
  return OperationOutcome::handled();
}

zarn::Result<void> OfflineActionHost::dispatch(const zarn_actions::EncodedAction& action) {
  auto decoded = zarn_actions::decode_with(host_.registry(), action);
  if (auto* err = std::get_if<zarn_actions::ActionError>(&decoded)) {
    return zarn::make_error(err->display_text());
  }
  // decode_with gives either an error or an action; any action that is not a ChatTypedAction
  // becomes an error answer.
  const auto* typed = dynamic_cast<const ca::ChatTypedAction*>(std::get<0>(decoded).get());
  if (typed == nullptr) {
    return zarn::make_error("the \"chat.action\" decoder returned another kind of action");
  }
  // Dispatched as the application would: canonical bytes, its context.
  auto result = ca::dispatch_chat_action(host_, typed->action(), identity_, zarn_ui::Origin::Tool);
  if (!result) return zarn::make_error(result.error().display_text());
  return zarn::ok();
}

// Reads the first line of the peer-id file beside the document and strips trailing newlines,
// carriage returns and spaces. The id is kept only if it starts with "u_" and has at least three
// characters; a missing or unreadable file, or any other id, gives "u_me". A line longer than the
// 255 characters the buffer holds is cut there.
std::string local_user_beside(const std::filesystem::path& document) {
  std::FILE* f = std::fopen((document.parent_path() / chat::app::kPeerIdFileName).c_str(), "r");
  if (f == nullptr) return "u_me";
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!got) return "u_me";
  std::string id(buf);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.size() < 3 || id.rfind("u_", 0) != 0) return "u_me";
  return id;
}

}  // namespace chatctl
