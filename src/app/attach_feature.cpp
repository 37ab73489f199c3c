/*
 * Connects the attach popover to an attachment controller that is built on first use. The controls
 * and start_import pass imports to the controller, with write access taken from the shell. drain
 * runs each frame: it stamps the frame's time, lets the controller evict only when a document can
 * name the referenced blobs, posts any finished import as a message and jumps to the latest. After
 * each call that may change the controller, mirror copies the controller's state into state_ for
 * the view.
 */
#include "app/attach_feature.h"

#include <unordered_set>
#include <utility>

#include "attachments/import.h"
#include "attachments/workspace_folder.h"
#include "document/upkeep.h"
#include "platform/zarn_ui/launch.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
using zarn_ui::AccessRole;

// The file name of a path, or the whole text when it has none.
std::string file_label(const std::string& path) {
  // A path with no file name, such as "a/", has an empty filename(), so the whole path is shown.
  // "a/b.txt" shows "b.txt".
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

attachments::WriteAccess access(const views::ShellState& shell) {
  return shell.can_write() ? attachments::WriteAccess::Granted : attachments::WriteAccess::Denied;
}

}  // namespace

AttachFeature::AttachFeature(AppContext& app, ComposerFeature& composer,
                             ConversationFeature& conversation)
    : app_(app), composer_(composer), conversation_(conversation) {}

AttachFeature::~AttachFeature() = default;

std::vector<ControlDecl> AttachFeature::controls() {
  return {
      {.kind = K::Attach,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = [](const views::ControlId&) { return std::string("Attach a workspace file"); },
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx&) {
             // Without write permission, Attach does nothing.
             if (app_.shell.can_write()) open();
           }},
      {.kind = K::AttachPick,
       .role = AccessRole::Button,
       .label = [](const views::ControlId& id) { return "Attach " + file_label(id.a); },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx&) {
             const std::string& channel = app_.shell.selection.current_channel;
             // Nothing happens until a controller exists and a channel is selected. A refused
             // import is not reported here; mirror picks up whatever status the controller sets.
             if (!controller_ || channel.empty()) return;
             (void)controller_->start_import(channel, id.a, access(app_.shell));
             mirror();
           }},
  };
}

void AttachFeature::open() {
  composer_.close_picker();
  conversation_.close_history();
  controller().open();
  mirror();
}

attachments::AttachController& AttachFeature::controller() {
  // options.now reads wall_, which drain updates, so imports are stamped with the last drained
  // frame's time (the epoch before any drain).
  if (!controller_) {
    attachments::AttachOptions options;
    options.folder = attachments::workspace_folder();
    options.wake = [] { zarn_ui::launch::App::wake(); };
    options.now = [this] { return wall_; };
    controller_ = std::make_unique<attachments::AttachController>(std::move(options));
  }
  return *controller_;
}

void AttachFeature::evict_unreferenced(const crdt::Document& doc) {
  controller().evict_unreferenced(document::referenced_blobs(doc));
}

bool AttachFeature::start_import(const std::string& channel, const std::string& path) {
  // Only Accepted counts as success; any other start result returns false.
  const bool accepted = controller().start_import(channel, path, access(app_.shell)) ==
                        attachments::ImportStart::Accepted;
  mirror();
  return accepted;
}

void AttachFeature::close() {
  // The popover closes even when no controller exists yet.
  if (controller_) controller_->close();
  state_.open = false;
}

void AttachFeature::drain(zarn_ui::FrameCtx& ctx) {
  if (!controller_) return;
  wall_ = ctx.wall_now();
  // Without the document nothing may be evicted: every blob could be one it names.
  attachments::ReferencedBlobs referenced;
  if (const crdt::Document* doc = ctx.document()) {
    referenced = [doc] { return document::referenced_blobs(*doc); };
  }
  attachments::Drained drained =
      controller_->drain(access(app_.shell), app_.shell.local.id, referenced);
  mirror();
  if (drained.post) {
    app_.dispatch(*drained.post, ctx);
    conversation_.jump_to_latest();
  }
}

void AttachFeature::mirror() {
  if (!controller_) return;
  const bool running = controller_->listing_running();
  // Each new listing gets a number of its own in the view, so a view can tell them apart.
  if (running && !listing_seen_) ++state_.request_counter;
  listing_seen_ = running;
  state_.open = controller_->is_open();
  state_.files = controller_->entries();
  state_.outstanding_listing =
      running ? std::optional<std::uint64_t>(state_.request_counter - 1) : std::nullopt;
  // With no status from the controller, the view gets an empty text.
  state_.status = controller_->status().value_or(std::string());
  state_.folder = controller_->folder().string();
  state_.import_running = controller_->pending_import().has_value();
}

}  // namespace chat::app
