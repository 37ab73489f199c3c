// The read model: plain lists projected from the workspace document for the views, with the
// context-workspace and current-channel repairs applied. A rebuild reads every entity but only
// the current channel's messages in full (every channel's on request); ReadModelCache skips it
// while the committed heads and every other input stay the same, and always yields what a full
// rebuild would. UI thread only (it reads the document).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/records.h"
#include "document/upkeep.h"
#include "platform/crdt/document.h"

namespace chat::document {

struct Workspace {
  std::string id;
  std::string name;
  std::string glyph;
  std::int64_t color_idx = 0;
  std::uint32_t order = 0;  // the stored int's low 32 bits
  bool operator==(const Workspace&) const = default;
};

struct Category {
  std::string id;
  std::string workspace;
  std::string name;
  std::uint32_t order = 0;
  bool collapsed = false;
  bool operator==(const Category&) const = default;
};

struct Channel {
  std::string id;
  std::string workspace;
  std::string category;
  std::string name;
  std::string topic;
  std::uint32_t order = 0;
  std::uint32_t unread = 0;
  bool voice = false;
  bool archived = false;
  bool operator==(const Channel&) const = default;
};

using Person = UserRecord;
using CallMember = CallMemberRecord;

struct Message : MessageRecord {
  std::string channel;
  bool operator==(const Message&) const = default;
};

// The members of one voice channel, talking members first, then by ascending user id.
struct VoiceCall {
  std::string channel;
  std::vector<CallMember> members;
  bool operator==(const VoiceCall&) const = default;
};

// What a composer should show; the application copies `text` into its input only when the
// input holds something else, so a caret is not disturbed by an unchanged draft.
struct ComposerText {
  std::string text;
  std::string placeholder;
  std::string author;  // empty for the thread composer
  bool operator==(const ComposerText&) const = default;
};

// Selection state owned by the application object. A new one is empty; the rebuild moves it to
// entities that exist.
struct Selection {
  std::string selected_workspace;
  std::string context_workspace;
  std::string current_channel;
  std::optional<std::string> open_thread;  // root message id
  bool operator==(const Selection&) const = default;
};

// Whether a rebuild fills ReadModel::all_messages. Reading every message in full costs far more
// than the rest of a rebuild, and only the search catalogue needs them, so the per-frame
// rebuild skips them and the catalogue reads them on demand (read_all_messages).
enum class AllMessages : std::uint8_t { Read, Skip };

// Everything besides the document that a rebuild reads.
struct ReadModelInputs {
  Selection selection;
  LocalUser local;
  // Further ids that count as the local user (a presence self id, for example).
  std::vector<std::string> self_ids;
  AllMessages all_messages = AllMessages::Read;
  bool operator==(const ReadModelInputs& other) const;
};

struct ReadModel {
  std::vector<Workspace> workspaces;  // by order, ties by id
  std::vector<Channel> channels;      // all workspaces, one list by order, ties by id
  std::vector<Category> categories;   // by order, ties by id
  std::vector<Message> messages;      // the current channel's, in posting order
  // Channel-list order, then posting order; empty when the inputs skip it.
  std::vector<Message> all_messages;
  std::vector<Person> users;     // key order
  std::vector<Person> people;    // of the selected workspace, by name then id
  std::vector<VoiceCall> calls;  // selected workspace's voice channels with members
  // The selection after the repairs; the application adopts these two ids.
  std::string context_workspace;
  std::string current_channel;
  ComposerText main_composer;
  ComposerText thread_composer;
  bool operator==(const ReadModel&) const = default;
};

ReadModel rebuild_read_model(const crdt::Document& doc, const ReadModelInputs& inputs);

// Every message of the given channels in full, channels in the given order, each in posting
// order: given a model's channels, what a rebuild puts into all_messages.
std::vector<Message> read_all_messages(const crdt::Document& doc,
                                       const std::vector<Channel>& channels);

// Top-level messages minus the read mark, floored at 0 and truncated to 32 bits.
std::uint32_t unread_count(std::size_t top_level, std::int64_t read_mark);

// How ReadModelCache::rebuild came by its model.
enum class RebuildKind : std::uint8_t {
  Reused,    // nothing it reads changed
  Messages,  // only messages of the current channel changed: those were read again
  Partial,   // more changed, but not the current channel's other messages: all else was read
  Full,      // everything was read
};

// What ReadModelCache::update_copy did to the copy's messages.
struct MessagesPatch {
  bool whole = true;  // copied whole: nothing derived from the old messages still holds
  // Otherwise the messages below `kept` are the same objects, unchanged but for `rewritten`
  // (ascending), and those from `kept` on are new.
  std::size_t kept = 0;
  std::vector<std::size_t> rewritten;
};

// Keeps the last model and, on the next rebuild, reads again only what the document says was
// written since (Document::objects_changed_since): new and changed messages of the current
// channel, or everything but the current channel's unchanged messages. Any doubt (other inputs,
// a history the document no longer holds, a large change, a different current channel or list)
// means a full rebuild. Always yields what a full rebuild would.
class ReadModelCache {
 public:
  const ReadModel& rebuild(const crdt::Document& doc, const ReadModelInputs& inputs);
  RebuildKind last_kind() const { return kind_; }
  // Whether the last rebuild() reused the previous model.
  bool last_was_reused() const { return kind_ == RebuildKind::Reused; }
  void invalidate() { valid_ = false; }
  // Makes `copy` equal the last model. `generation` is the copy's, as the last call left it (0
  // for a new copy): a copy that is one rebuild behind gets the small parts of the model and
  // only the messages that changed; any other is copied whole. Says which it did.
  MessagesPatch update_copy(ReadModel& copy, std::uint64_t& generation) const;

 private:
  void full(const crdt::Document& doc, const ReadModelInputs& inputs);
  bool incremental(const crdt::Document& doc, const crdt::Document::ChangedObjects& changed);
  void add_people(const std::vector<std::size_t>& rewritten, std::size_t from);

  bool valid_ = false;
  std::uint64_t revision_ = 0;
  ReadModelInputs inputs_;
  ReadModel model_;
  RebuildKind kind_ = RebuildKind::Full;
  std::uint64_t generation_ = 0;

  // The current channel's list and its message maps, one per model_.messages entry.
  std::optional<crdt::ObjId> list_;
  std::size_t list_length_ = 0;  // its elements, maps or not
  std::vector<crdt::ObjId> elements_;
  // Message map -> position. A tree, not a hash table: it grows by one node per entry, where a
  // table's rehash would stall the frame that crosses its size.
  std::map<crdt::ObjId, std::size_t> position_;

  // What the last rebuild changed, for update_copy: messages below `kept_` stayed where they
  // were, apart from those in `rewritten_`; from `kept_` on, everything is new.
  bool patch_ = false;
  std::size_t kept_ = 0;
  std::vector<std::size_t> rewritten_;
};

}  // namespace chat::document
