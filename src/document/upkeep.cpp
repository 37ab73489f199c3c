/*
 * Keeps the document in shape at startup and on exit, and stores composer drafts. run_upkeep picks
 * a seed set from UpkeepState (interactive and starter runs get the starter set, any other run the
 * demo set), then runs the attachment migration once and records that in the state. mark_offline
 * reverses the Online presence that only interactive runs set. referenced_blobs and
 * migrate_attachments walk the same shape, root messages map to one list per channel to each
 * message's attachment map, and treat a path with the blob scheme as a blob reference. Drafts are
 * text objects in the root drafts map, keyed by draft_key or thread_draft_key.
 */
#include "document/upkeep.h"

#include <vector>

#include "document/access.h"
#include "document/entities.h"
#include "document/seed.h"
#include "platform/zarn_ui/doc/splice.h"

namespace chat::document {

namespace {

using crdt::ObjId;

constexpr std::string_view kBlobScheme = "zarn-blob://";

}  // namespace

// Seeding comes before the upsert so the local user exists in the starter set, and the upsert then
// refreshes its name, initials and colour on every interactive run.
void run_upkeep(crdt::Document& doc, UpkeepState& state, const LocalUser& local) {
  if (state.interactive) {
    write_starter_content(doc, local);
    upsert_user(doc, local.id, local.name, local.initials, local.color_idx, Presence::Online);
  } else if (state.starter) {
    write_starter_content(doc, local);
  } else {
    write_demo_content(doc);
  }
  // The flag is set whatever the count returned, so the migration walk happens at most once per
  // UpkeepState.
  if (!state.attachments_migrated) {
    migrate_attachments(doc);
    state.attachments_migrated = true;
  }
}

// Requires an existing users entry for local.id, so going offline never creates a user.
void mark_offline(crdt::Document& doc, const UpkeepState& state, const LocalUser& local) {
  if (!state.interactive) return;
  auto users = get_map(doc, ObjId::root(), kUsers);
  if (!users || !get_map(doc, *users, local.id)) return;
  upsert_user(doc, local.id, local.name, local.initials, local.color_idx, Presence::Offline);
}

// Collects ids from a non-empty blob field and from a scheme path with the prefix stripped, e.g. a
// path of the scheme followed by "abc" yields "abc"; the set drops duplicates, and a document
// without a messages map yields an empty set.
std::unordered_set<std::string> referenced_blobs(const crdt::Document& doc) {
  std::unordered_set<std::string> ids;
  auto messages = get_map(doc, ObjId::root(), kMessages);
  if (!messages) return ids;
  for (const std::string& channel : doc.keys(*messages)) {
    auto list = get_list(doc, *messages, channel);
    if (!list) continue;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
      auto msg = map_at(doc, *list, i);
      if (!msg) continue;
      auto att = get_map(doc, *msg, "attachment");
      if (!att) continue;
      if (auto blob = read_str(doc, *att, "blob"); blob && !blob->empty()) ids.insert(*blob);
      auto path = read_str(doc, *att, "path");
      if (path && path->starts_with(kBlobScheme)) ids.insert(path->substr(kBlobScheme.size()));
    }
  }
  return ids;
}

// Returns how many attachments were rewritten, 0 without a messages map; an attachment holding
// both fields gets its blob overwritten by the id from its path.
std::size_t migrate_attachments(crdt::Document& doc) {
  struct Pending {
    ObjId attachment;
    std::string blob;
  };
  std::vector<Pending> pending;
  auto messages = get_map(doc, ObjId::root(), kMessages);
  if (!messages) return 0;
  for (const std::string& channel : doc.keys(*messages)) {
    auto list = get_list(doc, *messages, channel);
    if (!list) continue;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
      auto msg = map_at(doc, *list, i);
      if (!msg) continue;
      auto att = get_map(doc, *msg, "attachment");
      if (!att) continue;
      auto path = read_str(doc, *att, "path");
      if (path && path->starts_with(kBlobScheme)) {
        pending.push_back(Pending{*att, path->substr(kBlobScheme.size())});
      }
    }
  }
  // Rewritten after the visit so the walk never sees a half-migrated map.
  for (const Pending& p : pending) {
    put_str(doc, p.attachment, "blob", p.blob);
    (void)doc.delete_key(p.attachment, "path");
  }
  return pending.size();
}

std::string draft_key(std::string_view channel) {
  return std::string(channel);
}

// For channel c_crit and root m_concept the key is "c_crit::t::m_concept", kept apart from the
// main composer's key, which is the bare channel id.
std::string thread_draft_key(std::string_view channel, std::string_view root_id) {
  std::string key(channel);
  key += "::t::";
  key += root_id;
  return key;
}

// A missing drafts map or key reads as an empty string, the same as an empty draft.
std::string read_draft(const crdt::Document& doc, std::string_view key) {
  auto drafts = get_map(doc, ObjId::root(), kDrafts);
  if (!drafts) return {};
  return read_text(doc, *drafts, key).value_or(std::string());
}

// UTF-8 is checked first so nothing is written on error; an existing text is diffed to the new
// content, while empty content with no text creates nothing.
zarn::Result<void> set_draft(crdt::Document& doc, std::string_view key, std::string_view content) {
  if (!is_valid_utf8(content)) return zarn::make_error("draft text is not valid UTF-8");
  auto drafts = get_map(doc, ObjId::root(), kDrafts);
  std::optional<ObjId> text = drafts ? get_text(doc, *drafts, key) : std::nullopt;
  if (text) return zarn_ui::doc::splice_text_diffed(doc, *text, content);
  if (content.empty()) return zarn::ok();
  const ObjId drafts_map = drafts ? *drafts : ensure_map(doc, ObjId::root(), kDrafts);
  const ObjId fresh = ensure_text(doc, drafts_map, key);
  return doc.splice_text(fresh, 0, 0, content);
}

// Clearing leaves an existing draft text in place, emptied, rather than deleting the key.
zarn::Result<void> clear_draft(crdt::Document& doc, std::string_view key) {
  return set_draft(doc, key, {});
}

}  // namespace chat::document
