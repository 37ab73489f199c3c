#include "app/action_host_feature.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "actions/action_json.h"
#include "actions/resources.h"
#include "platform/zarn_ui/action_host/action_socket.h"
#include "platform/zarn_ui/action_host/requests.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/launch.h"
#include "platform/zarn_ui/widget_target.h"
#include "search/live_catalog.h"

namespace chat::app {

namespace {

namespace ah = zarn_ui::action_host;
using zarn_actions::OperationOutcome;

constexpr std::string_view kMessagePrefix = "chat.message:";

// What a commit's message tells of the search entries it may have changed in place. Appends,
// deletions and renames show in the lists and the read model; only rewriting a message's text
// (an edit, or agent work that says something into an empty message) or attachment does not.
struct InPlace {
  enum class Kind { None, Message, Unknown } kind = Kind::None;
  std::string message;  // for Message
};

// Direct writes that only add messages or touch no message at all.
constexpr std::string_view kListingWrites[] = {"draft", "offline", "seed demo", "seed starter"};
// A peer's batch this long is read again in full rather than label by label.
constexpr std::size_t kMostLabelsRead = 2000;

InPlace in_place_change(std::string_view label) {
  using Kind = InPlace::Kind;
  for (std::string_view w : kListingWrites) {
    if (label == w) return {};
  }
  // Anything without a dispatch context (another program's change, an action sent without
  // one, the upkeep that rewrites attachments) may have rewritten any message.
  if (label.empty() || label.front() != '{') return {Kind::Unknown, {}};
  const auto j = nlohmann::json::parse(label.begin(), label.end(), nullptr, false);
  if (!j.is_object()) return {Kind::Unknown, {}};
  const auto name = j.find("label");
  if (name == j.end() || !name->is_string()) return {Kind::Unknown, {}};
  if (*name != "Edit message" && *name != "Update agent work") return {};
  const auto target = j.find("target");
  if (target == j.end() || !target->is_object()) return {Kind::Unknown, {}};
  const auto address = target->find("address");
  if (address == target->end() || !address->is_string()) return {Kind::Unknown, {}};
  const auto& text = address->get_ref<const std::string&>();
  if (!text.starts_with(kMessagePrefix)) return {Kind::Unknown, {}};
  return {Kind::Message, text.substr(kMessagePrefix.size())};
}

bool writes(ah::RequestKind kind) {
  return kind == ah::RequestKind::Invoke || kind == ah::RequestKind::Apply ||
         kind == ah::RequestKind::Operation;
}

}  // namespace

// Filled by the document host's listener, which may outlive this feature.
struct ActionHostFeature::CommitLog {
  std::vector<std::string> edited;
  bool everything = false;  // a local change may have rewritten any message
  // The first change a peer sent since the last frame, in the document's application order.
  std::optional<std::size_t> remote_from;
};

ActionHostFeature::ActionHostFeature(AppContext& app, ConversationFeature& conversation,
                                     ThreadFeature& thread, AttachFeature& attach,
                                     CallsFeature& calls)
    : app_(app),
      conversation_(conversation),
      thread_(thread),
      attach_(attach),
      calls_(calls),
      commits_(std::make_shared<CommitLog>()) {
  search::LiveCatalogOptions options;
  options.on_published = [] { zarn_ui::launch::App::wake(); };
  live_ = std::make_unique<search::LiveCatalog>(
      [this](std::string_view hit) -> std::optional<zarn_actions::Resource> {
        if (doc_ == nullptr) return std::nullopt;
        return actions::resolve_search_hit(*doc_, app_.model, hit);
      },
      std::move(options));
}

ActionHostFeature::~ActionHostFeature() = default;

std::optional<std::filesystem::path> ActionHostFeature::socket_path() const {
  if (!server_) return std::nullopt;
  return server_->path();
}

// ---- The action host's operations.

namespace {

actions::ResourceContext resource_context(const crdt::Document& doc, const AppContext& app,
                                          const views::CallViewState& call) {
  actions::ResourceContext rc{doc, app.model, app.shell.local.id,
                              app.shell.selection.selected_workspace};
  if (call.in_call) {
    rc.local_call =
        actions::LocalCallFlags{call.channel, call.muted, call.deafened, call.audio_only};
  }
  return rc;
}

}  // namespace

std::vector<zarn_actions::Resource> ActionHostFeature::resources(zarn_ui::FrameCtx& ctx) {
  doc_ = ctx.document();
  if (doc_ == nullptr) return {};
  return actions::resource_tree(resource_context(*doc_, app_, calls_.state()));
}

std::optional<zarn_actions::Resource> ActionHostFeature::resource(std::string_view address,
                                                                  zarn_ui::FrameCtx& ctx) {
  doc_ = ctx.document();
  if (doc_ == nullptr) return std::nullopt;
  return actions::find_resource(resource_context(*doc_, app_, calls_.state()), address);
}

std::shared_ptr<zarn_ui::search::provider::CatalogProvider> ActionHostFeature::search_provider(
    zarn_ui::FrameCtx& ctx) {
  doc_ = ctx.document();
  return live_->provider();
}

OperationOutcome ActionHostFeature::perform_operation(zarn_actions::OperationType type,
                                                      const zarn_actions::EncodedAction& operation,
                                                      zarn_ui::FrameCtx& ctx) {
  doc_ = ctx.document();
  if (doc_ == nullptr) return OperationOutcome::not_handled();
  const actions::OperationRun run = actions::run_chat_operation(
      type, operation,
      actions::OperationInputs{*doc_, app_.model, app_.shell.selection.selected_workspace});
  if (run.outcome.kind != OperationOutcome::Kind::Handled) return run.outcome;
  if (run.change.import &&
      !attach_.start_import(run.change.import->channel, run.change.import->path)) {
    return OperationOutcome::failed(std::string(actions::kImportNotAccepted));
  }
  apply(run.change);
  app_.refresh(ctx);
  ctx.request_redraw();
  return run.outcome;
}

void ActionHostFeature::apply(const actions::ViewChange& c) {
  auto& shell = app_.shell;
  auto& sel = shell.selection;
  auto& list = conversation_.state();
  if (c.selected_workspace) sel.selected_workspace = *c.selected_workspace;
  if (c.current_channel) sel.current_channel = *c.current_channel;
  if (c.inbox_mode) shell.inbox_mode = *c.inbox_mode;
  if (c.open_thread) sel.open_thread = *c.open_thread;
  // The list keeps one pending reveal: set while it waits, cleared once shown.
  if (c.revealed_message) {
    list.reveal_message = c.reveal_pending.value_or(false) ? *c.revealed_message : std::nullopt;
  } else if (c.reveal_pending && !*c.reveal_pending) {
    list.reveal_message.reset();
  }
  if (c.open_person) thread_.state().highlighted_person = *c.open_person;
  if (c.thread_focus) shell.thread_focus = *c.thread_focus;
  if (c.follow_latest) list.follow_latest = *c.follow_latest;
  if (c.scroll_offset) list.scroll_offset = *c.scroll_offset;
  // The message list scrolls without animation, so the animation value has nothing to set.
  if (c.open_right_flap) shell.layout.right.override_state = views::Flap::Override::Shown;
}

// ---- Frame cycle.

void ActionHostFeature::attach_to(zarn_ui::DocumentHost& host) {
  if (listening_ == &host) return;
  listening_ = &host;
  std::weak_ptr<CommitLog> log = commits_;
  host.add_commit_listener([log](const zarn_ui::Commit& commit) {
    auto l = log.lock();
    if (!l) return;
    // A peer's commit carries no label of its own: its changes' messages are read at the next
    // frame, all at once.
    if (commit.source == zarn_ui::CommitSource::Remote) {
      l->remote_from = std::min(l->remote_from.value_or(commit.first_change), commit.first_change);
      return;
    }
    auto change = in_place_change(commit.label);
    if (change.kind == InPlace::Kind::Message) l->edited.push_back(std::move(change.message));
    if (change.kind == InPlace::Kind::Unknown) l->everything = true;
  });
}

void ActionHostFeature::take_commits() {
  CommitLog& log = *commits_;
  bool everything = std::exchange(log.everything, false);
  if (const auto from = std::exchange(log.remote_from, std::nullopt)) {
    if (doc_->change_count() - std::min(*from, doc_->change_count()) > kMostLabelsRead) {
      everything = true;
    } else {
      for (const auto& label : doc_->messages_after(*from)) {
        auto change = in_place_change(label);
        if (change.kind == InPlace::Kind::Message) log.edited.push_back(std::move(change.message));
        if (change.kind == InPlace::Kind::Unknown) everything = true;
      }
    }
  }
  if (everything) {
    log.edited.clear();
    live_->note_everything();
  }
  for (const auto& id : std::exchange(log.edited, {})) live_->note_message(id);
}

void ActionHostFeature::sync(zarn_ui::FrameCtx& ctx, zarn_ui::Widget& root) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr) return;
  doc_ = &host->doc();
  attach_to(*host);
  take_commits();
  live_->pump(*doc_, app_.model);
  serve(ctx, root);
}

bool ActionHostFeature::busy() const {
  return live_->busy();
}

void ActionHostFeature::serve(zarn_ui::FrameCtx& ctx, zarn_ui::Widget& root) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (serve_socket_ && !socket_tried_ && host != nullptr && !host->path().empty()) {
    socket_tried_ = true;
    const auto path = ah::action_socket_path(host->path());
    if (!path) {
      std::fprintf(stderr, "zarn-chat: no runtime directory; the action socket is off\n");
    } else {
      ah::ServerOptions options;
      options.document = ah::document_key(host->path());
      options.wake = [] { zarn_ui::launch::App::wake(); };
      auto started = ah::ActionSocketServer::start(*path, std::move(options));
      if (started) {
        server_ = std::move(started.value());
      } else {
        std::fprintf(stderr, "zarn-chat: the action socket is off: %s\n", started.error().c_str());
      }
    }
  }
  if (!server_) return;
  const std::size_t answered =
      server_->drain([&](const ah::Request& request) { return answer(request, ctx, root); });
  if (answered > 0) {
    app_.refresh(ctx);
    ctx.request_redraw();
  }
  // More than one frame's share waits: come back at once.
  if (server_->pending() > 0) zarn_ui::launch::App::wake();
}

ah::Response ActionHostFeature::answer(const ah::Request& request, zarn_ui::FrameCtx& ctx,
                                       zarn_ui::Widget& root) {
  if (request.kind == ah::RequestKind::App) {
    const auto handler = app_.app_requests.find(request.name);
    if (handler == app_.app_requests.end()) {
      return ah::failure("unknown request \"" + request.name + "\"");
    }
    auto result = handler->second(request.args, ctx);
    if (!result) return ah::failure(result.error());
    ah::Response r;
    r.ok = true;
    r.result = std::move(result.value());
    return r;
  }
  zarn_ui::WidgetTarget target(root, ctx, zarn_ui::Origin::Tool);
  ah::Response response = ah::handle_request(target, request);
  // A tool that was told "ok" finds the change on disk.
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (writes(request.kind) && host != nullptr && host->has_unsaved()) (void)host->save();
  return response;
}

}  // namespace chat::app
