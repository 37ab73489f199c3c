/*
 * Stores each workspace, category, channel and user record as a map at root[kind][id] and reads it
 * back. Writers get that map from entity_map, which keeps an existing map, or from
 * fresh_entity_map, which replaces it. Each field is then put only when it differs. Readers go
 * through find_entity or read_all, and missing fields come back as "", 0 or false. Call members
 * live at voice[channel][user] and read marks at read[user][channel]. Presence and channel kind
 * are stored as names and parsed back leniently.
 */
#include "document/entities.h"

#include "document/access.h"
#include "platform/zarn_ui/names/initials.h"

namespace chat::document {

namespace {

using crdt::Document;
using crdt::ObjId;

// Creates root[root_key] and then root[root_key][id] only when missing, so repeated writes land in
// one map and keep any keys they do not set.
ObjId entity_map(Document& doc, std::string_view root_key, std::string_view id) {
  ObjId parent = ensure_map(doc, ObjId::root(), root_key);
  return ensure_map(doc, parent, id);
}

// Absent fields read as "" or 0, so a bare map still yields a record with its id.
WorkspaceRecord workspace_from(const Document& doc, const ObjId& m, std::string id) {
  WorkspaceRecord ws;
  ws.id = std::move(id);
  ws.name = str_or_empty(doc, m, "name");
  ws.glyph = str_or_empty(doc, m, "glyph");
  ws.color_idx = int_or_zero(doc, m, "color_idx");
  ws.order = int_or_zero(doc, m, "order");
  return ws;
}

CategoryRecord category_from(const Document& doc, const ObjId& m, std::string id) {
  CategoryRecord cat;
  cat.id = std::move(id);
  cat.workspace = str_or_empty(doc, m, "workspace");
  cat.name = str_or_empty(doc, m, "name");
  cat.order = int_or_zero(doc, m, "order");
  cat.collapsed = bool_or_false(doc, m, "collapsed");
  return cat;
}

ChannelRecord channel_from(const Document& doc, const ObjId& m, std::string id) {
  ChannelRecord ch;
  ch.id = std::move(id);
  ch.workspace = str_or_empty(doc, m, "workspace");
  ch.category = str_or_empty(doc, m, "category");
  ch.name = str_or_empty(doc, m, "name");
  ch.topic = str_or_empty(doc, m, "topic");
  // An absent or unrecognised kind reads as a text channel.
  ch.kind = channel_kind_from_name(str_or_empty(doc, m, "kind"));
  ch.order = int_or_zero(doc, m, "order");
  ch.archived = bool_or_false(doc, m, "archived");
  return ch;
}

UserRecord user_from(const Document& doc, const ObjId& m, std::string id) {
  UserRecord u;
  u.id = std::move(id);
  u.name = str_or_empty(doc, m, "name");
  u.initials = str_or_empty(doc, m, "initials");
  u.color_idx = int_or_zero(doc, m, "color_idx");
  // An absent status reads as Online.
  u.status = presence_from_name(str_or_empty(doc, m, "status"));
  u.agent = bool_or_false(doc, m, "agent");
  return u;
}

// Walks root[root_key] in key order and skips any entry whose value is not a map; with no
// root[root_key] the list is empty. Each key string is moved into its record.
template <typename Record, typename From>
std::vector<Record> read_all(const Document& doc, std::string_view root_key, From from) {
  std::vector<Record> out;
  auto parent = get_map(doc, ObjId::root(), root_key);
  if (!parent) return out;
  for (std::string& key : doc.keys(*parent)) {
    if (auto m = get_map(doc, *parent, key)) out.push_back(from(doc, *m, std::move(key)));
  }
  return out;
}

// A fresh map under root[root_key][id], replacing whatever was there.
ObjId fresh_entity_map(Document& doc, std::string_view root_key, std::string_view id) {
  ObjId parent = ensure_map(doc, ObjId::root(), root_key);
  // A new map replaces any earlier one, so keys the field writers do not set, such as an old
  // "archived", are gone instead of carried over.
  auto made = doc.put_object(parent, id, crdt::ObjType::Map);
  if (!made) stop("put map");
  return *made;
}

void write_category_fields(Document& doc, const ObjId& m, const CategoryRecord& cat) {
  put_str_if_differs(doc, m, "workspace", cat.workspace);
  put_str_if_differs(doc, m, "name", cat.name);
  put_int_if_differs(doc, m, "order", cat.order);
  put_bool_if_differs(doc, m, "collapsed", cat.collapsed);
}

void write_channel_fields(Document& doc, const ObjId& m, const ChannelRecord& ch) {
  put_str_if_differs(doc, m, "workspace", ch.workspace);
  put_str_if_differs(doc, m, "category", ch.category);
  put_str_if_differs(doc, m, "name", ch.name);
  put_str_if_differs(doc, m, "topic", ch.topic);
  put_str_if_differs(doc, m, "kind", channel_kind_name(ch.kind));
  put_int_if_differs(doc, m, "order", ch.order);
  // With archived false and nothing stored, no key is written. Once "archived" holds true, a later
  // false is written, not left as true.
  if (ch.archived || read_bool(doc, m, "archived"))
    put_bool_if_differs(doc, m, "archived", ch.archived);
  // A voice channel gets an empty voice[id] map; a channel written back as text keeps that entry,
  // since nothing here removes it.
  if (ch.kind == ChannelKind::Voice) {
    ObjId voice = ensure_map(doc, ObjId::root(), kVoice);
    ensure_map(doc, voice, ch.id);
  }
}

}  // namespace

// Every value not listed above, Online included, names as "online".
std::string_view presence_name(Presence presence) {
  switch (presence) {
    case Presence::Idle:
      return "idle";
    case Presence::Dnd:
      return "dnd";
    case Presence::Offline:
      return "offline";
    case Presence::Online:
      break;
  }
  return "online";
}

// Matching is exact, so "Idle" or "" read as Online.
Presence presence_from_name(std::string_view name) {
  if (name == "idle") return Presence::Idle;
  if (name == "dnd") return Presence::Dnd;
  if (name == "offline") return Presence::Offline;
  return Presence::Online;
}

ChannelKind channel_kind_from_name(std::string_view name) {
  return name == "voice" ? ChannelKind::Voice : ChannelKind::Text;
}

std::string_view channel_kind_name(ChannelKind kind) {
  return kind == ChannelKind::Voice ? "voice" : "text";
}

std::optional<ObjId> find_entity(const crdt::Document& doc, std::string_view root_key,
                                 std::string_view id) {
  auto parent = get_map(doc, ObjId::root(), root_key);
  if (!parent) return std::nullopt;
  return get_map(doc, *parent, id);
}

std::string person_initials(std::string_view name) {
  std::string initials = zarn_ui::initials_for_name(name);
  return initials.empty() ? "Y" : initials;
}

// Reads the root's seeded flag; an absent flag reads as false.
bool is_seeded(const crdt::Document& doc) {
  return bool_or_false(doc, ObjId::root(), kSeeded);
}

// Uses entity_map, so an existing workspace keeps keys other than these four.
void write_workspace(crdt::Document& doc, const WorkspaceRecord& ws) {
  ObjId m = entity_map(doc, kWorkspaces, ws.id);
  put_str_if_differs(doc, m, "name", ws.name);
  put_str_if_differs(doc, m, "glyph", ws.glyph);
  put_int_if_differs(doc, m, "color_idx", ws.color_idx);
  put_int_if_differs(doc, m, "order", ws.order);
}

void write_category(crdt::Document& doc, const CategoryRecord& cat) {
  write_category_fields(doc, entity_map(doc, kCategories, cat.id), cat);
}

void replace_category(crdt::Document& doc, const CategoryRecord& cat) {
  write_category_fields(doc, fresh_entity_map(doc, kCategories, cat.id), cat);
}

void write_channel(crdt::Document& doc, const ChannelRecord& ch) {
  write_channel_fields(doc, entity_map(doc, kChannels, ch.id), ch);
}

void replace_channel(crdt::Document& doc, const ChannelRecord& ch) {
  write_channel_fields(doc, fresh_entity_map(doc, kChannels, ch.id), ch);
}

// upsert_user writes the shared fields and creates the map, and entity_map then returns that same
// map for the agent flag.
void write_user(crdt::Document& doc, const UserRecord& user) {
  upsert_user(doc, user.id, user.name, user.initials, user.color_idx, user.status);
  ObjId m = entity_map(doc, kUsers, user.id);
  // A stored true agent that is now false is written as false; a user never marked as an agent
  // gets no key.
  if (user.agent || read_bool(doc, m, "agent")) put_bool_if_differs(doc, m, "agent", user.agent);
}

void upsert_user(crdt::Document& doc, std::string_view id, std::string_view name,
                 std::string_view initials, std::int64_t color_idx, Presence presence) {
  ObjId m = entity_map(doc, kUsers, id);
  put_str_if_differs(doc, m, "name", name);
  put_str_if_differs(doc, m, "initials", initials);
  put_int_if_differs(doc, m, "color_idx", color_idx);
  put_str_if_differs(doc, m, "status", presence_name(presence));
}

// Creates voice, voice[channel] and voice[channel][user] as needed, so a member can be added
// before the channel has a voice entry.
ObjId ensure_call_member(crdt::Document& doc, std::string_view channel, std::string_view user) {
  ObjId voice = ensure_map(doc, ObjId::root(), kVoice);
  ObjId members = ensure_map(doc, voice, channel);
  return ensure_map(doc, members, user);
}

void join_call(crdt::Document& doc, std::string_view channel, std::string_view user) {
  ObjId m = ensure_call_member(doc, channel, user);
  // Any stored "talking" value, false included, marks the member as already joined, so a second
  // join leaves their flags as they are.
  if (doc.get(m, "talking")) return;
  // "sharing" is set to false here, while set_call_state never writes it.
  for (std::string_view key : {"talking", "muted", "deafened", "audio_only", "sharing"}) {
    put_bool(doc, m, key, false);
  }
}

void set_call_state(crdt::Document& doc, std::string_view channel, std::string_view user,
                    const CallState& state) {
  ObjId m = ensure_call_member(doc, channel, user);
  // "ticket" and "sharing" are not touched, so they keep whatever value they held.
  put_bool_if_differs(doc, m, "talking", state.talking);
  put_bool_if_differs(doc, m, "muted", state.muted);
  put_bool_if_differs(doc, m, "deafened", state.deafened);
  put_bool_if_differs(doc, m, "audio_only", state.audio_only);
}

// nullopt only when root[kind][id] is absent or not a map; the fields inside still take their
// defaults.
std::optional<WorkspaceRecord> read_workspace(const crdt::Document& doc, std::string_view id) {
  auto m = find_entity(doc, kWorkspaces, id);
  if (!m) return std::nullopt;
  return workspace_from(doc, *m, std::string(id));
}

std::optional<CategoryRecord> read_category(const crdt::Document& doc, std::string_view id) {
  auto m = find_entity(doc, kCategories, id);
  if (!m) return std::nullopt;
  return category_from(doc, *m, std::string(id));
}

std::optional<ChannelRecord> read_channel(const crdt::Document& doc, std::string_view id) {
  auto m = find_entity(doc, kChannels, id);
  if (!m) return std::nullopt;
  return channel_from(doc, *m, std::string(id));
}

std::optional<UserRecord> read_user(const crdt::Document& doc, std::string_view id) {
  auto m = find_entity(doc, kUsers, id);
  if (!m) return std::nullopt;
  return user_from(doc, *m, std::string(id));
}

std::vector<WorkspaceRecord> read_workspaces(const crdt::Document& doc) {
  return read_all<WorkspaceRecord>(doc, kWorkspaces, workspace_from);
}

std::vector<CategoryRecord> read_categories(const crdt::Document& doc) {
  return read_all<CategoryRecord>(doc, kCategories, category_from);
}

std::vector<ChannelRecord> read_channels(const crdt::Document& doc) {
  return read_all<ChannelRecord>(doc, kChannels, channel_from);
}

std::vector<UserRecord> read_users(const crdt::Document& doc) {
  return read_all<UserRecord>(doc, kUsers, user_from);
}

// voice[channel] is found like any entity. A member entry that is not a map is skipped.
std::vector<CallMemberRecord> read_call_members(const crdt::Document& doc,
                                                std::string_view channel) {
  std::vector<CallMemberRecord> out;
  auto members = find_entity(doc, kVoice, channel);
  if (!members) return out;
  for (std::string& user : doc.keys(*members)) {
    auto m = get_map(doc, *members, user);
    if (!m) continue;
    CallMemberRecord rec;
    // The ticket comes from read_str, unlike the flags, which default to false.
    rec.ticket = read_str(doc, *m, "ticket");
    rec.talking = bool_or_false(doc, *m, "talking");
    rec.muted = bool_or_false(doc, *m, "muted");
    rec.deafened = bool_or_false(doc, *m, "deafened");
    rec.audio_only = bool_or_false(doc, *m, "audio_only");
    rec.sharing = bool_or_false(doc, *m, "sharing");
    // The key string moves into the record only after get_map has used it.
    rec.user = std::move(user);
    out.push_back(std::move(rec));
  }
  return out;
}

// Returns 0 when read[user] or its entry for the channel is absent.
std::int64_t read_mark(const crdt::Document& doc, std::string_view user, std::string_view channel) {
  auto marks = find_entity(doc, kRead, user);
  if (!marks) return 0;
  return int_or_zero(doc, *marks, channel);
}

}  // namespace chat::document
