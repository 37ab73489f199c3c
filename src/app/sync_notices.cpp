/*
 * Picks out, after a document change, the newly added messages by others that mention the local
 * user or reply in a thread that user wrote in. reset() records each channel's list length as
 * already seen. look() compares each length with the stored count and reads the grown tail plus
 * some earlier positions. A bounded set of recent ids keeps a message that merged in out of order
 * from being reported twice.
 */
#include "app/sync_notices.h"

#include <algorithm>

#include "document/access.h"
#include "document/entities.h"
#include "document/messages.h"

namespace chat::app {

namespace {

// How far back from the end of a grown list to look: messages merged from another device may
// land a little before the ones written here meanwhile.
constexpr std::size_t kSlack = 16;
// Upper bound on remembered ids; once a look has added past it, the oldest are erased in insertion
// order until the set is back at this size.
constexpr std::size_t kRecentIds = 4096;

// True when `me` wrote the thread's root or any of its replies; a root that cannot be found still
// lets the replies decide.
bool wrote_in_thread(const crdt::Document& doc, const std::string& channel, const std::string& root,
                     const std::string& me) {
  if (auto msg = document::find_message(doc, channel, root)) {
    if (document::read_message(doc, *msg).author == me) return true;
  }
  const auto replies = document::thread_replies(doc, channel, root);
  return std::any_of(replies.begin(), replies.end(), [&](const auto& r) { return r.author == me; });
}

}  // namespace

void MessageWatcher::reset(const crdt::Document& doc) {
  // Remembered ids are cleared too, so right after a reset only the counts decide what is new.
  counts_.clear();
  recent_order_.clear();
  recent_.clear();
  const auto root = document::get_map(doc, crdt::ObjId::root(), document::kMessages);
  if (!root) return;
  for (const auto& channel : doc.keys(*root))
    if (auto list = document::channel_messages(doc, channel)) counts_[channel] = doc.length(*list);
}

std::vector<MessageNotice> MessageWatcher::look(const crdt::Document& doc, const std::string& me) {
  std::vector<MessageNotice> out;
  const auto root = document::get_map(doc, crdt::ObjId::root(), document::kMessages);
  if (!root) return out;
  for (const auto& channel : doc.keys(*root)) {
    auto list = document::channel_messages(doc, channel);
    if (!list) continue;
    const std::size_t now = doc.length(*list);
    // A channel absent at reset starts from zero, so on its first look every message in it counts
    // as grown.
    std::size_t& before = counts_[channel];
    // An unchanged or shorter list only moves the stored count down; nothing is reported from it.
    if (now <= before) {
      before = now;
      continue;
    }
    const std::size_t grown = now - before;
    // E.g. before 100 and now 103: grown is 3 and reading starts at 84, so positions 84 to 99 are
    // only remembered. With before 10 and now 13, the start clamps to 0.
    const std::size_t from = now > grown + kSlack ? now - grown - kSlack : 0;
    before = now;
    for (std::size_t i = from; i < now; ++i) {
      auto value = doc.get(*list, i);
      if (!value) continue;
      auto msg_obj = value->as_obj(crdt::ObjType::Map);
      if (!msg_obj) continue;
      // The id alone tells a message already seen; the slack behind the new ones mostly is.
      auto id = document::read_str(doc, *msg_obj, "id");
      if (!id || id->empty()) continue;
      auto [at, fresh] = recent_.insert(*id);
      if (!fresh) continue;
      recent_order_.push_back(at);
      if (i < now - grown) continue;  // read only to remember it
      const document::MessageRecord m = document::read_message(doc, *msg_obj);
      if (m.author == me) continue;
      MessageNotice n;
      n.channel = channel;
      n.message = m.id;
      n.thread_root = m.parent.value_or("");
      n.author = m.author;
      n.text = m.text;
      n.mention = std::any_of(m.mentions.begin(), m.mentions.end(),
                              [&](const auto& mention) { return mention.user == me; });
      if (n.mention || (m.parent && wrote_in_thread(doc, channel, *m.parent, me)))
        out.push_back(std::move(n));
    }
  }
  while (recent_.size() > kRecentIds) {
    recent_.erase(recent_order_.front());
    recent_order_.pop_front();
  }
  return out;
}

}  // namespace chat::app
