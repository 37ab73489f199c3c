/*
 * Stores and reads chat messages as maps appended to one list per channel under the document's
 * messages map. write_message refuses an id already present in any channel, either by scanning
 * every id or by asking a MessageIdIndex kept current by document revision. It then hands off to
 * write_unchecked, which checks every string for UTF-8 before it writes anything. Readers take one
 * pass over a message map and turn missing or mistyped fields into empty, zero or false values.
 * Reactions are stored as flat (emoji, user) entries and grouped only when read.
 */
#include "document/messages.h"

#include <algorithm>
#include <limits>

#include "document/access.h"
#include "document/agent_work_store.h"
#include "document/entities.h"

namespace chat::document {

namespace {

using crdt::Document;
using crdt::ObjId;

// Every alternative of the variant has a name member; the returned view points into `a` and lives
// only as long as it does.
std::string_view attachment_name(const Attachment& a) {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, a);
}

std::string_view attachment_blob(const Attachment& a) {
  return std::visit([](const auto& v) -> std::string_view { return v.blob; }, a);
}

// Checks every string write_unchecked will store; optional fields count only when present.
bool strings_valid(const MessageRecord& m) {
  auto ok = [](std::string_view s) { return is_valid_utf8(s); };
  if (!ok(m.id) || !ok(m.author) || !ok(m.text)) return false;
  if (m.parent && !ok(*m.parent)) return false;
  if (m.reference && !ok(*m.reference)) return false;
  for (const auto& g : m.reactions) {
    if (!ok(g.emoji)) return false;
    for (const auto& u : g.users) {
      if (!ok(u)) return false;
    }
  }
  for (const auto& mention : m.mentions) {
    if (!ok(mention.user)) return false;
  }
  for (const auto& h : m.history) {
    if (!ok(h.text)) return false;
  }
  if (m.attachment && (!ok(attachment_name(*m.attachment)) || !ok(attachment_blob(*m.attachment))))
    return false;
  return true;
}

// The kind string follows the alternative type; w and h are written for images and videos, size
// for videos and files. attachment_in reads this layout back.
void write_attachment(Document& doc, const ObjId& msg, const Attachment& attachment) {
  const ObjId att = ensure_map(doc, msg, "attachment", "att");
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ImageAttachment>) {
          put_str(doc, att, "kind", "image");
        } else if constexpr (std::is_same_v<T, VideoAttachment>) {
          put_str(doc, att, "kind", "video");
        } else {
          put_str(doc, att, "kind", "file");
        }
        put_str(doc, att, "name", a.name);
        put_str(doc, att, "blob", a.blob);
        if constexpr (!std::is_same_v<T, FileAttachment>) {
          put_int(doc, att, "w", a.w);
          put_int(doc, att, "h", a.h);
        }
        if constexpr (!std::is_same_v<T, ImageAttachment>) {
          put_int(doc, att, "size", static_cast<std::int64_t>(a.size));
        }
      },
      attachment);
}

// A stored negative value reads as 0, e.g. -5 becomes 0 and 7 stays 7.
std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Clamps to the uint32 range: -1 becomes 0 and 5000000000 becomes 4294967295.
std::uint32_t pixels(std::int64_t v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// List elements that are not maps are skipped, so callers see only the map elements, in list
// order.
template <typename Visit>
void for_each_map(const Document& doc, const ObjId& list, Visit visit) {
  for (const crdt::Value& v : doc.list_values(list)) {
    if (auto m = v.as_obj(crdt::ObjType::Map)) visit(*m);
  }
}

// Entries with an empty emoji are collected here and dropped by group_reactions.
std::vector<ReactionGroup> reactions_in(const Document& doc, const ObjId& list) {
  std::vector<std::pair<std::string, std::string>> entries;
  for_each_map(doc, list, [&](const ObjId& e) {
    const MapEntries entry(doc, e);
    entries.emplace_back(entry.str_or_empty("emoji"), entry.str_or_empty("user"));
  });
  return group_reactions(entries);
}

// Missing fields read as empty or zero; a missing or unrecognised kind yields no attachment at
// all. An image ignores any stored size and a file ignores any w and h.
std::optional<Attachment> attachment_in(const Document& doc, const ObjId& att) {
  const MapEntries a(doc, att);
  const std::string kind = a.str_or_empty("kind");
  std::string name = a.str_or_empty("name");
  std::string blob = a.str_or_empty("blob");
  const auto w = pixels(a.int_or_zero("w"));
  const auto h = pixels(a.int_or_zero("h"));
  const auto size = non_negative(a.int_or_zero("size"));
  if (kind == "image") return ImageAttachment{std::move(name), std::move(blob), w, h};
  if (kind == "video") return VideoAttachment{std::move(name), std::move(blob), w, h, size};
  if (kind == "file") return FileAttachment{std::move(name), std::move(blob), size};
  return std::nullopt;
}

// A missing or non-string value never matches, not even an empty id.
bool has_id(const std::optional<crdt::Value>& field, std::string_view id) {
  const std::string* s = field ? field->as_str() : nullptr;
  return s && *s == id;
}

// Every message id of the document, as message_id_exists sees them.
template <typename Visit>
bool for_each_message_id(const Document& doc, Visit visit) {
  // Returns true as soon as visit returns true, and false when there is no messages map or no id
  // satisfies visit. Channel values that are not lists are skipped.
  auto messages = get_map(doc, ObjId::root(), kMessages);
  if (!messages) return false;
  // One pass per channel list; reading every id through get() would walk each list from its
  // root per index and look every message up by id again.
  for (const auto& [channel, value] : doc.map_entries(*messages)) {
    auto list = value.as_obj(crdt::ObjType::List);
    if (!list) continue;
    for (const auto& field : doc.list_field(*list, "id")) {
      // Ids stored as non-strings are not passed to visit.
      const std::string* id = field ? field->as_str() : nullptr;
      if (id && visit(*id)) return true;
    }
  }
  return false;
}

MessageWrite write_unchecked(crdt::Document& doc, std::string_view channel,
                             const MessageRecord& msg);

}  // namespace

MessageWrite write_message(crdt::Document& doc, std::string_view channel,
                           const MessageRecord& msg) {
  // This overload scans every channel's ids, so its cost grows with the whole document.
  if (message_id_exists(doc, msg.id)) return MessageWrite::DuplicateId;
  return write_unchecked(doc, channel, msg);
}

MessageWrite write_message(crdt::Document& doc, std::string_view channel, const MessageRecord& msg,
                           MessageIdIndex& index) {
  if (index.contains(doc, msg.id)) return MessageWrite::DuplicateId;
  const MessageWrite result = write_unchecked(doc, channel, msg);
  // The index matched the document just before these writes, which added exactly this id.
  if (result == MessageWrite::Written) index.ids_.insert(msg.id);
  // Recording the new revision here keeps the next contains call from reading every id again. This
  // also holds after a refused write, since contains had just matched the index to the document.
  index.revision_ = doc.revision();
  return result;
}

bool MessageIdIndex::contains(const crdt::Document& doc, std::string_view id) {
  // An index that has never been filled has no revision, so the first call always reads the ids.
  if (revision_ != doc.revision()) {
    ids_.clear();
    for_each_message_id(doc, [&](const std::string& s) {
      ids_.insert(s);
      // Returning false keeps the walk going over every id.
      return false;
    });
    revision_ = doc.revision();
  }
  return ids_.find(id) != ids_.end();
}

namespace {

MessageWrite write_unchecked(crdt::Document& doc, std::string_view channel,
                             const MessageRecord& msg) {
  // Validation runs before any write, so a refused record leaves the document unchanged.
  if (!strings_valid(msg) || !is_valid_utf8(channel)) return MessageWrite::InvalidUtf8;

  ObjId messages = ensure_map(doc, ObjId::root(), kMessages);
  ObjId list = ensure_list(doc, messages, channel);
  ObjId m = append_map(doc, list, "insert msg");

  put_str(doc, m, "id", msg.id);
  put_str(doc, m, "author", msg.author);
  put_int(doc, m, "ts", msg.ts);
  // A missing parent is stored as an empty string, which read_message turns back into no parent.
  // An empty parent and no parent therefore read the same.
  put_str(doc, m, "parent", msg.parent.value_or(std::string()));
  put_bool(doc, m, "edited", msg.edited);
  const ObjId text = ensure_text(doc, m, "text");
  // An empty text leaves an empty text object; a refused splice stops the program.
  if (!msg.text.empty() && !doc.splice_text(text, 0, 0, msg.text)) stop("put text");

  ObjId reactions = ensure_list(doc, m, "reactions", "rx");
  // Groups are flattened to one entry per user. For example, emoji "x" with users a and b becomes
  // entries (x, a) and (x, b); group_reactions rebuilds the group on read.
  for (const ReactionGroup& group : msg.reactions) {
    for (const std::string& user : group.users) append_reaction(doc, reactions, group.emoji, user);
  }
  ObjId mentions = ensure_list(doc, m, "mentions", "mentions");
  for (const Mention& mention : msg.mentions) {
    ObjId entry = append_map(doc, mentions, "mention");
    put_str(doc, entry, "user", mention.user);
    // Unsigned start and len are stored as int64; the reader clamps negative values back to 0.
    put_int(doc, entry, "start", static_cast<std::int64_t>(mention.start));
    put_int(doc, entry, "len", static_cast<std::int64_t>(mention.len));
    put_bool(doc, entry, "agent", mention.is_agent);
  }
  // Unlike parent, reference is written only when present, and str_of leaves it unset on read.
  if (msg.reference) put_str(doc, m, "reference", *msg.reference);
  if (msg.work) write_agent_work(doc, m, *msg.work);
  ObjId history = ensure_list(doc, m, "history", "hist");
  for (const HistoryEntry& h : msg.history) append_history(doc, history, h.ts, h.text);
  if (msg.attachment) write_attachment(doc, m, *msg.attachment);
  return MessageWrite::Written;
}

}  // namespace

bool message_id_exists(const crdt::Document& doc, std::string_view id) {
  // Stops at the first matching id.
  return for_each_message_id(doc, [&](const std::string& s) { return s == id; });
}

// Empty when there is no messages map or no list under this channel key.
std::optional<crdt::ObjId> channel_messages(const crdt::Document& doc, std::string_view channel) {
  auto messages = get_map(doc, ObjId::root(), kMessages);
  if (!messages) return std::nullopt;
  return get_list(doc, *messages, channel);
}

std::optional<std::size_t> message_index(const crdt::Document& doc, const crdt::ObjId& list,
                                         std::string_view id) {
  // Positions count every element of the list, so the result is a list position, not a count of
  // maps before it.
  const auto ids = doc.list_field(list, "id");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (has_id(ids[i], id)) return i;
  }
  return std::nullopt;
}

std::optional<crdt::ObjId> find_message(const crdt::Document& doc, std::string_view channel,
                                        std::string_view id) {
  auto list = channel_messages(doc, channel);
  if (!list) return std::nullopt;
  auto i = message_index(doc, *list, id);
  if (!i) return std::nullopt;
  return map_at(doc, *list, *i);
}

void append_reaction(crdt::Document& doc, const crdt::ObjId& reactions, std::string_view emoji,
                     std::string_view user) {
  ObjId entry = append_map(doc, reactions, "rxentry");
  put_str(doc, entry, "emoji", emoji);
  put_str(doc, entry, "user", user);
}

void append_history(crdt::Document& doc, const crdt::ObjId& history, std::int64_t ts,
                    std::string_view text) {
  ObjId entry = append_map(doc, history, "hrec");
  put_int(doc, entry, "ts", ts);
  put_str(doc, entry, "text", text);
}

// Each emoji is looked up by a linear search, and a repeated (emoji, user) pair counts once. Empty
// users are kept. Example: (b,u1),(a,u2),(b,u3),(b,u1) yields b:{u1,u3} then a:{u2}, since 2
// reactors sort before 1.
std::vector<ReactionGroup> group_reactions(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ReactionGroup> groups;
  for (const auto& entry : entries) {
    const std::string& emoji = entry.first;
    const std::string& user = entry.second;
    if (emoji.empty()) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const ReactionGroup& rg) { return rg.emoji == emoji; });
    if (g == groups.end()) {
      groups.push_back(ReactionGroup{emoji, {user}});
    } else if (std::find(g->users.begin(), g->users.end(), user) == g->users.end()) {
      g->users.push_back(user);
    }
  }
  // Groups with equal reactor counts are ordered by emoji bytes, e.g. "a" before "b".
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ReactionGroup& a, const ReactionGroup& b) {
                     if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
                     return a.emoji < b.emoji;
                   });
  return groups;
}

std::vector<ReactionGroup> read_reactions(const crdt::Document& doc, const crdt::ObjId& msg) {
  auto list = get_list(doc, msg, "reactions");
  // A message without a reactions list reads as no groups.
  if (!list) return group_reactions({});
  return reactions_in(doc, *list);
}

std::optional<Attachment> read_attachment(const crdt::Document& doc, const crdt::ObjId& msg) {
  auto att = get_map(doc, msg, "attachment");
  if (!att) return std::nullopt;
  return attachment_in(doc, *att);
}

MessageRecord read_message(const crdt::Document& doc, const crdt::ObjId& msg) {
  // Every key is read from one pass over the message map.
  const MapEntries m(doc, msg);
  MessageRecord r;
  r.id = m.str_or_empty("id");
  r.author = m.str_or_empty("author");
  r.ts = m.int_or_zero("ts");
  std::string parent = m.str_or_empty("parent");
  // An empty stored parent reads as a top-level message.
  if (!parent.empty()) r.parent = std::move(parent);
  r.edited = m.bool_or_false("edited");
  // A text field that is not a text object leaves the text empty.
  if (auto text = obj_of(m.find("text"), crdt::ObjType::Text)) r.text = doc.text(*text);
  if (auto list = obj_of(m.find("reactions"), crdt::ObjType::List)) {
    r.reactions = reactions_in(doc, *list);
  } else {
    r.reactions = group_reactions({});
  }
  if (auto list = obj_of(m.find("mentions"), crdt::ObjType::List)) {
    for_each_map(doc, *list, [&](const ObjId& e) {
      const MapEntries entry(doc, e);
      // Negative start or len values read as 0, and a missing agent flag reads as false.
      r.mentions.push_back(
          Mention{entry.str_or_empty("user"), non_negative(entry.int_or_zero("start")),
                  non_negative(entry.int_or_zero("len")), entry.bool_or_false("agent")});
    });
  }
  r.reference = str_of(m.find("reference"));
  // The agent-work reader finds nothing without a work map; skip its lookup then.
  if (obj_of(m.find("work"), crdt::ObjType::Map)) r.work = read_agent_work(doc, msg);
  if (auto list = obj_of(m.find("history"), crdt::ObjType::List)) {
    for_each_map(doc, *list, [&](const ObjId& e) {
      const MapEntries entry(doc, e);
      r.history.push_back(HistoryEntry{entry.int_or_zero("ts"), entry.str_or_empty("text")});
    });
  }
  // An unknown attachment kind reads as no attachment, as attachment_in decides.
  if (auto att = obj_of(m.find("attachment"), crdt::ObjType::Map)) {
    r.attachment = attachment_in(doc, *att);
  }
  // Read here even though write_unchecked never writes pinned; a record written by this file reads
  // as unpinned until something else sets it.
  r.pinned = m.bool_or_false("pinned");
  return r;
}

std::vector<MessageRecord> read_messages(const crdt::Document& doc, std::string_view channel) {
  std::vector<MessageRecord> out;
  if (auto list = channel_messages(doc, channel)) {
    // Non-map elements of the list are skipped, so the result can be shorter than the list.
    for_each_map(doc, *list, [&](const ObjId& m) { out.push_back(read_message(doc, m)); });
  }
  return out;
}

std::vector<MessageRecord> thread_replies(const crdt::Document& doc, std::string_view channel,
                                          std::string_view root_id) {
  std::vector<MessageRecord> out;
  auto list = channel_messages(doc, channel);
  // An empty root id returns nothing, so top-level messages, stored with an empty parent, are
  // never returned as replies.
  if (!list || root_id.empty()) return out;
  const auto parents = doc.list_field(*list, "parent");
  std::size_t i = 0;
  for (const crdt::Value& v : doc.list_values(*list)) {
    // The counter advances for every element, including non-maps, so `at` stays aligned with the
    // positions of the parent column.
    const std::size_t at = i++;
    auto m = v.as_obj(crdt::ObjType::Map);
    if (m && at < parents.size() && has_id(parents[at], root_id)) {
      out.push_back(read_message(doc, *m));
    }
  }
  return out;
}

}  // namespace chat::document
