/*
 * Keeps the workspace document in sync and drives joining another workspace. start builds a
 * SyncService from the document's stored URL and sources, environment overrides and a persistent
 * key, and retries without the server if that fails. sync runs once per frame: it starts the
 * service on first use, collects a finished join, polls, records presence heartbeats, raises
 * notifications and turns clicked notifications into a reveal request. A join fetches the other
 * document on a background thread that reports through a shared mutex-guarded slot; finish_join
 * swaps the document into the host and restarts the service. filter_calls hides call members whose
 * devices have not been heard from recently.
 */
#include "app/sync_feature.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>

#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/sync/fetch_document.h"
#include "views/people.h"

namespace chat::app {

namespace {

using K = views::ControlKind;
using Clock = std::chrono::steady_clock;
namespace zs = zarn_ui::sync;

// What a device says about itself on every connection and heartbeat.
constexpr char kPresenceTag[] = "zarn-chat-presence";

// A CBOR object holding the tag and user id, the same shape presence_user accepts.
zs::Bytes presence_payload(const std::string& user) {
  const nlohmann::json j = {{"type", kPresenceTag}, {"user", user}};
  return nlohmann::json::to_cbor(j);
}

std::optional<std::string> presence_user(const zs::Bytes& data) {
  // Exceptions are off, so malformed bytes give a discarded value that fails the object check.
  const auto j = nlohmann::json::from_cbor(data, true, false);
  if (!j.is_object()) return std::nullopt;
  auto type = j.find("type");
  auto user = j.find("user");
  if (type == j.end() || !type->is_string() || *type != kPresenceTag) return std::nullopt;
  if (user == j.end() || !user->is_string()) return std::nullopt;
  return user->get<std::string>();
}

// Applying received changes per frame: with following them in the read model and indexing
// them for search, a large arrival's frame stays under 2 ms.
constexpr std::chrono::microseconds kApplyBudget{400};

// For example, 1 gives "Syncing 1 change" and 3 gives "Syncing 3 changes".
std::string changes_text(std::size_t n) {
  return "Syncing " + std::to_string(n) + (n == 1 ? " change" : " changes");
}

}  // namespace

SyncFeature::SyncFeature(AppContext& app, SyncFeatureOptions options)
    : app_(app), options_(std::move(options)) {}

// Asks a running fetch to stop, then waits for its thread before the slot and members go away.
SyncFeature::~SyncFeature() {
  if (join_) join_->cancel = true;
  if (join_thread_.joinable()) join_thread_.join();
}

std::vector<ControlDecl> SyncFeature::controls() {
  return {
      {.kind = K::SyncStatus,
       .role = zarn_ui::AccessRole::Label,
       .tooltip = true,
       .label = [this](const views::ControlId&) { return state_.tooltip; },
       .activate = [](const views::ControlId&, zarn_ui::FrameCtx&) {}},
      {.kind = K::AddWorkspace,
       .role = zarn_ui::AccessRole::Button,
       .tooltip = true,
       .label = fixed_label("Join a workspace"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) { open_join(ctx); }},
      {.kind = K::InviteCopy,
       .role = zarn_ui::AccessRole::Button,
       .label = fixed_label("Copy invite"),
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             ctx.set_clipboard_text(state_.invite);
             state_.invite_copied = true;
           }},
      {.kind = K::JoinPaste,
       .role = zarn_ui::AccessRole::Button,
       .label = fixed_label("Paste invite"),
       .activate =
           [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) {
             // Parsing right away shows a bad invite at once; a valid one clears the status but
             // the join waits for JoinConfirm.
             state_.join_text = ctx.clipboard_text();
             auto parsed = parse_invite(state_.join_text);
             state_.join_status = parsed ? "" : parsed.error();
           }},
      {.kind = K::JoinConfirm,
       .role = zarn_ui::AccessRole::Button,
       .label = fixed_label("Join workspace"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) { start_join(ctx); }},
  };
}

void SyncFeature::start(zarn_ui::DocumentHost& host) {
  // Set before any early return, so a failed start is not retried every frame; only finish_join
  // clears it.
  tried_ = true;
  started_ = Clock::now();
  document_path_ = host.path();
  zs::SyncServiceOptions o;
  o.waker = options_.waker;
  o.heartbeat = options_.heartbeat;
  o.budget = kApplyBudget;
  if (!document_path_.empty()) {
    std::error_code ec;
    // Checked before ensure_document_url runs, so first_start_ reflects the directory as it was
    // before this run.
    const bool had_url =
        std::filesystem::exists(document_path_.parent_path() / kDocumentUrlFileName, ec);
    auto id = ensure_document_url(document_path_);
    if (!id) {
      state_.status = "Offline";
      state_.tooltip = "Sync is off: " + id.error();
      return;
    }
    o.document = *id;
    const SyncSources sources = read_sync_sources(document_path_);
    o.server_url = sources.server;
    o.peer_tickets = sources.peers;
    // A data directory that never synced and holds only what this run seeded: offer joining.
    first_start_ = !had_url && sources.server.empty() && sources.peers.empty();
  } else {
    // The first in-memory start picks a random id and later starts reuse it, so a restart keeps
    // the same document.
    o.document = memory_document_.value_or(zs::DocumentId::random());
    memory_document_ = o.document;
  }
  // A non-empty environment value overrides the server read from the sources file.
  if (const char* env = options_.env(kSyncServerVar); env != nullptr && *env != '\0')
    o.server_url = env;
  o.quic = sync_endpoint_from(options_.env(kSyncBindVar));
  // The same key every run: peers that know this device's ticket find it again after a restart
  // (on a fixed ZARN_CHAT_SYNC_BIND port).
  if (o.quic && !document_path_.empty()) o.quic->secret_key = ensure_sync_key(document_path_);
  server_ = o.server_url;
  peers_ = o.peer_tickets;
  // Copied before o is moved, so the retry below can reuse the same document.
  const zs::DocumentId document = o.document;
  auto service = zs::SyncService::start(host, std::move(o));
  if (!service) {
    // A bad server URL: direct peers still work without it.
    state_.tooltip = "Sync server: " + service.error();
    // Same options as the first attempt except that no server URL is set.
    zs::SyncServiceOptions retry;
    retry.document = document;
    retry.waker = options_.waker;
    retry.heartbeat = options_.heartbeat;
    retry.budget = kApplyBudget;
    retry.peer_tickets = peers_;
    retry.quic = sync_endpoint_from(options_.env(kSyncBindVar));
    if (retry.quic && !document_path_.empty())
      retry.quic->secret_key = ensure_sync_key(document_path_);
    server_.clear();
    service = zs::SyncService::start(host, std::move(retry));
    // If this also fails, service_ stays empty and sync returns after the join check every frame.
    if (!service) return;
  }
  service_ = std::move(*service);
  // Other devices record this heartbeat in their heard_ map, which decides call liveness there.
  service_->set_presence(presence_payload(app_.shell.local.id));
  watcher_.reset(host.doc());
  // Baseline so commits that existed before the service started raise no notices.
  watched_commits_ = host.commit_count();
  if (options_.notifications && !notifier_)
    notifier_ = std::make_unique<zarn_ui::notify::Notifier>("Zarn Chat", options_.waker);
}

void SyncFeature::sync(zarn_ui::FrameCtx& ctx, bool enabled) {
  zarn_ui::DocumentHost* host = ctx.document_host();
  if (host == nullptr || !enabled) return;
  if (!tried_) {
    start(*host);
    if (first_start_) open_join(ctx);
  }
  if (join_) finish_join(ctx);
  if (!service_) return;

  const auto now = ctx.now();
  // Commits made between polls are local edits; the count is taken again after the poll so commits
  // the poll applies are not mistaken for local ones.
  if (host->commit_count() != commits_after_poll_) local_since_refresh_ = true;
  auto news = service_->poll(now);
  commits_after_poll_ = host->commit_count();
  arriving_ = service_->session().changes_in_progress() > 0;
  for (const auto& m : news.ephemeral) hear(m, now);
  // Changes beyond this frame's apply budget remain, so the loop is woken to continue next frame.
  if (news.more_pending && options_.waker) options_.waker();

  // Remote changes: anything worth a notification while the window is elsewhere.
  if (host->commit_count() != watched_commits_) {
    watched_commits_ = host->commit_count();
    if (news.document_changed) {
      // Notices are raised only while the window is unfocused, with the author id replaced by the
      // person's name when known.
      auto notices = watcher_.look(host->doc(), app_.shell.local.id);
      if (notifier_ && !options_.window_focused()) {
        for (const auto& n : notices) {
          std::string who = n.author;
          if (const auto* p = views::find_person(app_.model, n.author)) who = p->name;
          // The click key packs channel, message and thread root separated by newlines, and is
          // unpacked below.
          notifier_->show({n.mention ? who + " mentioned you" : who + " replied in your thread",
                           n.text, n.channel + "\n" + n.message + "\n" + n.thread_root});
        }
      }
    } else {
      (void)watcher_.look(host->doc(), app_.shell.local.id);
    }
  }
  if (notifier_) {
    for (const auto& key : notifier_->take_clicked()) {
      // For example, "c1\nm2\nm1" yields Reveal{"c1", "m2", "m1"}; keys lacking either newline are
      // skipped, and the last clicked key wins.
      const auto a = key.find('\n');
      const auto b = key.find('\n', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      reveal_ = Reveal{key.substr(0, a), key.substr(a + 1, b - a - 1), key.substr(b + 1)};
    }
  }
  update_status();
}

// Holds only while changes arrive, no local edit is pending and the last rebuild was costly. For
// example, a 3 ms rebuild 100 ms ago is held, while one 260 ms ago proceeds.
bool SyncFeature::hold_refresh(std::chrono::steady_clock::time_point now) const {
  // A rebuild that reads only the arrived messages costs little and follows every frame. One
  // that reads everything (changes all over the workspace) would, at every frame of a
  // 10k-change arrival, stall the window far longer than applying the changes does.
  constexpr auto kBulkRefreshInterval = std::chrono::milliseconds(250);
  constexpr auto kCheapRefresh = std::chrono::microseconds(1000);
  return arriving_ && !local_since_refresh_ && refresh_cost_ > kCheapRefresh &&
         now - refreshed_at_ < kBulkRefreshInterval;
}

// Records when the caller rebuilt and what it cost, which hold_refresh compares on later frames.
void SyncFeature::refreshed(std::chrono::steady_clock::time_point now,
                            std::chrono::nanoseconds cost) {
  refreshed_at_ = now;
  refresh_cost_ = cost;
  local_since_refresh_ = false;
}

void SyncFeature::update_status() {
  // Reached only after sync has confirmed that service_ exists.
  const zs::SyncStatus s = service_->status();
  switch (s.phase) {
    case zs::SyncPhase::Synced:
      state_.status = "Synced";
      break;
    case zs::SyncPhase::Syncing:
      state_.status = s.changes > 0 ? changes_text(s.changes) : "Syncing";
      break;
    case zs::SyncPhase::Offline:
      state_.status = "Offline";
      break;
  }
  std::string tip;
  if (!s.server_url.empty())
    tip = "Server " + s.server_url + (s.server_connected ? " (connected)" : " (unreachable)");
  const std::string peers = std::to_string(s.peers_connected) +
                            (s.peers_connected == 1 ? " peer connected" : " peers connected");
  tip += (tip.empty() ? "" : "; ") + peers;
  if (s.phase == zs::SyncPhase::Offline && !s.last_error.empty()) tip += "; " + s.last_error;
  state_.tooltip = std::move(tip);
}

void SyncFeature::hear(const zs::EphemeralMessage& m, Clock::time_point now) {
  auto user = presence_user(m.data);
  if (user) heard_[*user] = now;
}

bool SyncFeature::filter_calls(const document::ReadModel& rebuilt, document::ReadModel& model,
                               bool fresh, Clock::time_point now) {
  if (!service_) return false;
  const bool grace = now - started_ < options_.liveness;
  std::set<std::pair<std::string, std::string>> hidden;
  for (const auto& call : rebuilt.calls) {
    for (const auto& m : call.members) {
      if (app_.shell.is_self(m.user)) continue;
      auto it = heard_.find(m.user);
      const bool alive = it != heard_.end() ? now - it->second < options_.liveness : grace;
      if (!alive) hidden.emplace(call.channel, m.user);
    }
  }
  if (!fresh && hidden == hidden_) return false;
  hidden_ = std::move(hidden);
  model.calls = rebuilt.calls;
  for (auto& call : model.calls)
    std::erase_if(call.members, [&](const auto& m) {
      return hidden_.contains({call.channel, m.user});
    });
  return true;
}

std::string SyncFeature::invite_text() const {
  Invite invite;
  // Without a running service the invite carries a default document and no peer ticket.
  if (service_) invite.document = service_->document();
  invite.server = server_;
  if (service_ && !service_->ticket().empty()) invite.peers.push_back(service_->ticket());
  return encode_invite(invite);
}

void SyncFeature::open_invite(zarn_ui::FrameCtx&) {
  if (!service_) return;
  state_.join_open = false;
  state_.invite_open = true;
  state_.invite_copied = false;
  state_.invite = invite_text();
}

void SyncFeature::open_join(zarn_ui::FrameCtx&) {
  state_.invite_open = false;
  state_.join_open = true;
  // While a join runs, its "Joining…" status is left in place.
  if (!state_.joining) state_.join_status.clear();
}

void SyncFeature::join(std::string invite, zarn_ui::FrameCtx& ctx) {
  open_join(ctx);
  state_.join_text = std::move(invite);
  start_join(ctx);
}

zarn::Result<nlohmann::ordered_json> SyncFeature::request_join(const nlohmann::ordered_json& args,
                                                               zarn_ui::FrameCtx& ctx) {
  // Checked in order: argument shape, invite parse, a join already running, then whether it is the
  // current document.
  if (!args.is_object() || !args.contains("invite") || !args["invite"].is_string())
    return zarn::make_error("join takes {\"invite\": TEXT}");
  const std::string text = args["invite"].get<std::string>();
  auto invite = parse_invite(text);
  if (!invite) return zarn::make_error(invite.error());
  if (state_.joining) return zarn::make_error("a join is already under way");
  nlohmann::ordered_json answer;
  answer["document"] = invite->document.url();
  // Already in that document: it reports joining false and starts nothing.
  if (service_ && service_->document() == invite->document) {
    answer["joining"] = false;
    return answer;
  }
  join(text, ctx);
  // start_join left a status instead of starting, so that status becomes the error.
  if (!state_.joining) return zarn::make_error(state_.join_status);
  answer["joining"] = true;
  return answer;
}

nlohmann::ordered_json SyncFeature::join_state() const {
  nlohmann::ordered_json s;
  s["joining"] = state_.joining;
  // The live service's document, else the in-memory id, which is absent before any in-memory
  // start.
  const std::optional<zs::DocumentId> now =
      service_ ? std::optional(service_->document()) : memory_document_;
  s["document"] = now ? now->url() : std::string();
  s["error"] = join_error_;
  return s;
}

bool SyncFeature::dismiss() {
  if (!card_open()) return false;
  state_.invite_open = false;
  // A join under way goes on; closing the card only hides it.
  state_.join_open = false;
  return true;
}

void SyncFeature::start_join(zarn_ui::FrameCtx&) {
  if (state_.joining) return;
  auto invite = parse_invite(state_.join_text);
  if (!invite) {
    state_.join_status = invite.error();
    return;
  }
  if (service_ && invite->document == service_->document()) {
    state_.join_status = "This is the workspace you are in already.";
    return;
  }
  // A finished earlier thread must be joined before the handle is reassigned, because assigning to
  // a joinable std::thread terminates the program.
  if (join_thread_.joinable()) join_thread_.join();
  joining_ = *invite;
  join_ = std::make_shared<JoinSlot>();
  join_error_.clear();
  zs::FetchOptions f;
  f.document = invite->document;
  f.server_url = invite->server;
  f.peers = invite->peers;
  if (auto q = sync_endpoint_from(options_.env(kSyncBindVar))) f.quic = *q;
  // The fetch reads the cancel flag inside the slot; the thread holds its own shared_ptr, so the
  // slot outlives a reset of join_.
  f.cancel = &join_->cancel;
  state_.joining = true;
  state_.join_status = "Joining…";
  // The result is written under the slot's mutex, and then the UI loop is woken to collect it.
  join_thread_ = std::thread([slot = join_, f, waker = options_.waker]() mutable {
    auto fetched = zs::fetch_document(f);
    {
      std::lock_guard lock(slot->mu);
      slot->done = true;
      if (fetched) {
        slot->doc.emplace(std::move(*fetched));
      } else {
        slot->error = fetched.error();
      }
    }
    if (waker) waker();
  });
}

void SyncFeature::finish_join(zarn_ui::FrameCtx& ctx) {
  std::optional<crdt::Document> doc;
  std::string error;
  {
    std::lock_guard lock(join_->mu);
    // Called every frame while a join runs, returning early until the thread marks the slot done.
    if (!join_->done) return;
    doc = std::move(join_->doc);
    error = join_->error;
  }
  join_.reset();
  // The thread has already finished its work, so this join returns promptly.
  if (join_thread_.joinable()) join_thread_.join();
  state_.joining = false;
  if (!doc) {
    join_error_ = error;
    state_.join_status = "Could not join: " + error;
    state_.join_open = true;
    return;
  }
  zarn_ui::DocumentHost* host = ctx.document_host();
  // The service speaks for the old document; it stops before the document is replaced.
  service_.reset();
  if (auto replaced = host->replace_document(std::move(*doc)); !replaced) {
    join_error_ = replaced.error();
    state_.join_status = "Could not join: " + replaced.error();
    state_.join_open = true;
    tried_ = false;  // the old workspace syncs again
    return;
  }
  // Later in-memory starts reuse the joined document; file-backed data directories record its URL
  // and sources for the next run.
  memory_document_ = joining_.document;
  if (!document_path_.empty()) {
    if (auto w = write_document_url(document_path_, joining_.document); !w)
      state_.tooltip = w.error();
    (void)write_sync_sources(document_path_, {joining_.server, joining_.peers});
  }
  // Presence and hidden members describe calls in the old document.
  heard_.clear();
  hidden_.clear();
  state_.join_open = false;
  state_.join_status.clear();
  tried_ = false;
  // tried_ is cleared first so the state matches a normal start, and the service restarts on the
  // new document at once.
  start(*host);
  // The team's workspace is the one to look at now.
  app_.shell.selection.selected_workspace.clear();
  app_.shell.selection.current_channel.clear();
}

}  // namespace chat::app
