/*
 * Keeps the chat search catalog in step with the document a slice at a time. Each pump diffs
 * workspaces, people, categories and channels on a new revision, then reads channel message lists
 * into per-position slots within a time budget. Writes gather into batches that the CatalogUpdater
 * may refuse, and no messages are read while a batch waits. A full read replaces a channel's slots
 * and leaves the old ones to a sweep; a tail read appends; a rescan realigns positions by id.
 */
#include "search/live_catalog.h"

#include <algorithm>
#include <unordered_set>

#include "document/access.h"
#include "document/entities.h"
#include "document/messages.h"

namespace chat::search {
namespace {

namespace sp = zarn_ui::search::provider;

constexpr std::size_t kQueueCapacity = 32;

std::string message_key(std::string_view id) {
  return "chat.message:" + std::string(id);
}

// What a channel's own entry shows.
bool entry_differs(const document::Channel& a, const document::Channel& b) {
  return a.name != b.name || a.topic != b.topic || a.workspace != b.workspace || a.voice != b.voice;
}

// What its messages' entries show of it.
bool messages_differ(const document::Channel& a, const document::Channel& b) {
  // Topic is left out: a topic edit rewrites the channel's entry but never starts a full read of
  // its messages.
  return a.name != b.name || a.workspace != b.workspace || a.voice != b.voice;
}

}  // namespace

// updater_ is built from provider_ and options_.on_published, so both must be initialised before
// it, which member declaration order decides.
LiveCatalog::LiveCatalog(sp::CatalogProvider::ResolveHit resolve, LiveCatalogOptions options)
    : options_(std::move(options)),
      provider_(std::make_shared<sp::CatalogProvider>("Chat", std::nullopt, std::move(resolve))),
      updater_(
          std::make_unique<sp::CatalogUpdater>(provider_, kQueueCapacity, options_.on_published)) {}

LiveCatalog::~LiveCatalog() = default;

void LiveCatalog::pump(const crdt::Document& doc, const document::ReadModel& model) {
  // One budget covers the whole pump: sweeps and message reads stop once it has passed.
  const auto deadline = Clock::now() + options_.budget;
  // The rebuild is begun once. While the updater refuses to begin one, pumps do nothing else and
  // try again on the next call.
  if (!begun_) {
    if (!updater_->try_begin_rebuild("Chat")) return;
    begun_ = true;
  }
  // Runs once per document revision. Reads under way are flagged so that they rescan when done.
  // diff_entities goes before check_counts so that channels it sends to a full read are skipped
  // there.
  if (!revision_ || *revision_ != doc.revision()) {
    messages_root_ = document::get_map(doc, crdt::ObjId::root(), document::kMessages);
    for (auto& [id, track] : tracks_) {
      if (track.full_read || track.tail_read) track.changed_while_reading = true;
    }
    diff_entities(doc, model);
    check_counts(doc);
    revision_ = doc.revision();
  }
  apply_hints(doc);
  // The worker sets the pace: while it has a backlog, reading further would only pile up
  // entries in memory here.
  hand_over(false);
  if (ready_.empty()) read_slices(doc, deadline);
  // The initial build ends when no channel is queued. The partial batch is forced out, and built_
  // is set only once every batch is accepted and the updater finishes the rebuild; otherwise the
  // next pump tries again.
  if (!built_ && reads_.empty()) {
    hand_over(true);
    if (ready_.empty() && updater_->try_finish_rebuild()) built_ = true;
    return;
  }
  // After the build, hand_over passes on even a partial batch, so later edits reach the catalog
  // within one pump.
  hand_over(false);
}

void LiveCatalog::note_message(std::string_view channel, std::string_view id) {
  hints_.emplace(std::string(channel), std::string(id));
}

// Finds the channel of an indexed or being-read message. An id found in no track records nothing.
void LiveCatalog::note_message(std::string_view id) {
  for (const auto& [channel, track] : tracks_) {
    for (const auto* slots : {&track.slots, &track.reading}) {
      for (const auto& s : *slots) {
        if (s.message && s.id == id) return note_message(channel, id);
      }
    }
  }
}

void LiveCatalog::note_channel(std::string_view channel) {
  auto it = tracks_.find(std::string(channel));
  // Restarts a full read even when one is under way, discarding what it had read. Unknown channels
  // are ignored.
  if (it != tracks_.end()) start_full_read(it->second);
}

void LiveCatalog::note_everything() {
  for (auto& [id, track] : tracks_) {
    // A read under way is let finish and then starts over through read_again, rather than being
    // restarted and losing its progress.
    if (track.full_read || track.tail_read) {
      track.read_again = true;
    } else {
      start_full_read(track);
    }
  }
}

bool LiveCatalog::busy() const {
  return !built_ || !reads_.empty() || !sweeps_.empty() || !hints_.empty() || !pending_.empty() ||
         !ready_.empty();
}

void LiveCatalog::flush() {
  updater_->flush();
}

std::string LiveCatalog::workspace_name(std::string_view id) const {
  auto it = workspaces_.find(std::string(id));
  return it == workspaces_.end() ? "Workspace" : it->second.name;
}

std::string LiveCatalog::author_name(const std::string& id) const {
  auto it = users_.find(id);
  return it == users_.end() ? id : it->second.name;
}

void LiveCatalog::put(sp::CatalogWrite write) {
  // hand_over moves pending_ out, so each new batch reserves its full size again.
  if (pending_.empty()) pending_.reserve(options_.batch_entries);
  pending_.push_back(std::move(write));
  ++counters_.writes;
  if (pending_.size() >= options_.batch_entries) hand_over(false);
}

void LiveCatalog::upsert(CatalogEntry entry) {
  put(sp::CatalogWrite{std::move(entry.key), std::move(entry.text), std::move(entry.result),
                       entry.date, false});
}

void LiveCatalog::remove(std::string key) {
  put(sp::CatalogWrite{std::move(key), {}, {}, std::nullopt, true});
}

void LiveCatalog::hand_over(bool everything) {
  // Before the build, only full batches move to ready_ (or the remainder too, when everything is
  // true); after it, any non-empty batch does. Batches go to the updater oldest first, and the
  // first refusal stops the loop, so their order is kept.
  if (!pending_.empty() && (everything || pending_.size() >= options_.batch_entries || built_)) {
    ready_.push_back(std::move(pending_));
    pending_.clear();
  }
  while (!ready_.empty() && updater_->try_write(ready_.front())) ready_.pop_front();
}

void LiveCatalog::diff_entities(const crdt::Document&, const document::ReadModel& model) {
  std::unordered_set<std::string> renamed_workspaces;
  std::unordered_map<std::string, document::Workspace> workspaces;
  for (const auto& w : model.workspaces) workspaces.emplace(w.id, w);
  // A workspace's entry is rewritten when it is new or renamed. Only renamed ones cascade to the
  // categories, channels and messages that show its name.
  for (const auto& [id, w] : workspaces) {
    auto old = workspaces_.find(id);
    if (old != workspaces_.end() && old->second.name == w.name) continue;
    upsert(workspace_entry(w));
    if (old != workspaces_.end()) renamed_workspaces.insert(id);
  }
  for (const auto& [id, w] : workspaces_) {
    if (workspaces.count(id) != 0) continue;
    remove("chat.workspace:" + id);
    renamed_workspaces.insert(id);  // its channels now show "Workspace"
  }
  workspaces_ = std::move(workspaces);

  std::unordered_set<std::string> renamed_users;
  std::unordered_map<std::string, document::Person> users;
  for (const auto& u : model.users) users.emplace(u.id, u);
  for (const auto& [id, u] : users) {
    auto old = users_.find(id);
    // An agent change rewrites only the person's entry. A new or renamed person also sends the
    // channels holding their indexed messages to a full read, since those entries show the author
    // name; before a person is known, author_name falls back to the bare id.
    if (old != users_.end() && old->second.name == u.name && old->second.agent == u.agent) continue;
    upsert(person_entry(u));
    if (old == users_.end() || old->second.name != u.name) renamed_users.insert(id);
  }
  for (const auto& [id, u] : users_) {
    if (users.count(id) != 0) continue;
    remove("chat.person:" + id);
    renamed_users.insert(id);
  }
  users_ = std::move(users);

  std::unordered_map<std::string, document::Category> categories;
  for (const auto& c : model.categories) categories.emplace(c.id, c);
  for (const auto& [id, c] : categories) {
    auto old = categories_.find(id);
    if (old != categories_.end() && old->second.name == c.name &&
        old->second.workspace == c.workspace && old->second.collapsed == c.collapsed &&
        renamed_workspaces.count(c.workspace) == 0)
      continue;
    upsert(category_entry(c, workspace_name(c.workspace)));
  }
  for (const auto& [id, c] : categories_) {
    if (categories.count(id) == 0) remove("chat.category:" + id);
  }
  categories_ = std::move(categories);

  std::unordered_set<std::string> listed;
  for (const auto& c : model.channels) {
    listed.insert(c.id);
    auto [it, added] = tracks_.try_emplace(c.id);
    Track& track = it->second;
    // A renamed or removed workspace changes what both the channel entry and its message entries
    // show, so it counts as a change to both.
    const bool cascade = renamed_workspaces.count(c.workspace) != 0;
    if (added) {
      track.channel = c;
      upsert(channel_entry(c, workspace_name(c.workspace)));
      start_full_read(track);
      continue;
    }
    const bool entry = entry_differs(track.channel, c) || cascade;
    const bool messages = messages_differ(track.channel, c) || cascade;
    track.channel = c;
    if (entry) upsert(channel_entry(c, workspace_name(c.workspace)));
    if (messages) start_full_read(track);
  }
  for (auto it = tracks_.begin(); it != tracks_.end();) {
    if (listed.count(it->first) != 0) {
      ++it;
      continue;
    }
    remove("chat.channel:" + it->first);
    // Entries are removed for messages in all three slot lists, including a read in progress and
    // an unfinished sweep. The channel then leaves both queues.
    for (const auto* slots : {&it->second.slots, &it->second.reading, &it->second.retired}) {
      for (const auto& s : *slots) {
        if (s.message) remove(message_key(s.id));
      }
    }
    reads_.erase(std::remove(reads_.begin(), reads_.end(), it->first), reads_.end());
    sweeps_.erase(std::remove(sweeps_.begin(), sweeps_.end(), it->first), sweeps_.end());
    it = tracks_.erase(it);
  }

  if (renamed_users.empty()) return;
  for (auto& [id, track] : tracks_) {
    if (track.full_read) continue;
    // Only indexed slots are checked. A tail read under way is turned into a full read here.
    if (std::any_of(track.slots.begin(), track.slots.end(),
                    [&](const Slot& s) { return renamed_users.count(s.author) != 0; }))
      start_full_read(track);
  }
}

// Resets every read flag and restarts from position 0. The channel is queued at most once.
void LiveCatalog::start_full_read(Track& track) {
  track.full_read = true;
  track.tail_read = false;
  track.changed_while_reading = false;
  track.read_again = false;
  track.read_at = 0;
  track.reading.clear();
  track.seen.clear();
  if (std::find(reads_.begin(), reads_.end(), track.channel.id) == reads_.end()) {
    reads_.push_back(track.channel.id);
  }
}

std::optional<crdt::ObjId> LiveCatalog::list_of(const crdt::Document& doc,
                                                std::string_view channel) const {
  if (!messages_root_) return std::nullopt;
  return document::get_list(doc, *messages_root_, channel);
}

void LiveCatalog::check_counts(const crdt::Document& doc) {
  for (auto& [id, track] : tracks_) {
    if (track.full_read || track.tail_read) continue;
    check_count(doc, track);
  }
}

void LiveCatalog::check_count(const crdt::Document& doc, Track& track) {
  const auto list = list_of(doc, track.channel.id);
  const std::size_t len = list ? doc.length(*list) : 0;
  const std::size_t have = track.slots.size();
  if (len == have) return;
  // Growth while the last indexed position still holds the same message (or still holds no
  // message) means pure appends, so only positions from `have` on are read. Example: with 10 slots
  // and a list now 13 long, if element 9 still has slots[9]'s id, a tail read covers positions 10
  // to 12. Shrinking, or any other growth, leads to a rescan.
  if (len > have && list) {
    // Appended: the last message indexed still sits where it was.
    bool in_place = have == 0;
    if (!in_place) {
      const Slot& last = track.slots.back();
      const auto map = document::map_at(doc, *list, have - 1);
      in_place = last.message ? map && document::str_or_empty(doc, *map, "id") == last.id : !map;
    }
    if (in_place) {
      track.tail_read = true;
      track.changed_while_reading = false;
      track.read_at = have;
      track.reading.clear();
      reads_.push_back(track.channel.id);
      return;
    }
  }
  rescan(doc, track);
}

// Realigns slots with list positions by id without a full read. Ids and authors come from one pass
// over the list, and only messages whose ids were not indexed before are read in full. Entries for
// ids no longer present are removed, and non-map elements leave an empty, non-message slot.
void LiveCatalog::rescan(const crdt::Document& doc, Track& track) {
  ++counters_.rescans;
  const auto list = list_of(doc, track.channel.id);
  std::vector<crdt::Value> elements;
  std::vector<std::optional<crdt::Value>> ids;
  std::vector<std::optional<crdt::Value>> authors;
  if (list) {
    elements = doc.list_values(*list);
    ids = doc.list_field(*list, "id");
    authors = doc.list_field(*list, "author");
  }
  std::unordered_set<std::string> before;
  for (const auto& s : track.slots) {
    if (s.message) before.insert(s.id);
  }
  Slots now(ids.size());
  std::unordered_set<std::string> after;
  for (std::size_t i = 0; i < ids.size() && i < elements.size(); ++i) {
    const auto map = elements[i].as_obj(crdt::ObjType::Map);
    if (!map) continue;
    Slot& slot = now[i];
    slot.message = true;
    slot.id = document::str_of(ids[i] ? &*ids[i] : nullptr).value_or(std::string());
    slot.author = document::str_of(authors[i] ? &*authors[i] : nullptr).value_or(std::string());
    after.insert(slot.id);
    if (before.count(slot.id) == 0) index_message(doc, track, *map, slot);
  }
  for (const auto& id : before) {
    if (after.count(id) == 0) remove(message_key(id));
  }
  track.slots = std::move(now);
}

void LiveCatalog::apply_hints(const crdt::Document& doc) {
  for (auto it = hints_.begin(); it != hints_.end();) {
    auto track = tracks_.find(it->first);
    if (track == tracks_.end()) {
      it = hints_.erase(it);
      continue;
    }
    Track& t = track->second;
    // A read in progress may have passed the message already; look again once it is done.
    if (t.full_read || t.tail_read) {
      ++it;
      continue;
    }
    const std::string& id = it->second;
    const auto list = list_of(doc, t.channel.id);
    const auto find = [&]() -> std::optional<std::size_t> {
      for (std::size_t i = t.slots.size(); i-- > 0;) {
        if (t.slots[i].message && t.slots[i].id == id) return i;
      }
      return std::nullopt;
    };
    auto at = find();
    if (at && list) {
      const auto map = document::map_at(doc, *list, *at);
      // That position no longer holds the id, so positions have shifted. The rescan realigns them,
      // and then the search is repeated.
      if (!map || document::str_or_empty(doc, *map, "id") != id) {
        rescan(doc, t);
        at = find();
      }
    }
    // A message not indexed in this channel yields nothing, and the hint is dropped either way.
    if (at && list) {
      if (const auto map = document::map_at(doc, *list, *at))
        index_message(doc, t, *map, t.slots[*at]);
    }
    it = hints_.erase(it);
  }
}

void LiveCatalog::index_message(const crdt::Document& doc, Track& track, const crdt::ObjId& map,
                                Slot& slot) {
  // Only what an entry shows is read: a fraction of a full message read.
  document::MessageRecord m;
  m.id = document::str_or_empty(doc, map, "id");
  m.author = document::str_or_empty(doc, map, "author");
  m.ts = document::int_or_zero(doc, map, "ts");
  if (auto text = document::get_text(doc, map, "text")) m.text = doc.text(*text);
  m.attachment = document::read_attachment(doc, map);
  slot.message = true;
  slot.id = m.id;
  slot.author = m.author;
  // Indexed again since a full read ended: the sweep of what it replaced must keep the entry.
  if (!track.retired.empty()) track.retired_seen.insert(m.id);
  ++counters_.messages_read;
  upsert(message_entry(m, track.channel, workspace_name(track.channel.workspace),
                       author_name(m.author)));
}

void LiveCatalog::finish_full_read(Track& track) {
  // A sweep still under way (a full read that ended within a few pumps of the last) finishes
  // first: its ids would otherwise mix with this read's.
  while (sweep_step(track)) {
  }
  // The finished read becomes the channel's slots. The slots it replaces go to retired, and the
  // ids it saw become retired_seen, the set the sweep must keep.
  track.retired = std::exchange(track.slots, std::move(track.reading));
  track.retired_seen = std::move(track.seen);
  track.reading.clear();
  track.seen.clear();
  if (std::find(sweeps_.begin(), sweeps_.end(), track.channel.id) == sweeps_.end())
    sweeps_.push_back(track.channel.id);
}

// Returns the first queued channel that is still tracked, popping the ids of channels that are
// gone. The returned id stays at the front of the queue.
LiveCatalog::Track* LiveCatalog::first_track(std::deque<std::string>& queue) {
  while (!queue.empty()) {
    if (auto found = tracks_.find(queue.front()); found != tracks_.end()) return &found->second;
    queue.pop_front();
  }
  return nullptr;
}

// One unit of sweep work. Retired slots are taken newest first, and each one's entry is removed
// unless its id was seen again. After that, one retired_seen id is erased per step, so clearing a
// large set is spread over pumps. Returns false when nothing is left.
bool LiveCatalog::sweep_step(Track& t) {
  if (!t.retired.empty()) {
    const Slot& s = t.retired.back();
    if (s.message && t.retired_seen.count(s.id) == 0) remove(message_key(s.id));
    t.retired.pop_back();
    return true;
  }
  if (!t.retired_seen.empty()) {
    t.retired_seen.erase(t.retired_seen.begin());
    return true;
  }
  return false;
}

bool LiveCatalog::sweep(Clock::time_point deadline) {
  // The clock is read only every 64th step. Returning false leaves the rest of the sweep queued
  // for a later pump.
  constexpr std::size_t kBetweenClockReads = 64;
  std::size_t done = 0;
  while (Track* t = first_track(sweeps_)) {
    while (!t->retired.empty() || !t->retired_seen.empty()) {
      if (++done % kBetweenClockReads == 0 && Clock::now() >= deadline) return false;
      sweep_step(*t);
    }
    t->retired_seen = {};
    sweeps_.pop_front();
  }
  return true;
}

void LiveCatalog::read_slices(const crdt::Document& doc, Clock::time_point deadline) {
  // No channel is read while any sweep is unfinished.
  if (!sweep(deadline)) return;
  bool read_any = false;
  while (Track* next = first_track(reads_)) {
    Track& track = *next;
    const auto list = list_of(doc, track.channel.id);
    const std::size_t len = list ? doc.length(*list) : 0;
    while (track.read_at < len) {
      // A clock read costs little next to a message read. Checked before reading, so a read
      // whose last message fits is finished in the same pump.
      if (read_any && (!ready_.empty() || Clock::now() >= deadline)) return;
      // A pump's first message is read even past the deadline, so every pump makes progress.
      // Stopping partway through a list keeps read_at, and the channel stays at the front of
      // reads_ for the next pump.
      read_any = true;
      Slot slot;
      // A non-map element leaves an empty, non-message slot, so positions stay aligned with the
      // list.
      if (const auto map = document::map_at(doc, *list, track.read_at)) {
        index_message(doc, track, *map, slot);
      }
      if (track.full_read && slot.message) track.seen.insert(slot.id);
      track.reading.push_back(std::move(slot));
      ++track.read_at;
    }
    // A full read replaces the slots and queues a sweep; a tail read appends what it read.
    if (track.full_read) {
      finish_full_read(track);
    } else {
      for (auto& s : track.reading) track.slots.push_back(std::move(s));
      track.reading.clear();
    }
    track.full_read = false;
    track.tail_read = false;
    reads_.pop_front();
    if (track.read_again) {
      start_full_read(track);
      continue;
    }
    // Elements removed or inserted before `read_at` meanwhile shifted what was read.
    if (track.changed_while_reading) {
      track.changed_while_reading = false;
      rescan(doc, track);
    } else {
      // May queue a tail read for messages appended while this read ran.
      check_count(doc, track);
    }
  }
}

}  // namespace chat::search
