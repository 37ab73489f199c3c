/*
 * Writes one chat action into the CRDT document. The Applier visitor routes each action variant to
 * a writer below, and both public apply overloads first drop any action whose JSON form holds a
 * key or string value that is not UTF-8. Most writers look up their target, return without writing
 * when it is absent, and compare before putting. SendMessage is gated by send_message_refusal,
 * which consults a MessageIdIndex when one is passed and scans the document otherwise. New
 * channels and categories take one past the largest order among their siblings.
 */
#include "actions/apply.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_json.h"
#include "document/access.h"
#include "document/agent_work_store.h"
#include "document/entities.h"
#include "document/messages.h"
#include "platform/zarn_ui/doc/splice.h"

namespace chat::actions {
namespace {

using crdt::Document;
using crdt::ObjId;
namespace doc_ns = chat::document;

// ---- Lookups.

using doc_ns::find_entity;

// The order value as the read model compares it: the low 32 bits, unsigned.
std::uint32_t read_order(std::int64_t order) {
  // Conversion to uint32 keeps the value modulo 2^32, so -1 reads as 4294967295 and sorts after 5,
  // and 4294967297 reads as 1.
  return static_cast<std::uint32_t>(order);
}

// Channels in read-model order: key order, then stably by order.
std::vector<doc_ns::ChannelRecord> channels_in_read_order(const Document& doc) {
  auto channels = doc_ns::read_channels(doc);
  // Stable, so channels with equal read orders keep the order read_channels gave them;
  // reorder_channel relies on this when it picks neighbours.
  std::stable_sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) {
    return read_order(a.order) < read_order(b.order);
  });
  return channels;
}

// No siblings gives 0; otherwise one past the largest, so 4 gives 5. At the int64 maximum it
// returns that same value instead of overflowing, so two entries may then share it.
std::int64_t next_order(std::optional<std::int64_t> largest) {
  if (!largest) return 0;
  if (*largest == std::numeric_limits<std::int64_t>::max()) return *largest;
  return *largest + 1;
}

// ---- Validation.

bool valid_message_id(std::string_view id) {
  // Only ASCII letters, digits, '-' and '_', from 1 to kMaxMessageIdBytes (128) bytes; every byte
  // of a multi-byte UTF-8 character fails the test.
  if (id.empty() || id.size() > kMaxMessageIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// C0 controls and DEL arrive as single bytes; C1 controls (U+0080-U+009F) as C2 80-C2 9F.
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes below 0x20 include tab, line feed and carriage return, so a name with a tab or line
    // break is refused.
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool valid_blob(std::string_view blob) {
  // Exactly 64 hex digits in either case; 63 or 65 digits, or any other character, fail.
  return blob.size() == 64 && std::all_of(blob.begin(), blob.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool valid_attachment(const Attachment& attachment) {
  // The visitor applies the name and blob rules to every alternative: a name of 1 to 255 bytes of
  // UTF-8 with no control characters, and a blob as valid_blob requires.
  const bool common = std::visit(
      [](const auto& a) {
        return !a.name.empty() && a.name.size() <= kMaxAttachmentNameBytes &&
               doc_ns::is_valid_utf8(a.name) && !has_control_character(a.name) &&
               valid_blob(a.blob);
      },
      attachment);
  if (!common) return false;
  // An image needs both dimensions from 1 to kMaxAttachmentPixels.
  if (const auto* img = std::get_if<ImageAttachment>(&attachment)) {
    return img->w >= 1 && img->w <= kMaxAttachmentPixels && img->h >= 1 &&
           img->h <= kMaxAttachmentPixels;
  }
  // A video may report zero dimensions, but needs a size from 1 byte to 32 MiB.
  if (const auto* vid = std::get_if<VideoAttachment>(&attachment)) {
    return vid->size >= 1 && vid->size <= kMaxAttachmentBytes && vid->w <= kMaxAttachmentPixels &&
           vid->h <= kMaxAttachmentPixels;
  }
  // What is left is a file, which needs only a size from 1 to 33554432 bytes.
  const auto& file = std::get<FileAttachment>(attachment);
  return file.size >= 1 && file.size <= kMaxAttachmentBytes;
}

// Every string of the action, keys and values, is UTF-8; the document refuses anything else,
// and a refused structural write would stop the program.
bool strings_valid(const Json& v) {
  // Recursive over objects and arrays; numbers, booleans and null hold no strings and pass.
  if (v.is_string()) return doc_ns::is_valid_utf8(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!doc_ns::is_valid_utf8(it.key()) || !strings_valid(it.value())) return false;
    }
  } else if (v.is_array()) {
    for (const auto& child : v) {
      if (!strings_valid(child)) return false;
    }
  }
  return true;
}

// ---- Messages.

void send_message(Document& doc, const SendMessage& a, doc_ns::MessageIdIndex* ids) {
  // A refused message writes nothing; with a null ids the uniqueness check scans the document.
  if (send_message_refusal(doc, a, ids)) return;
  doc_ns::MessageRecord record;
  record.id = a.id;
  record.author = a.author;
  record.ts = a.ts;
  // An empty parent string counts as no parent, so the message is written as top-level.
  if (a.parent && !a.parent->empty()) record.parent = a.parent;
  record.text = a.text;
  record.mentions = a.mentions;
  if (a.reference) record.reference = to_json_text(*a.reference);
  record.attachment = a.attachment;
  if (ids != nullptr) {
    (void)doc_ns::write_message(doc, a.channel, record, *ids);
  } else {
    (void)doc_ns::write_message(doc, a.channel, record);
  }
}

void edit_message(Document& doc, const EditMessage& a) {
  auto msg = doc_ns::find_message(doc, a.channel, a.id);
  if (!msg) return;
  // A message without a text field reads as empty, so its first edit records an empty previous
  // text.
  const std::string current = doc_ns::read_text(doc, *msg, "text").value_or(std::string());
  // Same text: no history entry and no edited flag, so repeating an edit adds nothing.
  if (current == a.text) return;
  // The old text goes into history with the edit's timestamp before the splice replaces it, which
  // is why current is read first.
  doc_ns::append_history(doc, doc_ns::ensure_list(doc, *msg, "history"), a.ts, current);
  ObjId text = doc_ns::ensure_text(doc, *msg, "text");
  if (!zarn_ui::doc::splice_text_diffed(doc, text, a.text)) doc_ns::stop("put text");
  doc_ns::put_bool_if_differs(doc, *msg, "edited", true);
}

void delete_message(Document& doc, const DeleteMessage& a) {
  auto list = doc_ns::channel_messages(doc, a.channel);
  if (!list) return;
  // A missing list or id writes nothing.
  if (auto i = doc_ns::message_index(doc, *list, a.id)) (void)doc.delete_at(*list, *i);
}

bool same_reaction(const Document& doc, const ObjId& entry, std::string_view emoji,
                   std::string_view user) {
  return doc_ns::read_str(doc, entry, "emoji") == emoji &&
         doc_ns::read_str(doc, entry, "user") == user;
}

void add_reaction(Document& doc, const AddReaction& a) {
  auto msg = doc_ns::find_message(doc, a.channel, a.msg);
  if (!msg) return;
  ObjId list = doc_ns::ensure_list(doc, *msg, "reactions");
  const std::size_t n = doc.length(list);
  // A linear scan; an entry with the same emoji and user already present means nothing is written,
  // so one replica never adds the same reaction twice.
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = doc_ns::map_at(doc, list, i);
    if (entry && same_reaction(doc, *entry, a.emoji, a.user)) return;
  }
  doc_ns::append_reaction(doc, list, a.emoji, a.user);
}

// Every matching entry goes: concurrent adds on two replicas leave two, and removing only one
// would leave the reaction showing.
void remove_reaction(Document& doc, const RemoveReaction& a) {
  auto msg = doc_ns::find_message(doc, a.channel, a.msg);
  if (!msg) return;
  // get_list rather than ensure_list, so removing from a message without a reactions list creates
  // nothing.
  auto list = doc_ns::get_list(doc, *msg, "reactions");
  if (!list) return;
  // Walks from the end so deleting entry i does not shift entries still to visit: with matches at
  // 1 and 3, deleting 3 first leaves 1 in place.
  for (std::size_t i = doc.length(*list); i-- > 0;) {
    auto entry = doc_ns::map_at(doc, *list, i);
    if (entry && same_reaction(doc, *entry, a.emoji, a.user)) (void)doc.delete_at(*list, i);
  }
}

void pin_message(Document& doc, const PinMessage& a) {
  auto msg = doc_ns::find_message(doc, a.channel, a.msg);
  if (!msg) return;
  // An absent pinned reads as false, so unpinning a message never pinned writes nothing.
  if (doc_ns::bool_or_false(doc, *msg, "pinned") != a.pinned) {
    doc_ns::put_bool(doc, *msg, "pinned", a.pinned);
  }
}

void set_agent_work(Document& doc, const SetAgentWork& a) {
  auto msg = doc_ns::find_message(doc, a.channel, a.msg);
  if (!msg) return;
  if (doc_ns::read_agent_work(doc, *msg) != a.work) doc_ns::write_agent_work(doc, *msg, a.work);
  // The optional text is skipped when absent or empty.
  if (!a.say || a.say->empty()) return;
  // Text already present is never replaced, so a say that arrives after the message has text is
  // dropped.
  if (!doc_ns::read_text(doc, *msg, "text").value_or(std::string()).empty()) return;
  ObjId text = doc_ns::ensure_text(doc, *msg, "text");
  if (!zarn_ui::doc::splice_text_diffed(doc, text, *a.say)) doc_ns::stop("put text");
}

// ---- Channels and categories.

void create_channel(Document& doc, const CreateChannel& a) {
  // Siblings share workspace and category; the first match seeds largest through value_or. Orders
  // 0, 3 and 1 give the new channel 4; no siblings give 0.
  std::optional<std::int64_t> largest;
  for (const auto& ch : doc_ns::read_channels(doc)) {
    if (ch.workspace == a.workspace && ch.category == a.category) {
      largest = std::max(largest.value_or(ch.order), ch.order);
    }
  }
  doc_ns::ChannelRecord ch;
  ch.id = a.id;
  ch.workspace = a.workspace;
  ch.category = a.category;
  ch.name = a.name;
  ch.kind = a.kind;
  ch.order = next_order(largest);
  doc_ns::replace_channel(doc, ch);
}

void create_category(Document& doc, const CreateCategory& a) {
  std::optional<std::int64_t> largest;
  for (const auto& cat : doc_ns::read_categories(doc)) {
    if (cat.workspace == a.workspace) largest = std::max(largest.value_or(cat.order), cat.order);
  }
  doc_ns::replace_category(doc, {a.id, a.workspace, a.name, next_order(largest), false});
}

void delete_category(Document& doc, const DeleteCategory& a) {
  // An unknown category id changes nothing, not even its channels.
  auto cat = find_entity(doc, doc_ns::kCategories, a.id);
  if (!cat) return;
  // The category's channels move to no category (the empty string) in their workspace, appended in
  // read order after the channels already there.
  if (auto channels_map = doc_ns::get_map(doc, ObjId::root(), doc_ns::kChannels)) {
    const auto channels = channels_in_read_order(doc);
    // Largest order among each workspace's channels without category, grown as channels join.
    std::map<std::string, std::int64_t, std::less<>> largest;
    for (const auto& ch : channels) {
      if (!ch.category.empty()) continue;
      auto [it, fresh] = largest.try_emplace(ch.workspace, ch.order);
      if (!fresh) it->second = std::max(it->second, ch.order);
    }
    for (const auto& ch : channels) {
      if (ch.category != a.id) continue;
      auto m = doc_ns::get_map(doc, *channels_map, ch.id);
      if (!m) continue;
      auto it = largest.find(ch.workspace);
      const std::int64_t order =
          next_order(it == largest.end() ? std::nullopt : std::optional(it->second));
      // Remembering the new order sends the next moved channel one further: with uncategorized
      // orders 0 and 2 and moved channels A then B, A gets 3 and B gets 4.
      largest[ch.workspace] = order;
      doc_ns::put_str_if_differs(doc, *m, "category", "");
      doc_ns::put_int_if_differs(doc, *m, "order", order);
    }
  }
  // The category entry is removed last, and also when there is no channels map.
  if (auto categories = doc_ns::get_map(doc, ObjId::root(), doc_ns::kCategories)) {
    (void)doc.delete_key(*categories, a.id);
  }
}

void reorder_channel(Document& doc, const ReorderChannel& a) {
  const auto all = channels_in_read_order(doc);
  auto self = std::find_if(all.begin(), all.end(), [&](const auto& ch) { return ch.id == a.id; });
  if (self == all.end()) return;
  std::vector<doc_ns::ChannelRecord> siblings;
  for (const auto& ch : all) {
    // Filtered in sequence from the read-ordered list, so siblings stay in read order.
    if (ch.workspace == self->workspace && ch.category == self->category) siblings.push_back(ch);
  }
  // Already in order: the read order sorts by the same key, stably.
  std::size_t i = 0;
  while (siblings[i].id != a.id) ++i;
  std::size_t j = 0;
  if (a.up) {
    // A channel already first cannot move up, nor a last one down; both write nothing.
    if (i == 0) return;
    j = i - 1;
  } else {
    if (i + 1 >= siblings.size()) return;
    j = i + 1;
  }
  auto channels_map = doc_ns::get_map(doc, ObjId::root(), doc_ns::kChannels);
  if (!channels_map) return;
  auto mine = doc_ns::get_map(doc, *channels_map, siblings[i].id);
  auto theirs = doc_ns::get_map(doc, *channels_map, siblings[j].id);
  if (!mine || !theirs) return;
  // The two channels swap stored orders: with X at 2 and Y at 5, moving Y up leaves Y at 2 and X
  // at 5.
  doc_ns::put_int_if_differs(doc, *mine, "order", siblings[j].order);
  doc_ns::put_int_if_differs(doc, *theirs, "order", siblings[i].order);
}

void delete_channel(Document& doc, const DeleteChannel& a) {
  // Removes the channel id from its record map and from the messages, voice and drafts maps; an
  // absent map or key is skipped, and categories and read marks are untouched.
  for (std::string_view root_key :
       {doc_ns::kChannels, doc_ns::kMessages, doc_ns::kVoice, doc_ns::kDrafts}) {
    auto parent = doc_ns::get_map(doc, ObjId::root(), root_key);
    if (parent && doc.get(*parent, a.id)) (void)doc.delete_key(*parent, a.id);
  }
}

template <typename F>
void with_entity(Document& doc, std::string_view root_key, std::string_view id, F f) {
  // f runs only when the entity exists, so a rename or flag on a missing id writes nothing.
  if (auto m = find_entity(doc, root_key, id)) f(*m);
}

// ---- Read marks and calls.

void mark_read(Document& doc, const MarkRead& a) {
  ObjId read = doc_ns::ensure_map(doc, ObjId::root(), doc_ns::kRead);
  ObjId marks = doc_ns::ensure_map(doc, read, a.user);
  // An absent mark reads as 0, so marking 0 on a channel with no mark writes nothing.
  if (doc_ns::int_or_zero(doc, marks, a.channel) != a.count) {
    doc_ns::put_int(doc, marks, a.channel, a.count);
  }
}

void leave_call(Document& doc, const LeaveCall& a) {
  auto voice = doc_ns::get_map(doc, ObjId::root(), doc_ns::kVoice);
  if (!voice) return;
  auto call = doc_ns::get_map(doc, *voice, a.channel);
  // Removes only this user's entry; a missing voice map, call or member writes nothing.
  if (call && doc.get(*call, a.user)) (void)doc.delete_key(*call, a.user);
}

// The member's own client is the authority on its state, so the flags are put even when equal:
// that re-asserts them over a concurrent write from another replica.
void set_call_state(Document& doc, const SetCallState& a) {
  ObjId m = doc_ns::ensure_call_member(doc, a.channel, a.user);
  doc_ns::put_bool(doc, m, "talking", a.talking);
  doc_ns::put_bool(doc, m, "muted", a.muted);
  doc_ns::put_bool(doc, m, "deafened", a.deafened);
  doc_ns::put_bool(doc, m, "audio_only", a.audio_only);
}

// One overload per ChatAction alternative; std::visit does not compile if an alternative lacks
// one.
struct Applier {
  Document& doc;
  doc_ns::MessageIdIndex* ids = nullptr;

  void operator()(const SendMessage& a) { send_message(doc, a, ids); }
  void operator()(const EditMessage& a) { edit_message(doc, a); }
  void operator()(const DeleteMessage& a) { delete_message(doc, a); }
  void operator()(const AddReaction& a) { add_reaction(doc, a); }
  void operator()(const RemoveReaction& a) { remove_reaction(doc, a); }
  void operator()(const PinMessage& a) { pin_message(doc, a); }
  void operator()(const CreateChannel& a) { create_channel(doc, a); }
  void operator()(const CreateCategory& a) { create_category(doc, a); }
  void operator()(const RenameCategory& a) {
    with_entity(doc, doc_ns::kCategories, a.id,
                [&](const ObjId& m) { doc_ns::put_str_if_differs(doc, m, "name", a.name); });
  }
  void operator()(const DeleteCategory& a) { delete_category(doc, a); }
  void operator()(const SetCategoryCollapsed& a) {
    with_entity(doc, doc_ns::kCategories, a.id, [&](const ObjId& m) {
      doc_ns::put_bool_if_differs(doc, m, "collapsed", a.collapsed);
    });
  }
  void operator()(const ReorderChannel& a) { reorder_channel(doc, a); }
  void operator()(const RenameChannel& a) {
    with_entity(doc, doc_ns::kChannels, a.id,
                [&](const ObjId& m) { doc_ns::put_str_if_differs(doc, m, "name", a.name); });
  }
  void operator()(const DeleteChannel& a) { delete_channel(doc, a); }
  void operator()(const ArchiveChannel& a) {
    with_entity(doc, doc_ns::kChannels, a.id, [&](const ObjId& m) {
      if (doc_ns::bool_or_false(doc, m, "archived") != a.archived) {
        doc_ns::put_bool(doc, m, "archived", a.archived);
      }
    });
  }
  void operator()(const MarkRead& a) { mark_read(doc, a); }
  void operator()(const SetAgentWork& a) { set_agent_work(doc, a); }
  void operator()(const JoinCall& a) { doc_ns::join_call(doc, a.channel, a.user); }
  void operator()(const LeaveCall& a) { leave_call(doc, a); }
  void operator()(const SetCallState& a) { set_call_state(doc, a); }
  void operator()(const SetScreenShare& a) {
    const ObjId m = doc_ns::ensure_call_member(doc, a.channel, a.user);
    // Unlike SetCallState, sharing is compared first and written only on change.
    if (doc_ns::bool_or_false(doc, m, "sharing") != a.sharing) {
      doc_ns::put_bool(doc, m, "sharing", a.sharing);
    }
  }
  void operator()(const SetCallTicket& a) {
    const ObjId m = doc_ns::ensure_call_member(doc, a.channel, a.user);
    if (doc_ns::str_or_empty(doc, m, "ticket") != a.ticket)
      doc_ns::put_str(doc, m, "ticket", a.ticket);
  }
};

}  // namespace

bool send_message_acceptable(const crdt::Document& doc, const SendMessage& a) {
  return !send_message_refusal(doc, a).has_value();
}

std::optional<std::string> send_message_refusal(const crdt::Document& doc, const SendMessage& a,
                                                document::MessageIdIndex* ids) {
  // Checks run in this order and the first failure is reported, so a 200-byte id on a missing
  // channel is refused for the channel.
  if (!strings_valid(to_json_value(ChatAction{a}))) return "a text of the message is not UTF-8";
  if (!find_entity(doc, doc_ns::kChannels, a.channel)) return "there is no channel " + a.channel;
  if (!valid_message_id(a.id)) {
    return "a message id is 1 to 128 ASCII letters, digits, \"-\" or \"_\"";
  }
  // Uniqueness is over the whole document, not one channel.
  if (ids != nullptr ? ids->contains(doc, a.id) : doc_ns::message_id_exists(doc, a.id)) {
    return "a message with the id " + a.id + " exists";
  }
  // Counted in bytes: 65537 bytes are refused however few characters they encode.
  if (a.text.size() > kMaxMessageTextBytes) {
    return "the text is " + std::to_string(a.text.size()) + " bytes; a message holds at most " +
           std::to_string(kMaxMessageTextBytes);
  }
  if (a.attachment && !valid_attachment(*a.attachment)) {
    return "the attachment's name, content id, size or dimensions are out of bounds";
  }
  if (a.parent && !a.parent->empty()) {
    // Threads are one level deep; a root that is nowhere to be found does not block the reply.
    if (auto root = doc_ns::find_message(doc, a.channel, *a.parent)) {
      if (!doc_ns::str_or_empty(doc, *root, "parent").empty()) {
        return "the message " + *a.parent + " is itself a reply; threads are one level deep";
      }
    }
  }
  return std::nullopt;
}

void apply(crdt::Document& doc, const ChatAction& action) {
  // This check covers every action kind; SendMessage repeats it inside its refusal check.
  if (!strings_valid(to_json_value(action))) return;
  std::visit(Applier{doc}, action);
}

void apply(crdt::Document& doc, const ChatAction& action, document::MessageIdIndex& ids) {
  if (!strings_valid(to_json_value(action))) return;
  std::visit(Applier{doc, &ids}, action);
}

}  // namespace chat::actions
