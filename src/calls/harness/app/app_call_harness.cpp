/*
 * Drives whole ChatApps as call members with no display. Each AppMember owns an in-memory document
 * host, a BasicHost whose time is set to now before each frame or poll, and a ChatApp whose media
 * waker rings a shared WakeSignal. AppCallHarness gives each member a QUIC transport on loopback
 * and copies the first member's history into every later one. After each round of frames it passes
 * changes between all documents until no commit count moves.
 */
#include "calls/harness/app/app_call_harness.h"

#include "actions/dispatch.h"
#include "app/local_identity.h"
#include "document/entities.h"
#include "media/peer_transport.h"

namespace chat::calls::harness {

// rings_ is atomic and counted outside the lock, so rings() never takes the mutex. rung_ is set
// under the lock, so a ring that comes before wait() is still seen by it.
void WakeSignal::ring() {
  ++rings_;
  {
    std::lock_guard lock(mu_);
    rung_ = true;
  }
  cv_.notify_one();
}

bool WakeSignal::wait(std::chrono::steady_clock::time_point limit) {
  std::unique_lock lock(mu_);
  // The predicate returns at once if a ring came since the last wait. Clearing rung_ after either
  // outcome folds several rings into one true.
  const bool rung = cv_.wait_until(lock, limit, [&] { return rung_; });
  rung_ = false;
  return rung;
}

AppMember::AppMember(std::string user, std::unique_ptr<media::MediaTransport> transport)
    : user_(std::move(user)),
      doc_(zarn_ui::DocumentHost::in_memory(actions::chat_action_registry())) {
  host_.doc_host = doc_.get();
  const std::string initials = document::person_initials(user_);
  app_ = std::make_unique<app::ChatApp>(app::LocalIdentity{user_, user_, initials, 0});
  app_->set_media(std::move(transport));
  // The lambda holds its own shared_ptr copy, so the signal stays alive as long as the app keeps
  // the waker.
  app_->calls().set_media_waker([wakes = wakes_] { wakes->ring(); });
}

AppMember::~AppMember() {
  // Drops the app before the document host and the frame host it was driven with.
  app_.reset();
}

void AppMember::frame() {
  host_.time = std::chrono::steady_clock::now();
  zarn_ui::FrameCtx ctx(host_);
  app_->sync(ctx);
}

bool AppMember::poll() {
  host_.time = std::chrono::steady_clock::now();
  zarn_ui::FrameCtx ctx(host_);
  return app_->poll(ctx);
}

void AppMember::activate(const views::ControlId& id) {
  zarn_ui::FrameCtx ctx(host_);
  app_->sync(ctx);
  app_->activate(id, ctx);
}

void AppMember::close() {
  zarn_ui::FrameCtx ctx(host_);
  app_->will_close(ctx);
}

// Applies the action to this member's document with the given user as the actor, not this member.
// The dispatch result is discarded.
void AppMember::dispatch_as(const std::string& user, const actions::ChatAction& action) {
  (void)actions::dispatch_chat_action(*doc_, action, zarn_actions::ActorIdentity{user, user},
                                      zarn_ui::Origin::Tool);
}

zarn::Result<AppMember*> AppCallHarness::add_member(std::string user) {
  media::PeerTransport::Options options;
  // Port 0 makes the system pick a free port, so any number of members can bind at once.
  options.bind = "127.0.0.1:0";
  auto transport = media::PeerTransport::create(std::move(options));
  if (!transport) return zarn::make_error("media transport: " + transport.error());
  return add_member(std::move(user), std::move(transport).value());
}

zarn::Result<AppMember*> AppCallHarness::add_member(
    std::string user, std::unique_ptr<media::MediaTransport> transport) {
  auto member = std::make_unique<AppMember>(std::move(user), std::move(transport));
  if (!members_.empty()) {
    // Start from the first member's seeded document rather than seeding again.
    zarn_ui::DocumentHost& first = members_.front()->doc();
    // If applying the first member's history fails, the error returns and the member is not added.
    ZARN_TRY(member->doc().apply_remote_changes(first.changes_since({})));
  }
  members_.push_back(std::move(member));
  // The new member runs its first frame before its changes are passed to the others.
  members_.back()->frame();
  sync_documents();
  return members_.back().get();
}

// synced_at starts at ~0, so every member's first pass always sends. The loop ends only after a
// full pass in which no member's commit count changed since it last sent.
void AppCallHarness::sync_documents() {
  // Until nothing new moves: a change b passed on to a may be news for c.
  for (bool moved = true; moved;) {
    moved = false;
    for (auto& from : members_) {
      const std::uint64_t count = from->doc().commit_count();
      if (from->synced_at == count) continue;
      from->synced_at = count;
      moved = true;
      // Each member's whole history since the empty version is sent each time. Results of applying
      // it are ignored.
      const crdt::Bytes changes = from->doc().changes_since({});
      for (auto& to : members_) {
        if (to != from) (void)to->doc().apply_remote_changes(changes);
      }
    }
  }
}

void AppCallHarness::frame() {
  for (auto& m : members_) m->frame();
  sync_documents();
}

}  // namespace chat::calls::harness
