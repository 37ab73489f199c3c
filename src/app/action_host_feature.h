// The action host feature: the chat as the action host sees it (the resource tree, single
// resources, the search catalogue kept current while the application runs) and the operations
// it carries out on the view; and the action socket, on which a running application serves
// chatctl and agents the same requests, plus the requests other features register by name.
// The catalogue's index is written on a worker; the document is read here in slices bounded per
// frame. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/operations.h"
#include "app/app_context.h"
#include "app/attach_feature.h"
#include "app/calls_feature.h"
#include "app/conversation_feature.h"
#include "app/thread_feature.h"
#include "platform/zarn_actions/operation_outcome.h"
#include "platform/zarn_actions/resource.h"
#include "platform/zarn_ui/search/catalog_provider.h"
#include "platform/zarn_ui/widget.h"

namespace chat::search {
class LiveCatalog;
}
namespace zarn_ui::action_host {
class ActionSocketServer;
struct Request;
struct Response;
}  // namespace zarn_ui::action_host

namespace chat::app {

class ActionHostFeature {
 public:
  ActionHostFeature(AppContext& app, ConversationFeature& conversation, ThreadFeature& thread,
                    AttachFeature& attach, CallsFeature& calls);
  ~ActionHostFeature();

  // Set by the window's factory: serve the action socket of the open document file.
  void set_serve_socket(bool serve) { serve_socket_ = serve; }
  // Where the socket is served; none before the first frame, in memory or after a failure.
  std::optional<std::filesystem::path> socket_path() const;

  // ---- The action host's operations.
  std::vector<zarn_actions::Resource> resources(zarn_ui::FrameCtx& ctx);
  std::optional<zarn_actions::Resource> resource(std::string_view address, zarn_ui::FrameCtx& ctx);
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> search_provider(
      zarn_ui::FrameCtx& ctx);
  // Runs a chat operation and applies the view state it sets; an error changes nothing.
  zarn_actions::OperationOutcome perform_operation(zarn_actions::OperationType type,
                                                   const zarn_actions::EncodedAction& operation,
                                                   zarn_ui::FrameCtx& ctx);

  // ---- Frame cycle (sync): keeps the catalogue current and answers queued socket requests
  // through `root` (the application seen as an action host).
  void sync(zarn_ui::FrameCtx& ctx, zarn_ui::Widget& root);
  // The catalogue has reading or indexing left: the loop should come back soon.
  bool busy() const;
  search::LiveCatalog& catalog() { return *live_; }

 private:
  void apply(const actions::ViewChange& change);
  void attach_to(zarn_ui::DocumentHost& host);
  void take_commits();
  void serve(zarn_ui::FrameCtx& ctx, zarn_ui::Widget& root);
  zarn_ui::action_host::Response answer(const zarn_ui::action_host::Request& request,
                                        zarn_ui::FrameCtx& ctx, zarn_ui::Widget& root);

  AppContext& app_;
  ConversationFeature& conversation_;
  ThreadFeature& thread_;
  AttachFeature& attach_;
  CallsFeature& calls_;

  // The document of the frame in hand, for chosen search hits (the catalogue's provider asks
  // without a context). Set whenever a context is lent.
  const crdt::Document* doc_ = nullptr;
  std::unique_ptr<search::LiveCatalog> live_;

  // Commit labels the document host told of since the last frame (edits are found by them).
  struct CommitLog;
  std::shared_ptr<CommitLog> commits_;
  zarn_ui::DocumentHost* listening_ = nullptr;

  bool serve_socket_ = false;
  bool socket_tried_ = false;
  std::unique_ptr<zarn_ui::action_host::ActionSocketServer> server_;
};

}  // namespace chat::app
