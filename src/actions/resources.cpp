/*
 * Builds the tree of addressable resources (workspaces, channels, categories, calls, messages,
 * attachments, reactions and people) that the action layer lists, each with an "open" view
 * operation plus the chat actions that apply to it. resource_tree walks the whole read model,
 * putting the selected workspace first and People last; find_resource parses one "kind:id" address
 * and builds just that node; resolve_search_hit rebuilds a one-action resource only when a search
 * hit names its "open" action. A per-call Index maps ids to read-model entries, and Builder pairs
 * it with the ResourceContext, so neither may outlive the model it was built from. Parameterized
 * actions capture copies of ids and payload sources, so ids and timestamps are minted when the
 * action is invoked, not when the tree is built.
 */
#include "actions/resources.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "actions/action_json.h"
#include "compose/mentions.h"
#include "compose/unicode_text.h"
#include "document/entities.h"
#include "document/ids.h"
#include "document/messages.h"
#include "platform/zarn_actions/action_address.h"

namespace chat::actions {
namespace {

using zarn_actions::ActionArgs;
using zarn_actions::ActionSpec;
using zarn_actions::EncodedAction;
using zarn_actions::OperationType;
using zarn_actions::Resource;
using zarn_actions::TextParameter;

// Voice channels get the speaker prefix and text channels get "#"; see prefix_of and
// channel_label.
constexpr std::string_view kTextPrefix = "#";
constexpr std::string_view kVoicePrefix = "\U0001F50A";
// Message labels keep at most this many UTF-8 scalars of the summary; see cut_scalars.
constexpr std::size_t kSummaryScalars = 72;

// Each kind is also the prefix of its resource addresses, written as "kind:id" by address().
constexpr std::string_view kWorkspaceKind = "chat.workspace";
constexpr std::string_view kChannelKind = "chat.channel";
constexpr std::string_view kCategoryKind = "chat.category";
constexpr std::string_view kPersonKind = "chat.person";
constexpr std::string_view kCallKind = "chat.call";
constexpr std::string_view kMessageKind = "chat.message";
constexpr std::string_view kAttachmentKind = "chat.attachment";
constexpr std::string_view kReactionKind = "chat.reaction";

// Ids are appended as they are and may contain ':' themselves, which is why find_resource tries
// every split for reactions.
std::string address(std::string_view kind, std::string_view id) {
  std::string out(kind);
  out += ':';
  out += id;
  return out;
}

Resource make(std::string_view kind, std::string address, std::string label) {
  Resource r;
  r.address = std::move(address);
  r.kind = std::string(kind);
  r.label = std::move(label);
  return r;
}

// Used only by chat_spec; resources built any other way are caught later by
// mark_deletes_destructive through the "delete" action id.
bool is_delete_variant(const ChatAction& action) {
  return std::holds_alternative<DeleteMessage>(action) ||
         std::holds_alternative<DeleteCategory>(action) ||
         std::holds_alternative<DeleteChannel>(action);
}

// The action is encoded at build time, so any ids or timestamps it carries are fixed when the tree
// is built.
ActionSpec chat_spec(std::string id, std::string label, const ChatAction& action) {
  ActionSpec spec =
      ActionSpec::with_encoded(std::move(id), std::move(label), encode_chat_action(action));
  if (is_delete_variant(action)) spec.mark_destructive();
  return spec;
}

ActionSpec view_spec(std::string id, std::string label, const ChatOperation& op) {
  return ActionSpec::operation(std::move(id), std::move(label), encode_chat_operation(op),
                               OperationType::View);
}

// build runs only when the action is invoked, with the user's text, so the ids and times it mints
// belong to that invocation.
ActionSpec param_spec(std::string id, std::string label, TextParameter param,
                      std::function<ChatAction(const std::string& value)> build) {
  return ActionSpec::with_encoder(
      std::move(id), std::move(label), std::move(param),
      [build = std::move(build)](const ActionArgs& args) -> zarn::Result<EncodedAction> {
        return encode_chat_action(build(args.text()));
      });
}

// Steps over one lead byte and then any continuation bytes (10xxxxxx) per scalar, so no multi-byte
// character is split. Example: "héllo" with max 2 steps over 'h' (i=1), then 'é' (i=3), and
// returns "hé". The input is not validated as UTF-8.
std::string cut_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_scalars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string_view prefix_of(const document::Channel& channel) {
  return channel.voice ? kVoicePrefix : kTextPrefix;
}

// Each attachment alternative has a name member; the pointer refers into m and stays valid only as
// long as m does.
const std::string* attachment_name(const document::MessageRecord& m) {
  if (!m.attachment) return nullptr;
  return std::visit([](const auto& a) { return &a.name; }, *m.attachment);
}

// Lookups over the read model, made once per call.
class Index {
 public:
  // emplace keeps the first entry when ids repeat; the stored pointers refer into the model's
  // vectors, so the model must stay unchanged while the Index is used.
  explicit Index(const document::ReadModel& model) : model_(model) {
    for (const auto& w : model.workspaces) workspaces_.emplace(w.id, &w);
    for (const auto& c : model.channels) channels_.emplace(c.id, &c);
    for (const auto& c : model.categories) categories_.emplace(c.id, &c);
    for (const auto& u : model.users) users_.emplace(u.id, &u);
  }
  const document::Workspace* workspace(std::string_view id) const { return find(workspaces_, id); }
  const document::Channel* channel(std::string_view id) const { return find(channels_, id); }
  const document::Category* category(std::string_view id) const { return find(categories_, id); }
  const document::Person* user(std::string_view id) const { return find(users_, id); }
  const document::ReadModel& model() const { return model_; }

 private:
  // The maps are keyed by std::string, so each lookup builds a temporary string; a miss yields
  // nullptr.
  template <typename M>
  static auto find(const M& map, std::string_view id) -> typename M::mapped_type {
    auto it = map.find(std::string(id));
    return it == map.end() ? nullptr : it->second;
  }
  const document::ReadModel& model_;
  std::unordered_map<std::string, const document::Workspace*> workspaces_;
  std::unordered_map<std::string, const document::Channel*> channels_;
  std::unordered_map<std::string, const document::Category*> categories_;
  std::unordered_map<std::string, const document::Person*> users_;
};

// channel points into the read model, while message is held by value, because it may come from a
// document read.
struct Located {
  const document::Channel* channel = nullptr;
  document::MessageRecord message;
};

// A message by id in any listed channel: the model's copies first, then the document.
std::optional<Located> locate_message(const crdt::Document& doc, const Index& index,
                                      std::string_view id) {
  // Searches the model's page of messages first, then all_messages. A copy whose channel is not in
  // the model is skipped, and the search goes on instead of failing.
  for (const auto* list : {&index.model().messages, &index.model().all_messages}) {
    for (const auto& m : *list) {
      if (m.id != id) continue;
      if (const auto* ch = index.channel(m.channel)) return Located{ch, m};
    }
  }
  // Only channels known to the model are searched in the document; the first channel that holds
  // the id wins.
  for (const auto& ch : index.model().channels) {
    if (auto obj = document::find_message(doc, ch.id, id)) {
      return Located{&ch, document::read_message(doc, *obj)};
    }
  }
  return std::nullopt;
}

// Top-level messages of a channel: what a read mark counts.
std::int64_t top_level_count(const crdt::Document& doc, std::string_view channel) {
  // Any missing or wrongly typed step on the path root → messages map → channel list yields 0
  // instead of an error.
  const auto messages = doc.get(crdt::ObjId::root(), document::kMessages);
  if (!messages) return 0;
  const auto map = messages->as_obj(crdt::ObjType::Map);
  if (!map) return 0;
  const auto list = doc.get(*map, channel);
  if (!list) return 0;
  const auto list_id = list->as_obj(crdt::ObjType::List);
  if (!list_id) return 0;
  std::int64_t n = 0;
  doc.visit_list_maps(*list_id, [&](const crdt::MapView& m) {
    const std::string* parent = m.str("parent");
    // Replies carry a non-empty "parent"; entries with no parent or an empty parent count as top
    // level.
    if (parent == nullptr || parent->empty()) ++n;
  });
  return n;
}

class Builder {
 public:
  // The builder keeps a reference to ctx, so ctx must outlive it and every resource method call.
  explicit Builder(const ResourceContext& ctx) : ctx_(ctx), index_(ctx.model) {}

  Resource person(const document::Person& p) const {
    return make(kPersonKind, address(kPersonKind, p.id), p.name)
        .with_action(view_spec("open", "Open person", OpenPerson{p.id}));
  }

  // The People node uses kPeopleAddress as both its kind and its address, with no id part.
  Resource people(bool with_children) const {
    Resource r = make(kPeopleAddress, std::string(kPeopleAddress), "People");
    if (with_children) {
      for (const auto& u : ctx_.model.users) r.children.push_back(person(u));
    }
    return r;
  }

  Resource workspace(const document::Workspace& w, bool with_children) const {
    // A name that is blank after trimming shows as "Workspace".
    const std::string trimmed = trim_space(w.name);
    Resource r =
        make(kWorkspaceKind, address(kWorkspaceKind, w.id), trimmed.empty() ? "Workspace" : trimmed)
            .with_action(view_spec("open", "Open workspace", OpenWorkspace{w.id}));
    const PayloadSources& src = ctx_.sources;
    // id and src are captured by copy below, so the encoders still work after the builder and its
    // context are gone.
    const std::string id = w.id;
    r.actions.push_back(param_spec("new-channel", "New channel", {"Name", "channel name\u2026"},
                                   [id, src](const std::string& value) -> ChatAction {
                                     const std::string name = trim_space(value);
                                     // The empty second field is passed as is. A blank name falls
                                     // back to "new-channel", and the channel id is minted with
                                     // the "c_" prefix at invocation.
                                     return CreateChannel{id, "", src.mint_id("c_"),
                                                          name.empty() ? "new-channel" : name,
                                                          ChannelKind::Text};
                                   }));
    r.actions.push_back(param_spec(
        "new-category", "New category", {"Name", "category name\u2026"},
        [id, src](const std::string& value) -> ChatAction {
          const std::string name = trim_space(value);
          return CreateCategory{id, src.mint_id("cat_"), name.empty() ? "New Category" : name};
        }));
    // Without children the workspace carries only its open and create actions; find_resource and
    // resource_tree both ask for children.
    if (!with_children) return r;
    // Every channel of the workspace is listed directly under it, sorted by order, followed by its
    // categories, also sorted by order.
    for (const document::Channel* c : sorted_by_order(channels_of(w.id))) {
      r.children.push_back(channel(*c, true));
    }
    for (const document::Category* c : sorted_by_order(categories_of(w.id))) {
      r.children.push_back(category(*c));
    }
    return r;
  }

  Resource channel(const document::Channel& c, bool with_children) const {
    Resource r =
        make(kChannelKind, address(kChannelKind, c.id), channel_label(c))
            .with_action(view_spec("open", "Open conversation", OpenChannel{c.workspace, c.id}));
    const PayloadSources& src = ctx_.sources;
    const std::string channel_id = c.id;
    const std::string local = ctx_.local_user;
    // Mention candidates are a snapshot of the model's users at build time, taken into the post
    // encoder by move.
    std::vector<compose::MentionCandidate> candidates;
    for (const auto& u : ctx_.model.users) candidates.push_back({u.id, u.name, u.agent});
    r.actions.push_back(param_spec(
        "post", "Post message", {"Message", "type a message\u2026"},
        [channel_id, local, src, candidates = std::move(candidates)](const std::string& value) {
          SendMessage m;
          m.channel = channel_id;
          m.id = src.mint_id("m_");
          m.author = local;
          m.ts = src.now();
          m.text = value;
          // Mentions are found in the raw text, while the text itself is posted untrimmed.
          m.mentions = compose::scan_mentions(value, candidates);
          return ChatAction{std::move(m)};
        }));
    // Attach encodes an operation, not a chat action, forced to the Effect type; the path is
    // trimmed when the action is invoked.
    ActionSpec attach = ActionSpec::with_encoder(
        "attach", "Attach file", {"File path", "/var/workspace/report.pdf"},
        [channel_id](const ActionArgs& args) -> zarn::Result<EncodedAction> {
          return zarn_actions::resource::enforce_operation_type(
              encode_chat_operation(ImportAttachment{channel_id, trim_space(args.text())}),
              OperationType::Effect);
        });
    // The spec's own operation_type is set as well as the encoded payload's.
    attach.operation_type = OperationType::Effect;
    r.actions.push_back(std::move(attach));
    r.actions.push_back(param_spec("rename", "Rename channel", {"Name", "channel name\u2026"},
                                   [channel_id](const std::string& value) -> ChatAction {
                                     return RenameChannel{channel_id, trim_space(value)};
                                   }));
    // Only the toggle that applies to the current state is offered: archived channels get
    // unarchive, others get archive.
    r.actions.push_back(
        c.archived ? chat_spec("unarchive", "Unarchive channel", ArchiveChannel{c.id, false})
                   : chat_spec("archive", "Archive channel", ArchiveChannel{c.id, true}));
    // The read count is taken from the document when the resource is built, not when mark-read
    // runs.
    r.actions.push_back(chat_spec("mark-read", "Mark as read",
                                  MarkRead{c.id, local, top_level_count(ctx_.doc, c.id)}));
    r.actions.push_back(chat_spec("delete", "Delete channel", DeleteChannel{c.id}));
    // Only voice channels get a call child, and only when children are asked for.
    if (with_children && c.voice) r.children.push_back(call(c));
    return r;
  }

  Resource category(const document::Category& c) const {
    const std::string id = c.id;
    Resource r =
        make(kCategoryKind, address(kCategoryKind, c.id), c.name)
            .with_action(view_spec("open", "Open category", OpenCategory{c.workspace, c.id}));
    r.actions.push_back(param_spec("rename", "Rename category", {"Name", "category name\u2026"},
                                   [id](const std::string& value) -> ChatAction {
                                     return RenameCategory{id, trim_space(value)};
                                   }));
    r.actions.push_back(
        c.collapsed ? chat_spec("expand", "Expand category", SetCategoryCollapsed{c.id, false})
                    : chat_spec("collapse", "Collapse category", SetCategoryCollapsed{c.id, true}));
    r.actions.push_back(chat_spec("delete", "Delete category", DeleteCategory{c.id}));
    return r;
  }

  Resource call(const document::Channel& c) const {
    Resource r = make(kCallKind, address(kCallKind, c.id), "Call: " + channel_label(c))
                     .with_action(view_spec("open", "Open call conversation",
                                            OpenChannel{c.workspace, c.id}));
    const std::string& me = ctx_.local_user;
    std::optional<document::CallMemberRecord> member;
    // If the document lists the local user more than once, the last record wins.
    for (auto& m : document::read_call_members(ctx_.doc, c.id)) {
      if (m.user == me) member = std::move(m);
    }
    // When the local user is not in the call, join is the only action beyond open.
    if (!member) {
      r.actions.push_back(chat_spec("join", "Join call", JoinCall{c.id, me}));
      return r;
    }
    bool muted = member->muted;
    bool deafened = member->deafened;
    bool audio_only = member->audio_only;
    // The live local call state for this same channel overrides the document's record, which may
    // lag behind it.
    if (ctx_.local_call && ctx_.local_call->channel == c.id) {
      muted = ctx_.local_call->muted;
      deafened = ctx_.local_call->deafened;
      audio_only = ctx_.local_call->audio_only;
    }
    // Each toggle flips one flag and passes the other two unchanged; for example, when muted,
    // unmute sends state(false, deafened, audio_only).
    const auto state = [&](bool m, bool d, bool a) -> ChatAction {
      return SetCallState{c.id, me, !m, m, d, a};
    };
    r.actions.push_back(chat_spec("leave", "Leave call", LeaveCall{c.id, me}));
    r.actions.push_back(muted ? chat_spec("unmute", "Unmute", state(false, deafened, audio_only))
                              : chat_spec("mute", "Mute", state(true, deafened, audio_only)));
    r.actions.push_back(deafened
                            ? chat_spec("undeafen", "Undeafen", state(muted, false, audio_only))
                            : chat_spec("deafen", "Deafen", state(muted, true, audio_only)));
    r.actions.push_back(
        audio_only ? chat_spec("enable-camera", "Enable camera", state(muted, deafened, false))
                   : chat_spec("audio-only", "Audio only", state(muted, deafened, true)));
    return r;
  }

  Resource message(const Located& at) const {
    const document::MessageRecord& m = at.message;
    const document::Channel& ch = *at.channel;
    const document::Person* author = index_.user(m.author);
    // The summary falls back to the attachment name, and then to "Attachment" when there is no
    // text at all.
    std::string summary = m.text;
    if (summary.empty()) {
      const std::string* name = attachment_name(m);
      summary = name != nullptr ? *name : "Attachment";
    }
    // An author missing from the model shows by raw id; for example "u_9: hello".
    Resource r =
        make(kMessageKind, address(kMessageKind, m.id),
             (author ? author->name : m.author) + ": " + cut_scalars(summary, kSummaryScalars))
            .with_action(view_spec("open", "Reveal message", reveal(at)));
    const PayloadSources& src = ctx_.sources;
    const std::string channel_id = ch.id;
    const std::string id = m.id;
    const std::string me = ctx_.local_user;
    r.actions.push_back(param_spec("edit", "Edit message", {"Message", "new text\u2026"},
                                   [channel_id, id, src](const std::string& value) -> ChatAction {
                                     return EditMessage{channel_id, id, value, src.now()};
                                   }));
    r.actions.push_back(param_spec("react", "Add reaction", {"Emoji", "\U0001F44D"},
                                   [channel_id, id, me](const std::string& value) -> ChatAction {
                                     return AddReaction{channel_id, id, trim_space(value), me};
                                   }));
    r.actions.push_back(m.pinned
                            ? chat_spec("unpin", "Unpin message", PinMessage{ch.id, m.id, false})
                            : chat_spec("pin", "Pin message", PinMessage{ch.id, m.id, true}));
    r.actions.push_back(chat_spec("delete", "Delete message", DeleteMessage{ch.id, m.id}));
    // Children are the attachment, if any, then one node per reaction group in the record's order.
    if (auto att = attachment(at)) r.children.push_back(std::move(*att));
    for (const auto& group : m.reactions) r.children.push_back(reaction(at, group));
    return r;
  }

  std::optional<Resource> attachment(const Located& at) const {
    const std::string* name = attachment_name(at.message);
    if (name == nullptr) return std::nullopt;
    return make(kAttachmentKind, address(kAttachmentKind, at.message.id), *name)
        .with_action(view_spec("open-message", "Reveal shared message", reveal(at)));
  }

  Resource reaction(const Located& at, const document::ReactionGroup& group) const {
    const document::MessageRecord& m = at.message;
    // The address puts the emoji after the message id, as in "chat.reaction:m_1:👍", which
    // find_resource splits back apart.
    Resource r = make(kReactionKind, address(kReactionKind, m.id + ":" + group.emoji),
                      group.emoji + " \u00B7 " + std::to_string(group.users.size()))
                     .with_action(view_spec("open-message", "Reveal message", reveal(at)));
    const std::string& me = ctx_.local_user;
    // The action offered depends on whether the local user is in the group: remove if present, add
    // otherwise.
    const bool mine = std::find(group.users.begin(), group.users.end(), me) != group.users.end();
    r.actions.push_back(mine ? chat_spec("remove", "Remove my reaction",
                                         RemoveReaction{at.channel->id, m.id, group.emoji, me})
                             : chat_spec("add", "Add my reaction",
                                         AddReaction{at.channel->id, m.id, group.emoji, me}));
    return r;
  }

  const Index& index() const { return index_; }

 private:
  // The message's parent is passed along with workspace, channel and id.
  static RevealMessage reveal(const Located& at) {
    return RevealMessage{at.channel->workspace, at.channel->id, at.message.id, at.message.parent};
  }

  std::vector<const document::Channel*> channels_of(std::string_view workspace) const {
    std::vector<const document::Channel*> out;
    for (const auto& c : ctx_.model.channels) {
      if (c.workspace == workspace) out.push_back(&c);
    }
    return out;
  }
  std::vector<const document::Category*> categories_of(std::string_view workspace) const {
    std::vector<const document::Category*> out;
    for (const auto& c : ctx_.model.categories) {
      if (c.workspace == workspace) out.push_back(&c);
    }
    return out;
  }
  // stable_sort keeps model order for items whose order values are equal.
  template <typename T>
  static std::vector<const T*> sorted_by_order(std::vector<const T*> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T* a, const T* b) { return a->order < b->order; });
    return items;
  }

  const ResourceContext& ctx_;
  Index index_;
};

// Applies the "delete"-id destructive mark across the finished workspace or People tree.
Resource finish(Resource r) {
  mark_deletes_destructive(r);
  return r;
}

}  // namespace

PayloadSources PayloadSources::system() {
  PayloadSources s;
  s.mint_id = [](std::string_view prefix) { return document::mint_id(prefix); };
  // Whole seconds since the epoch; a clock before the epoch is clamped to 0.
  s.now = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? std::int64_t{0} : static_cast<std::int64_t>(secs);
  };
  return s;
}

// Trims Unicode white space by scalar from both ends, skipping continuation bytes after each lead
// byte. It stops at the first character that is not white space or cannot be decoded, so it never
// cuts inside a character.
std::string trim_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    auto c = compose::char_at(text, begin);
    if (!c || !compose::is_white_space(*c)) break;
    ++begin;
    while (begin < end && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) ++begin;
  }
  while (end > begin) {
    auto c = compose::char_before(text, end);
    if (!c || !compose::is_white_space(*c)) break;
    --end;
    while (end > begin && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return std::string(text.substr(begin, end - begin));
}

// Example: a voice channel named "  lounge " becomes "🔊 lounge"; a blank name becomes "# channel"
// for a text channel.
std::string channel_label(const document::Channel& channel) {
  const std::string name = trim_space(channel.name);
  std::string out(prefix_of(channel));
  out += ' ';
  out += name.empty() ? "channel" : name;
  return out;
}

// Marks by action id, so any action named "delete" on any node that for_each visits is flagged,
// not only those built through chat_spec.
void mark_deletes_destructive(Resource& resource) {
  resource.for_each([](Resource& r) {
    for (auto& a : r.actions) {
      if (a.id == "delete") a.mark_destructive();
    }
  });
}

// stable_partition moves the selected workspace to the front and keeps the rest in model order. If
// no id matches, the order is unchanged, and People always comes last.
std::vector<Resource> resource_tree(const ResourceContext& ctx) {
  const Builder b(ctx);
  std::vector<const document::Workspace*> order;
  for (const auto& w : ctx.model.workspaces) order.push_back(&w);
  std::stable_partition(order.begin(), order.end(), [&](const document::Workspace* w) {
    return w->id == ctx.selected_workspace;
  });
  std::vector<Resource> out;
  for (const auto* w : order) out.push_back(finish(b.workspace(*w, true)));
  out.push_back(finish(b.people(true)));
  return out;
}

std::optional<Resource> find_resource(const ResourceContext& ctx, std::string_view addr) {
  // The People address has no colon and is answered before parsing, without its person children.
  if (addr == kPeopleAddress) return Builder(ctx).people(false);
  const auto colon = addr.find(':');
  // Only the first colon splits kind from id, so the id may contain further colons; an unknown
  // kind falls through and yields nullopt.
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = addr.substr(0, colon);
  const std::string_view id = addr.substr(colon + 1);
  const Builder b(ctx);
  const Index& index = b.index();
  std::optional<Resource> found;
  if (kind == kPersonKind) {
    if (const auto* p = index.user(id)) found = b.person(*p);
  } else if (kind == kWorkspaceKind) {
    // Single lookups build workspaces and channels with children, the same as resource_tree does.
    if (const auto* w = index.workspace(id)) found = b.workspace(*w, true);
  } else if (kind == kChannelKind) {
    if (const auto* c = index.channel(id)) found = b.channel(*c, true);
  } else if (kind == kCategoryKind) {
    if (const auto* c = index.category(id)) found = b.category(*c);
  } else if (kind == kCallKind) {
    const auto* c = index.channel(id);
    // A call address resolves only for a voice channel; a text channel id gives nothing.
    if (c != nullptr && c->voice) found = b.call(*c);
  } else if (kind == kMessageKind) {
    if (auto at = locate_message(ctx.doc, index, id)) found = b.message(*at);
  } else if (kind == kAttachmentKind) {
    if (auto at = locate_message(ctx.doc, index, id)) found = b.attachment(*at);
  } else if (kind == kReactionKind) {
    // Ids and emoji are opaque, so try every ":" as the split.
    for (auto pos = id.find(':'); pos != std::string_view::npos && !found;
         pos = id.find(':', pos + 1)) {
      auto at = locate_message(ctx.doc, index, id.substr(0, pos));
      if (!at) continue;
      const std::string_view emoji = id.substr(pos + 1);
      for (const auto& g : at->message.reactions) {
        if (g.emoji == emoji) found = b.reaction(*at, g);
      }
    }
  }
  // Single lookups bypass finish(), so the destructive mark is applied here.
  if (found) mark_deletes_destructive(*found);
  return found;
}

std::optional<Resource> resolve_search_hit(const crdt::Document& doc,
                                           const document::ReadModel& model,
                                           std::string_view action_address) {
  // An address that cannot be decoded yields nullopt.
  const auto hit = zarn_actions::ActionAddress::decode(action_address);
  if (!hit) return std::nullopt;
  const Index index(model);
  const auto open = [&](std::string_view kind, std::string_view id, std::string label,
                        std::string action_label,
                        const ChatOperation& op) -> std::optional<Resource> {
    const std::string addr = address(kind, id);
    // Only hits naming this resource's "open" action are rebuilt; a hit on any other action id
    // yields nullopt.
    if (zarn_actions::ActionAddress{addr, "open"}.encode() != action_address) return std::nullopt;
    return make(kind, addr, std::move(label))
        .with_action(view_spec("open", std::move(action_label), op));
  };
  // Requires the kind followed by ':'; the id after it may be empty, and then the index lookup
  // decides.
  const auto rest = [&](std::string_view kind) -> std::optional<std::string_view> {
    const std::string_view r = hit->resource;
    if (r.size() <= kind.size() || r.substr(0, kind.size()) != kind || r[kind.size()] != ':')
      return std::nullopt;
    return r.substr(kind.size() + 1);
  };
  if (auto id = rest(kWorkspaceKind)) {
    const auto* w = index.workspace(*id);
    if (!w) return std::nullopt;
    return open(kWorkspaceKind, *id, w->name, "Open workspace", OpenWorkspace{w->id});
  }
  if (auto id = rest(kChannelKind)) {
    const auto* c = index.channel(*id);
    if (!c) return std::nullopt;
    // This label is built from the prefix and the untrimmed name rather than through
    // channel_label.
    return open(kChannelKind, *id, std::string(prefix_of(*c)) + " " + c->name, "Open conversation",
                OpenChannel{c->workspace, c->id});
  }
  if (auto id = rest(kCategoryKind)) {
    const auto* c = index.category(*id);
    if (!c) return std::nullopt;
    return open(kCategoryKind, *id, c->name, "Open category", OpenCategory{c->workspace, c->id});
  }
  if (auto id = rest(kPersonKind)) {
    const auto* p = index.user(*id);
    if (!p) return std::nullopt;
    return open(kPersonKind, *id, p->name, "Open person", OpenPerson{p->id});
  }
  if (auto id = rest(kMessageKind)) {
    auto at = locate_message(doc, index, *id);
    // A message whose channel's workspace is not in the model is not offered.
    if (!at || index.workspace(at->channel->workspace) == nullptr) return std::nullopt;
    // The label is the raw message text, without the author prefix or the cut applied in
    // Builder::message.
    return open(
        kMessageKind, *id, at->message.text, "Reveal message",
        RevealMessage{at->channel->workspace, at->channel->id, at->message.id, at->message.parent});
  }
  return std::nullopt;
}

}  // namespace chat::actions
