/*
 * Turns the read model's lists into plain catalogue entries, one per workspace, channel, category,
 * message and person, and builds them into a search index wrapped in a provider. catalog_entries
 * first indexes workspaces, channels and users by id, so each channel, category and message can
 * show resolved names. Messages whose channel is unknown are skipped. build_catalog inserts every
 * entry inside one batch and ends that batch even when an insert fails. The text helpers decode
 * UTF-8 by hand to trim Unicode white space and to cut titles to a count of scalars. If the build
 * fails, make_provider still returns a provider, but it holds no catalogue.
 */
#include "search/search_catalog.h"

#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/zarn_actions/action_address.h"

namespace chat::search {
namespace {

namespace sp = zarn_ui::search::provider;

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::string_view kTextPrefix = "#";
constexpr std::string_view kVoicePrefix = "\U0001F50A";
constexpr std::string_view kNoWorkspaceName = "Workspace";

// Decodes one scalar at `i` of valid UTF-8 and returns its length (1 for a stray byte).
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    out = b0;
    return 1;
  }
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For example, bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

// The code points trimming treats as space. Zero-width characters such as U+200B are not among
// them, so they survive a trim.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Every entry's hit leads to the "open" action of the resource its key names.
std::string open_action(const std::string& key) {
  return zarn_actions::ActionAddress{key, "open"}.encode();
}

std::string_view channel_prefix(const document::Channel& channel) {
  return channel.voice ? kVoicePrefix : kTextPrefix;
}

// Empty parts still get separators around them. So an empty topic in channel_entry's searchable
// text leaves two spaces, which is harmless for matching.
std::string join(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out += sep;
    out += p;
    first = false;
  }
  return out;
}

const std::string* attachment_name(const document::MessageRecord& m) {
  if (!m.attachment) return nullptr;
  // Every alternative of the attachment variant must have a name. The pointer refers into `m`, so
  // it is valid only as long as the message is.
  return std::visit([](const auto& a) { return &a.name; }, *m.attachment);
}

// Text wins over the attachment. A message of only white space is titled by its attachment's name,
// and one with neither is titled "Attachment".
std::string message_title(const document::MessageRecord& m) {
  const std::string trimmed = trim_unicode_space(m.text);
  if (!trimmed.empty()) return cut_scalars(trimmed, kTitleScalars);
  const std::string* name = attachment_name(m);
  // An attachment without a name would otherwise give an empty title.
  if (name != nullptr && !name->empty()) return *name;
  return "Attachment";
}

}  // namespace

// The front loop decodes forward. The back loop steps left over continuation bytes (10xxxxxx) to
// find where the last scalar starts, then decodes it.
std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    char32_t c = 0;
    const std::size_t n = decode(text, begin, c);
    if (!is_white_space(c)) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decode(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Counts scalars by decode's length, so a stray byte counts as one scalar. A text shorter than
// `max_scalars` comes back whole, and a limit of zero gives an empty string.
std::string cut_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_scalars && i < text.size(); ++n) {
    char32_t c = 0;
    i += decode(text, i, c);
  }
  return std::string(text.substr(0, i));
}

CatalogSource catalog_source(const document::ReadModel& model) {
  return CatalogSource{model.workspaces, model.channels, model.categories, model.all_messages,
                       model.users};
}

CatalogSource catalog_source(const crdt::Document& doc, const document::ReadModel& model) {
  return CatalogSource{model.workspaces, model.channels, model.categories,
                       document::read_all_messages(doc, model.channels), model.users};
}

CatalogEntry workspace_entry(const document::Workspace& w) {
  // The kind prefix keeps equal ids of different kinds from sharing a key. The same holds for the
  // other entry builders.
  std::string key = "chat.workspace:" + w.id;
  sp::SearchResult r{w.name, "Workspaces", open_action(key), "Workspace", std::nullopt};
  return CatalogEntry{std::move(key), w.name, std::move(r), std::nullopt};
}

CatalogEntry channel_entry(const document::Channel& c, std::string_view workspace) {
  std::string key = "chat.channel:" + c.id;
  const std::string topic = trim_unicode_space(c.topic);
  // A blank topic shows the workspace alone, with no trailing separator. The searchable text below
  // uses the untrimmed topic.
  std::string detail =
      topic.empty() ? std::string(workspace) : join({workspace, topic}, kSeparator);
  std::string title = std::string(channel_prefix(c)) + c.name;
  sp::SearchResult r{std::move(title), "Conversations", open_action(key), std::move(detail),
                     kNavigableCode};
  return CatalogEntry{std::move(key), join({c.name, c.topic, workspace}, " "), std::move(r),
                      std::nullopt};
}

CatalogEntry category_entry(const document::Category& c, std::string_view workspace) {
  std::string key = "chat.category:" + c.id;
  // The collapsed state is shown in the detail but is left out of the searchable text, so it
  // cannot be searched for.
  sp::SearchResult r{c.name, "Categories", open_action(key),
                     join({workspace, c.collapsed ? "collapsed" : "expanded"}, kSeparator),
                     std::nullopt};
  return CatalogEntry{std::move(key), join({c.name, workspace}, " "), std::move(r), std::nullopt};
}

CatalogEntry message_entry(const document::MessageRecord& m, const document::Channel& channel,
                           std::string_view workspace, std::string_view author) {
  std::string key = "chat.message:" + m.id;
  std::string channel_label = std::string(channel_prefix(channel)) + channel.name;
  sp::SearchResult r{message_title(m), "Messages", open_action(key),
                     join({author, channel_label, workspace}, kSeparator), kNavigableCode};
  const std::string* att = attachment_name(m);
  // Searchable text is the author's name, the full untrimmed text and the attachment name. Only
  // the title is trimmed and cut.
  return CatalogEntry{std::move(key),
                      join({author, m.text, att ? std::string_view(*att) : ""}, " "), std::move(r),
                      m.ts};
}

CatalogEntry person_entry(const document::Person& u) {
  std::string key = "chat.person:" + u.id;
  sp::SearchResult r{u.name, "People", open_action(key), u.agent ? "Agent" : "Person",
                     std::nullopt};
  return CatalogEntry{std::move(key), join({u.name, u.id}, " "), std::move(r), std::nullopt};
}

std::string_view workspace_name_of(const std::vector<document::Workspace>& workspaces,
                                   std::string_view id) {
  // A linear scan where the first matching id wins; catalog_entries' map keeps the first duplicate
  // too.
  for (const auto& w : workspaces) {
    if (w.id == id) return w.name;
  }
  return kNoWorkspaceName;
}

std::vector<CatalogEntry> catalog_entries(const CatalogSource& src) {
  // Keys and values view src's strings, so these maps are valid only while src is. With duplicate
  // ids, emplace keeps the first one.
  std::unordered_map<std::string_view, const std::string*> ws_names;
  for (const auto& w : src.workspaces) ws_names.emplace(w.id, &w.name);
  const auto ws_name = [&](const std::string& id) -> std::string_view {
    auto it = ws_names.find(id);
    return it == ws_names.end() ? kNoWorkspaceName : std::string_view(*it->second);
  };

  std::vector<CatalogEntry> out;
  // This reserve is an upper bound; messages skipped below leave some room unused.
  out.reserve(src.workspaces.size() + src.channels.size() + src.categories.size() +
              src.messages.size() + src.users.size());
  for (const auto& w : src.workspaces) out.push_back(workspace_entry(w));
  std::unordered_map<std::string_view, const document::Channel*> channels;
  for (const auto& c : src.channels) {
    channels.emplace(c.id, &c);
    out.push_back(channel_entry(c, ws_name(c.workspace)));
  }
  for (const auto& c : src.categories) out.push_back(category_entry(c, ws_name(c.workspace)));
  std::unordered_map<std::string_view, const std::string*> user_names;
  for (const auto& u : src.users) user_names.emplace(u.id, &u.name);
  for (const auto& m : src.messages) {
    auto ch = channels.find(m.channel);
    // A message whose channel is not in the list gets no entry.
    if (ch == channels.end()) continue;
    auto user = user_names.find(m.author);
    // An author missing from the users list is shown by id.
    const std::string& author = user == user_names.end() ? m.author : *user->second;
    out.push_back(message_entry(m, *ch->second, ws_name(ch->second->workspace), author));
  }
  for (const auto& u : src.users) out.push_back(person_entry(u));
  return out;
}

zarn::Result<sp::SearchCatalog> build_catalog(const CatalogSource& source) {
  auto catalog = sp::SearchCatalog::create("Chat");
  // A failed create is returned as it is.
  if (!catalog) return catalog;
  ZARN_TRY(catalog->begin_batch());
  for (auto& entry : catalog_entries(source)) {
    auto inserted = catalog->insert(entry.key, entry.text, std::move(entry.result), entry.date);
    if (!inserted) {
      (void)catalog->end_batch();
      return std::move(inserted).take_error();
    }
  }
  ZARN_TRY(catalog->end_batch());
  return catalog;
}

namespace {

std::shared_ptr<sp::CatalogProvider> provider_of(const CatalogSource& source,
                                                 sp::CatalogProvider::ResolveHit resolve) {
  auto catalog = build_catalog(source);
  std::optional<sp::SearchCatalog> held;
  // On failure the error is dropped and the provider is made without a catalogue.
  if (catalog) held = std::move(catalog.value());
  return std::make_shared<sp::CatalogProvider>("Chat", std::move(held), std::move(resolve));
}

}  // namespace

std::shared_ptr<sp::CatalogProvider> make_provider(const document::ReadModel& model,
                                                   sp::CatalogProvider::ResolveHit resolve) {
  return provider_of(catalog_source(model), std::move(resolve));
}

std::shared_ptr<sp::CatalogProvider> make_provider(const crdt::Document& doc,
                                                   const document::ReadModel& model,
                                                   sp::CatalogProvider::ResolveHit resolve) {
  return provider_of(catalog_source(doc, model), std::move(resolve));
}

}  // namespace chat::search
