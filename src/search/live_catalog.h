// LiveCatalog: the chat search catalogue kept current while the application runs. The document
// is read on the UI thread, in slices of bounded time per pump, and the index is written on a
// worker thread (zarn_ui's CatalogUpdater): the first build fills a fresh catalogue that is
// published when complete, and afterwards each change costs only what it touched. Changes are
// found by comparing the read model's entities and each channel's message count with what was
// indexed (appends read just the new tail; other count changes re-check the channel's ids);
// edits in place are told through note_message. Entries are those of catalog_entries.
// UI thread, except provider(), which may be queried from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/read_model.h"
#include "platform/crdt/document.h"
#include "platform/zarn_ui/search/catalog_provider.h"
#include "platform/zarn_ui/search/catalog_updater.h"
#include "search/search_catalog.h"

namespace chat::search {

struct LiveCatalogOptions {
  // UI-thread time one pump may spend reading the document.
  std::chrono::microseconds budget{1000};
  std::size_t batch_entries = 512;
  // Runs on the worker when a rebuilt catalogue is published (wake the loop).
  std::function<void()> on_published;
};

class LiveCatalog {
 public:
  explicit LiveCatalog(zarn_ui::search::provider::CatalogProvider::ResolveHit resolve,
                       LiveCatalogOptions options = {});
  ~LiveCatalog();
  LiveCatalog(const LiveCatalog&) = delete;
  LiveCatalog& operator=(const LiveCatalog&) = delete;

  const std::shared_ptr<zarn_ui::search::provider::CatalogProvider>& provider() const {
    return provider_;
  }

  // Per frame (in sync): notices what changed since the last pump and reads it, within the
  // budget; what remains waits for the next pump.
  void pump(const crdt::Document& doc, const document::ReadModel& model);
  // The UI-thread time the following pumps may spend (the frame's owner shares one budget).
  void set_budget(std::chrono::microseconds budget) { options_.budget = budget; }
  // A message whose text or attachment may have changed in place (an edit).
  void note_message(std::string_view channel, std::string_view id);
  // The same known by id alone (a commit names the message, not its channel).
  void note_message(std::string_view id);
  // A channel to read again in full (a change made elsewhere that counts cannot reveal).
  void note_channel(std::string_view channel);
  // Every channel to read again in full: a change that may have rewritten any message. A read
  // in progress is finished first and then started over, so a stream of such changes costs one
  // pass at a time.
  void note_everything();

  // Reading or handing over remains: the loop should pump again soon.
  bool busy() const;
  // The first build has been handed over in full (its publication follows on the worker).
  bool built() const { return built_; }
  // Waits until the worker has written everything handed over (tests and tools only).
  void flush();

  struct Counters {
    std::uint64_t messages_read = 0;
    std::uint64_t writes = 0;
    std::uint64_t rescans = 0;
  };
  const Counters& counters() const { return counters_; }
  std::uint64_t failed_writes() const { return updater_->failed_writes(); }

 private:
  struct Slot {
    bool message = false;  // false for a list element that is no message map
    std::string id;
    std::string author;
  };
  // Slots live in blocks: a channel of many messages grows, and is swapped for a full read's
  // result, without moving them all at once.
  using Slots = std::deque<Slot>;
  struct Track {
    document::Channel channel;
    Slots slots;  // what is indexed, in list order
    // A read in progress: from `read_at` to the list's end, into `reading`.
    bool full_read = false;  // replaces all slots when done
    bool tail_read = false;  // appends to the slots
    std::size_t read_at = 0;
    Slots reading;
    // A full read's message ids so far. A tree, not a hash table: it grows a node at a time,
    // where a table outgrowing its room (messages keep arriving during a read) rehashed
    // thousands of ids in one pump.
    std::set<std::string, std::less<>> seen;
    bool changed_while_reading = false;  // the document changed during the read
    bool read_again = false;             // noted for a full read while reading
    // What a finished full read replaced, cleared over later pumps: entries of messages it no
    // longer found are removed, and the old slots and ids are freed a few at a time.
    Slots retired;
    std::set<std::string, std::less<>> retired_seen;
  };
  using Clock = std::chrono::steady_clock;

  void diff_entities(const crdt::Document& doc, const document::ReadModel& model);
  std::optional<crdt::ObjId> list_of(const crdt::Document& doc, std::string_view channel) const;
  void check_counts(const crdt::Document& doc);
  void check_count(const crdt::Document& doc, Track& track);
  void rescan(const crdt::Document& doc, Track& track);
  void apply_hints(const crdt::Document& doc);
  void read_slices(const crdt::Document& doc, Clock::time_point deadline);
  // The track of the first channel in `queue`, dropping channels that are gone; null when none.
  Track* first_track(std::deque<std::string>& queue);
  // Clears what full reads replaced until the deadline; false when time ran out first.
  bool sweep(Clock::time_point deadline);
  // One step of clearing `track`'s retired slots; false when nothing was left to clear.
  bool sweep_step(Track& track);
  // Ends a full read: its slots replace the old ones, which wait in `retired` for sweep.
  void finish_full_read(Track& track);
  void start_full_read(Track& track);
  // Reads one message map and queues its entry; `slot` records it.
  void index_message(const crdt::Document& doc, Track& track, const crdt::ObjId& map, Slot& slot);
  void upsert(CatalogEntry entry);
  void put(zarn_ui::search::provider::CatalogWrite write);
  void remove(std::string key);
  void hand_over(bool everything);

  std::string workspace_name(std::string_view id) const;
  std::string author_name(const std::string& id) const;

  LiveCatalogOptions options_;
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> provider_;
  std::unique_ptr<zarn_ui::search::provider::CatalogUpdater> updater_;

  bool begun_ = false;
  bool built_ = false;
  std::optional<std::uint64_t> revision_;
  std::optional<crdt::ObjId> messages_root_;

  std::unordered_map<std::string, document::Workspace> workspaces_;
  std::unordered_map<std::string, document::Category> categories_;
  std::unordered_map<std::string, document::Person> users_;
  std::map<std::string, Track> tracks_;  // by channel id
  std::deque<std::string> reads_;        // channels with a read in progress, oldest first
  std::deque<std::string> sweeps_;       // channels with retired slots to clear
  std::set<std::pair<std::string, std::string>> hints_;

  zarn_ui::search::provider::CatalogBatch pending_;
  std::deque<zarn_ui::search::provider::CatalogBatch> ready_;  // refused once; retried first
  Counters counters_;
};

}  // namespace chat::search
