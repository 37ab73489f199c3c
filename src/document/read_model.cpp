#include "document/read_model.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "document/access.h"
#include "document/entities.h"
#include "document/messages.h"

namespace chat::document {
namespace {

std::uint32_t low32(std::int64_t order) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(order));
}

template <typename T>
void sort_by_order(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return a.order < b.order; });
}

std::vector<Workspace> project_workspaces(const crdt::Document& doc) {
  std::vector<Workspace> out;
  for (auto& w : read_workspaces(doc)) {
    out.push_back(Workspace{std::move(w.id), std::move(w.name), std::move(w.glyph), w.color_idx,
                            low32(w.order)});
  }
  sort_by_order(out);
  return out;
}

std::vector<Category> project_categories(const crdt::Document& doc) {
  std::vector<Category> out;
  for (auto& c : read_categories(doc)) {
    out.push_back(Category{std::move(c.id), std::move(c.workspace), std::move(c.name),
                           low32(c.order), c.collapsed});
  }
  sort_by_order(out);
  return out;
}

std::vector<Channel> project_channels(const crdt::Document& doc) {
  std::vector<Channel> out;
  for (auto& c : read_channels(doc)) {
    out.push_back(Channel{std::move(c.id), std::move(c.workspace), std::move(c.category),
                          std::move(c.name), std::move(c.topic), low32(c.order), 0,
                          c.kind == ChannelKind::Voice, c.archived});
  }
  sort_by_order(out);
  return out;
}

const Channel* find_channel(const std::vector<Channel>& channels, std::string_view id) {
  for (const auto& c : channels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool has_workspace(const std::vector<Workspace>& workspaces, std::string_view id) {
  return std::any_of(workspaces.begin(), workspaces.end(),
                     [&](const Workspace& w) { return w.id == id; });
}

std::string repair_context_workspace(const std::vector<Workspace>& workspaces,
                                     const Selection& sel) {
  if (has_workspace(workspaces, sel.context_workspace)) return sel.context_workspace;
  if (has_workspace(workspaces, sel.selected_workspace)) return sel.selected_workspace;
  if (!workspaces.empty()) return workspaces.front().id;
  return sel.context_workspace;
}

std::string repair_current_channel(const std::vector<Channel>& channels, const Selection& sel) {
  const Channel* current = find_channel(channels, sel.current_channel);
  if (current != nullptr && current->workspace == sel.selected_workspace) {
    return sel.current_channel;
  }
  // The list is already stably sorted by order, so filtering it keeps that order.
  for (const auto& c : channels) {
    if (c.workspace == sel.selected_workspace && !c.archived && !c.voice) return c.id;
  }
  return sel.current_channel;
}

std::vector<Message> to_messages(std::vector<MessageRecord> records, const std::string& channel) {
  std::vector<Message> out;
  out.reserve(records.size());
  for (auto& r : records) {
    Message m;
    static_cast<MessageRecord&>(m) = std::move(r);
    m.channel = channel;
    out.push_back(std::move(m));
  }
  return out;
}

// Which user records the people of the workspace include. Only ids of user records matter, so
// once every user has been seen no further message can change the people, and the scan stops
// reading authors and mentions.
class PeopleIds {
 public:
  explicit PeopleIds(const std::vector<Person>& users)
      : seen_(users.size(), false), unseen_(users.size()) {
    index_.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) index_.emplace(users[i].id, i);
  }
  void add(std::string_view id) {
    auto it = index_.find(id);
    if (it == index_.end() || seen_[it->second]) return;
    seen_[it->second] = true;
    --unseen_;
  }
  // A missing or non-string value reads as the empty id, as the message reader has it.
  void add(const std::string* id) { add(id ? std::string_view(*id) : std::string_view()); }
  bool complete() const { return unseen_ == 0; }
  bool seen(std::size_t user) const { return seen_[user]; }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;  // user id -> position in users
  std::vector<bool> seen_;
  std::size_t unseen_;
};

// One pass over a channel's list that reads only what unread counts and people need: the
// number of top-level messages and, into `people` when given, every author and mentioned user.
std::size_t scan_channel(const crdt::Document& doc, const crdt::ObjId& list, PeopleIds* people) {
  std::size_t top_level = 0;
  doc.visit_list_maps(list, [&](const crdt::MapView& m) {
    const std::string* parent = m.str("parent");
    if (!parent || parent->empty()) ++top_level;
    if (!people || people->complete()) return;
    people->add(m.str("author"));
    m.visit_list_maps("mentions",
                      [&](const crdt::MapView& mention) { people->add(mention.str("user")); });
  });
  return top_level;
}

std::vector<Person> people_of_workspace(const ReadModel& model, const ReadModelInputs& in,
                                        const PeopleIds& ids) {
  std::vector<Person> people;
  bool has_local = false;
  for (std::size_t i = 0; i < model.users.size(); ++i) {
    if (!ids.seen(i)) continue;
    has_local = has_local || model.users[i].id == in.local.id;
    people.push_back(model.users[i]);
  }
  if (!has_local) {
    people.push_back(Person{in.local.id, in.local.name, in.local.initials, in.local.color_idx,
                            Presence::Online, false});
  }
  if (people.size() >= 2) {
    std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
      if (a.name != b.name) return a.name < b.name;
      return a.id < b.id;
    });
  }
  return people;
}

}  // namespace

bool ReadModelInputs::operator==(const ReadModelInputs& o) const {
  return selection == o.selection && local.id == o.local.id && local.name == o.local.name &&
         local.initials == o.local.initials && local.color_idx == o.local.color_idx &&
         self_ids == o.self_ids && all_messages == o.all_messages;
}

std::uint32_t unread_count(std::size_t top_level, std::int64_t read_mark) {
  const auto total = static_cast<std::int64_t>(std::min<std::size_t>(top_level, INT64_MAX));
  if (read_mark >= total) return 0;
  // Modular arithmetic keeps the low 32 bits exact even for absurd negative marks.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(total) -
                                    static_cast<std::uint64_t>(read_mark));
}

std::vector<Message> read_all_messages(const crdt::Document& doc,
                                       const std::vector<Channel>& channels) {
  std::vector<Message> out;
  const auto root = get_map(doc, crdt::ObjId::root(), kMessages);
  if (!root) return out;
  std::size_t total = 0;
  for (const auto& channel : channels) {
    if (auto list = get_list(doc, *root, channel.id)) total += doc.length(*list);
  }
  out.reserve(total);
  for (const auto& channel : channels) {
    for (auto& r : read_messages(doc, channel.id)) {
      Message m;
      static_cast<MessageRecord&>(m) = std::move(r);
      m.channel = channel.id;
      out.push_back(std::move(m));
    }
  }
  return out;
}

namespace {

// Everything but the messages: entities, repairs, calls, people, unread counts and composers.
void build_frame(const crdt::Document& doc, const ReadModelInputs& in, ReadModel& model) {
  model.workspaces = project_workspaces(doc);
  model.channels = project_channels(doc);
  model.categories = project_categories(doc);

  model.context_workspace = repair_context_workspace(model.workspaces, in.selection);
  model.current_channel = repair_current_channel(model.channels, in.selection);

  model.users = read_users(doc);
  const std::string& selected = in.selection.selected_workspace;
  for (const auto& channel : model.channels) {
    if (channel.workspace != selected || !channel.voice) continue;
    auto members = read_call_members(doc, channel.id);
    if (members.empty()) continue;
    std::stable_sort(members.begin(), members.end(), [](const CallMember& a, const CallMember& b) {
      return a.talking > b.talking;
    });
    model.calls.push_back(VoiceCall{channel.id, std::move(members)});
  }

  PeopleIds people(model.users);
  people.add(in.local.id);
  for (const auto& id : in.self_ids) people.add(id);
  for (const auto& call : model.calls) {
    for (const auto& member : call.members) people.add(member.user);
  }

  // Unread counts and people need only a few keys of each message; only the current channel
  // (and all messages, when asked for) is read in full.
  const auto root = get_map(doc, crdt::ObjId::root(), kMessages);
  for (auto& channel : model.channels) {
    const bool in_workspace = channel.workspace == selected;
    const bool current = channel.id == model.current_channel;
    if (current && !in_workspace) continue;
    std::size_t top_level = 0;
    if (auto list = root ? get_list(doc, *root, channel.id) : std::nullopt) {
      top_level = scan_channel(doc, *list, in_workspace ? &people : nullptr);
    }
    if (!current) channel.unread = unread_count(top_level, read_mark(doc, in.local.id, channel.id));
  }
  model.people = people_of_workspace(model, in, people);

  const Channel* current = find_channel(model.channels, model.current_channel);
  model.main_composer.text = read_draft(doc, draft_key(model.current_channel));
  model.main_composer.placeholder = "Message #" + (current ? current->name : std::string());
  model.main_composer.author = in.local.id;
  if (in.selection.open_thread) {
    model.thread_composer.text =
        read_draft(doc, thread_draft_key(model.current_channel, *in.selection.open_thread));
  }
  model.thread_composer.placeholder = "Reply\u2026";
}

std::optional<crdt::ObjId> messages_list(const crdt::Document& doc, const std::string& channel) {
  const auto root = get_map(doc, crdt::ObjId::root(), kMessages);
  return root ? get_list(doc, *root, channel) : std::nullopt;
}

// The maps among a list's elements, in order: the elements read_messages reads.
std::vector<crdt::ObjId> map_elements(const crdt::Document& doc, const crdt::ObjId& list) {
  std::vector<crdt::ObjId> out;
  for (const crdt::Value& v : doc.list_values(list)) {
    if (auto m = v.as_obj(crdt::ObjType::Map)) out.push_back(*m);
  }
  return out;
}

Message read_channel_message(const crdt::Document& doc, const crdt::ObjId& map,
                             const std::string& channel) {
  Message m;
  static_cast<MessageRecord&>(m) = read_message(doc, map);
  m.channel = channel;
  return m;
}

// Room for `n` messages. A channel that grows grows by many: the headroom is generous, so
// the messages are moved to a larger block seldom, as moving thousands of them (and touching a
// fresh block's pages) would stall the frame that does it.
void make_room(std::vector<Message>& messages, std::size_t n) {
  if (messages.capacity() < n) messages.reserve(std::max(2 * n, n + 16384));
}

// The users a message names where people are counted: its author and its mentions.
std::vector<std::string_view> people_refs(const Message& m) {
  std::vector<std::string_view> out{m.author};
  for (const auto& mention : m.mentions) out.push_back(mention.user);
  return out;
}

}  // namespace

ReadModel rebuild_read_model(const crdt::Document& doc, const ReadModelInputs& in) {
  ReadModel model;
  build_frame(doc, in, model);
  const bool current_listed = find_channel(model.channels, model.current_channel) != nullptr;
  if (in.all_messages == AllMessages::Read) {
    model.all_messages = read_all_messages(doc, model.channels);
  }
  if (in.all_messages == AllMessages::Read && current_listed) {
    std::copy_if(model.all_messages.begin(), model.all_messages.end(),
                 std::back_inserter(model.messages),
                 [&](const Message& m) { return m.channel == model.current_channel; });
  } else {
    // A current id that names no channel may still have a stray list under "messages".
    model.messages = to_messages(read_messages(doc, model.current_channel), model.current_channel);
  }
  return model;
}

const ReadModel& ReadModelCache::rebuild(const crdt::Document& doc, const ReadModelInputs& inputs) {
  const bool same_inputs = valid_ && inputs == inputs_;
  if (same_inputs && doc.revision() == revision_) {
    kind_ = RebuildKind::Reused;
    return model_;
  }
  std::optional<crdt::Document::ChangedObjects> changed;
  // Searching the catalogue reads every message anyway; only the per-frame model is patched.
  if (same_inputs && inputs.all_messages == AllMessages::Skip) {
    // Beyond a few writes per message, reading everything costs less than sorting them out.
    const std::size_t limit = 8 * std::max<std::size_t>(elements_.size(), 64);
    changed = doc.objects_changed_since(revision_, limit);
  }
  if (!changed || !incremental(doc, *changed)) full(doc, inputs);
  revision_ = doc.revision();
  inputs_ = inputs;
  valid_ = true;
  ++generation_;
  return model_;
}

void ReadModelCache::full(const crdt::Document& doc, const ReadModelInputs& inputs) {
  model_ = rebuild_read_model(doc, inputs);
  kind_ = RebuildKind::Full;
  patch_ = false;
  list_ = messages_list(doc, model_.current_channel);
  elements_ = list_ ? map_elements(doc, *list_) : std::vector<crdt::ObjId>{};
  list_length_ = list_ ? doc.length(*list_) : 0;
  position_.clear();
  // With every message read, the model's messages are the list's maps one for one; otherwise
  // (all messages read, or a list that changed under us) the next rebuild starts over.
  if (elements_.size() != model_.messages.size()) {
    list_.reset();
    elements_.clear();
    return;
  }
  for (std::size_t i = 0; i < elements_.size(); ++i) position_.emplace(elements_[i], i);
}

bool ReadModelCache::incremental(const crdt::Document& doc,
                                 const crdt::Document::ChangedObjects& changes) {
  const std::vector<crdt::ObjId>& changed = changes.objects;
  if (!list_) return false;
  // Which messages of the current channel changed, and whether anything else did.
  std::map<crdt::ObjId, std::size_t> reread;  // message map -> old position
  bool list_changed = false;
  std::vector<crdt::ObjId> unresolved;
  // Objects nested in a map of the list that is not listed (yet): message map -> object.
  std::vector<std::pair<crdt::ObjId, crdt::ObjId>> unlisted;
  for (const auto& obj : changed) {
    if (obj == *list_) {
      list_changed = true;
      continue;
    }
    if (auto it = position_.find(obj); it != position_.end()) {
      reread.emplace(obj, it->second);
      continue;
    }
    // Every object a message reads is nested in its map, and writes to any of them change only
    // it: the objects holding this one lead up to that map, a few steps at most.
    std::optional<crdt::ObjId> below;
    std::optional<crdt::ObjId> at = obj;
    while (at && *at != *list_) {
      below = at;
      at = doc.parent(*at);
    }
    if (!at) {
      unresolved.push_back(obj);
    } else if (auto p = position_.find(*below); p != position_.end()) {
      reread.emplace(p->first, p->second);
    } else {
      unlisted.emplace_back(*below, obj);
    }
  }

  // The list's maps now; those not listed before are new and read whole.
  std::vector<crdt::ObjId> now;
  std::vector<crdt::ObjId> added;
  std::size_t kept = elements_.size();
  bool removed = false;
  std::size_t length = list_length_;
  if (list_changed) length = doc.length(*list_);
  // A list that only had elements inserted, as many as it grew by, holds its old elements in
  // place when its tail is all new: then only the tail is read, not the whole list.
  bool appended = list_changed &&
                  std::binary_search(changes.grown.begin(), changes.grown.end(), *list_) &&
                  length >= list_length_;
  for (std::size_t i = list_length_; appended && i < length; ++i) {
    const auto v = doc.get(*list_, i);
    const auto m = v ? v->as_obj(crdt::ObjType::Map) : std::nullopt;
    if (!m || position_.contains(*m)) {
      appended = false;
    } else {
      added.push_back(*m);
    }
  }
  if (list_changed && !appended) {
    added.clear();
    now = map_elements(doc, *list_);
    kept = 0;
    while (kept < now.size() && kept < elements_.size() && now[kept] == elements_[kept]) ++kept;
    std::size_t still_listed = kept;
    for (std::size_t i = kept; i < now.size(); ++i) {
      if (position_.contains(now[i])) {
        ++still_listed;
      } else {
        added.push_back(now[i]);
      }
    }
    removed = still_listed < elements_.size();
  }
  if (added.size() + reread.size() > std::max<std::size_t>(64, elements_.size() / 2)) return false;

  // Nested in a new message: read whole below. Anything else under the list (a message no
  // longer listed) counts as a change elsewhere, which rereads all but the messages.
  if (!unlisted.empty()) {
    std::vector<crdt::ObjId> fresh_maps = added;
    std::sort(fresh_maps.begin(), fresh_maps.end());
    for (const auto& [map, obj] : unlisted)
      if (!std::binary_search(fresh_maps.begin(), fresh_maps.end(), map)) unresolved.push_back(obj);
  }
  const bool elsewhere = !unresolved.empty();

  // Everything but the messages again when something besides them changed, or when a message
  // went away or stopped naming someone (people may shrink).
  const std::string& channel = model_.current_channel;
  std::vector<std::size_t> rewritten;
  std::vector<Message> next;
  bool refs_shrank = false;
  auto reread_message = [&](const crdt::ObjId& map, std::size_t old_pos) {
    Message m = read_channel_message(doc, map, channel);
    const auto before = people_refs(model_.messages[old_pos]);
    const auto after = people_refs(m);
    for (const auto& ref : before) {
      if (std::find(after.begin(), after.end(), ref) == after.end()) refs_shrank = true;
    }
    return m;
  };
  std::vector<Message> fresh;  // new messages, in list order
  if (!list_changed || kept == elements_.size()) {
    // Appended (or nothing) to the list: changed messages are rewritten in place.
    for (const auto& [map, pos] : reread) {
      rewritten.push_back(pos);
    }
    std::sort(rewritten.begin(), rewritten.end());
    for (std::size_t pos : rewritten) {
      Message m = reread_message(elements_[pos], pos);
      next.push_back(std::move(m));
    }
    const auto& tail = appended ? added : now;
    for (std::size_t i = appended ? 0 : elements_.size(); i < tail.size(); ++i) {
      fresh.push_back(read_channel_message(doc, tail[i], channel));
    }
  } else {
    // Inserted or removed before the end: from the first difference on, messages are moved,
    // read or dropped.
    for (const auto& [map, pos] : reread) {
      if (pos < kept) rewritten.push_back(pos);
    }
    std::sort(rewritten.begin(), rewritten.end());
    for (std::size_t pos : rewritten) next.push_back(reread_message(elements_[pos], pos));
    for (std::size_t i = kept; i < now.size(); ++i) {
      auto old = position_.find(now[i]);
      if (old == position_.end()) {
        fresh.push_back(read_channel_message(doc, now[i], channel));
      } else if (reread.contains(now[i])) {
        fresh.push_back(reread_message(now[i], old->second));
      } else {
        fresh.push_back(model_.messages[old->second]);
      }
    }
  }

  ReadModel frame;
  const bool whole_frame = elsewhere || removed || refs_shrank;
  if (whole_frame) {
    build_frame(doc, inputs_, frame);
    // The messages are the list's only while the same channel and list are current.
    if (frame.current_channel != model_.current_channel ||
        messages_list(doc, frame.current_channel) != list_) {
      return false;
    }
  }

  // Apply: rewritten messages in place, then the new tail.
  for (std::size_t i = 0; i < rewritten.size(); ++i) {
    model_.messages[rewritten[i]] = std::move(next[i]);
  }
  if (list_changed) {
    const std::size_t tail_from = kept == elements_.size() ? elements_.size() : kept;
    model_.messages.resize(tail_from);
    make_room(model_.messages, tail_from + fresh.size());
    for (auto& m : fresh) model_.messages.push_back(std::move(m));
    if (kept != elements_.size()) {
      for (std::size_t i = kept; i < elements_.size(); ++i) position_.erase(elements_[i]);
    }
    if (appended) {
      elements_.insert(elements_.end(), added.begin(), added.end());
    } else {
      elements_ = std::move(now);
    }
    for (std::size_t i = tail_from; i < elements_.size(); ++i) position_[elements_[i]] = i;
    kept = tail_from;
    list_length_ = length;
  }

  if (whole_frame) {
    frame.messages = std::move(model_.messages);
    model_ = std::move(frame);
    kind_ = RebuildKind::Partial;
  } else {
    // Only additions to the people: those named by new or rewritten messages.
    add_people(rewritten, kept);
    kind_ = RebuildKind::Messages;
  }
  patch_ = true;
  kept_ = kept;
  rewritten_ = std::move(rewritten);
  return true;
}

void ReadModelCache::add_people(const std::vector<std::size_t>& rewritten, std::size_t from) {
  // The current channel counts towards people only as a channel of the selected workspace.
  const Channel* current = find_channel(model_.channels, model_.current_channel);
  if (!current || current->workspace != inputs_.selection.selected_workspace) return;
  auto add = [&](const Message& m) {
    for (const auto& ref : people_refs(m)) {
      auto known = [&](const Person& p) { return p.id == ref; };
      if (std::any_of(model_.people.begin(), model_.people.end(), known)) continue;
      auto user = std::find_if(model_.users.begin(), model_.users.end(), known);
      if (user == model_.users.end()) continue;
      // People stay sorted by name, then id, as a rebuild sorts them.
      auto at = std::upper_bound(model_.people.begin(), model_.people.end(), *user,
                                 [](const Person& a, const Person& b) {
                                   if (a.name != b.name) return a.name < b.name;
                                   return a.id < b.id;
                                 });
      model_.people.insert(at, *user);
    }
  };
  for (std::size_t i : rewritten) add(model_.messages[i]);
  for (std::size_t i = from; i < model_.messages.size(); ++i) add(model_.messages[i]);
}

MessagesPatch ReadModelCache::update_copy(ReadModel& copy, std::uint64_t& generation) const {
  if (generation == generation_) return {false, copy.messages.size(), {}};
  if (!patch_ || generation + 1 != generation_ || copy.messages.size() < kept_) {
    copy = model_;
    generation = generation_;
    return {};
  }
  MessagesPatch patch{false, kept_, {}};
  for (std::size_t i : rewritten_)
    if (i < kept_) patch.rewritten.push_back(i);
  std::sort(patch.rewritten.begin(), patch.rewritten.end());
  std::vector<Message> messages = std::move(copy.messages);
  const Message* copy_data_before = messages.data();
  ReadModel& small = copy;
  small.workspaces = model_.workspaces;
  small.channels = model_.channels;
  small.categories = model_.categories;
  small.all_messages = model_.all_messages;
  small.users = model_.users;
  small.people = model_.people;
  small.calls = model_.calls;
  small.context_workspace = model_.context_workspace;
  small.current_channel = model_.current_channel;
  small.main_composer = model_.main_composer;
  small.thread_composer = model_.thread_composer;
  for (std::size_t i : rewritten_) messages[i] = model_.messages[i];
  messages.resize(kept_);
  make_room(messages, model_.messages.size());
  messages.insert(messages.end(), model_.messages.begin() + static_cast<std::ptrdiff_t>(kept_),
                  model_.messages.end());
  // A move to a larger block keeps no message where it was.
  if (messages.data() != copy_data_before) patch = {};
  copy.messages = std::move(messages);
  generation = generation_;
  return patch;
}

}  // namespace chat::document
