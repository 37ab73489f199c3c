/*
 * Reads and writes the small sync files kept in the document's directory, and turns invites into
 * text and back. The document URL and sync key, which another process may create at the same
 * moment, go to a temporary file that is hard-linked into place; a link failing with EEXIST means
 * another writer got there first, and its file is read instead. The other files are replaced by
 * rename. Parsing checks each server URL and peer ticket before accepting an invite.
 */
#include "app/sync_setup.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/keys.h"

namespace chat::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScheme = "automerge:";

// A document path with no directory part, such as "chat.doc", puts the side files in the current
// directory.
fs::path dir_of(const fs::path& document) {
  return document.parent_path().empty() ? fs::path(".") : document.parent_path();
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A % needs two more characters: "%4" at the end of the input fails instead of reading past
    // it.
    if (i + 2 >= s.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// sodium_base64_encoded_len counts a terminating nul, so the string is cut back to the characters
// actually written.
std::string base64url(std::string_view s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64url(std::string_view s) {
  // Decoded bytes are fewer than the base64 characters, so the input's size bounds the output;
  // text sodium rejects gives nothing.
  std::string out(s.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(),
                        s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Writes `text` to `file` through a temporary file renamed over it.
zarn::Result<void> write_atomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return zarn::make_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  // The stream is closed at the end of the block, before the rename, so the renamed file holds all
  // of `text`.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return zarn::make_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, file, ec);
  if (ec) return zarn::make_error("cannot write " + file.string() + ": " + ec.message());
  return zarn::ok();
}

}  // namespace

std::string encode_invite(const Invite& invite) {
  std::string out = invite.document.url();
  // The first query part follows '?', each later one '&'; with no server and no peers the invite
  // is the bare document URL.
  char sep = '?';
  if (!invite.server.empty()) {
    out += sep + std::string("server=") + percent_encode(invite.server);
    sep = '&';
  }
  for (const auto& p : invite.peers) {
    out += sep + std::string("peer=") + base64url(p);
    sep = '&';
  }
  return out;
}

zarn::Result<Invite> parse_invite(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (!text.starts_with(kScheme))
    return zarn::make_error("not an invite: it should begin with \"automerge:\"");
  // Everything before '?' is the document URL; without a '?' the substring is the whole text.
  const auto q = text.find('?');
  Invite invite;
  auto id = zarn_ui::sync::parse_document_url(text.substr(0, q));
  if (!id) return zarn::make_error("not an invite: " + id.error());
  invite.document = *id;
  if (q == std::string_view::npos) return invite;
  std::string_view rest = text.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // A trailing '&' simply ends the loop, but an empty part between two '&' has no '=' and fails.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return zarn::make_error("invite: malformed part");
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    // A repeated server key keeps the last value; peer keys accumulate in order.
    if (key == "server") {
      auto url = percent_decode(value);
      if (!url || !(url->starts_with("ws://") || url->starts_with("wss://")))
        return zarn::make_error("invite: the server is not a ws:// or wss:// URL");
      invite.server = std::move(*url);
    } else if (key == "peer") {
      auto ticket = from_base64url(value);
      if (!ticket || !p2p::parse_endpoint_addr(*ticket))
        return zarn::make_error("invite: a peer ticket does not decode");
      invite.peers.push_back(std::move(*ticket));
    }
    // Other keys come from newer versions; they add nothing we can use.
  }
  return invite;
}

zarn::Result<zarn_ui::sync::DocumentId> ensure_document_url(const fs::path& document) {
  const fs::path dir = dir_of(document);
  const fs::path file = dir / kDocumentUrlFileName;
  std::error_code ec;
  // Only the first line is read, with trailing carriage returns and spaces removed, so a file
  // saved with CRLF endings still parses.
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    auto id = zarn_ui::sync::parse_document_url(line);
    if (!id) return zarn::make_error(file.string() + ": " + id.error());
    return id;
  }
  fs::create_directories(dir, ec);
  if (ec) return zarn::make_error("cannot create " + dir.string() + ": " + ec.message());
  const auto id = zarn_ui::sync::DocumentId::random();
  const fs::path tmp = dir / (std::string(kDocumentUrlFileName) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << id.url() << "\n";
    out.flush();
    if (!out) return zarn::make_error("cannot write " + tmp.string());
  }
  // link() refuses to replace a file another process wrote meanwhile; theirs wins.
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    fs::remove(tmp, ec);
    // Another process created the file between the exists check and the link; the next call finds
    // it and returns that process's id.
    if (err == EEXIST) return ensure_document_url(document);
    return zarn::make_error("cannot write " + file.string());
  }
  fs::remove(tmp, ec);
  return id;
}

zarn::Result<void> write_document_url(const fs::path& document,
                                      const zarn_ui::sync::DocumentId& id) {
  return write_atomically(dir_of(document) / kDocumentUrlFileName, id.url() + "\n");
}

SyncSources read_sync_sources(const fs::path& document) {
  SyncSources out;
  std::ifstream in(dir_of(document) / kSyncSourcesFileName);
  std::string line;
  // A missing file leaves the stream failed, so the loop never runs and empty sources come back;
  // unknown lines are skipped and the last server line wins.
  while (std::getline(in, line)) {
    if (line.starts_with("server ")) {
      out.server = line.substr(7);
    } else if (line.starts_with("peer ")) {
      out.peers.push_back(line.substr(5));
    }
  }
  return out;
}

zarn::Result<void> write_sync_sources(const fs::path& document, const SyncSources& sources) {
  std::string text;
  // Mirrors read_sync_sources: one "server " line when a server is set, then one "peer " line per
  // ticket.
  if (!sources.server.empty()) text += "server " + sources.server + "\n";
  for (const auto& p : sources.peers) text += "peer " + p + "\n";
  return write_atomically(dir_of(document) / kSyncSourcesFileName, text);
}

std::optional<p2p::SecretKey> ensure_sync_key(const fs::path& document) {
  const fs::path file = dir_of(document) / kSyncKeyFileName;
  p2p::SecretKey key;
  bool damaged = false;
  {
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(key.seed.data()), key.seed.size());
    // Exactly the seed's size must be read: a longer file still yields its first bytes; a short
    // file counts as damaged only if it opened, and a missing one is not damaged.
    if (in && in.gcount() == static_cast<std::streamsize>(key.seed.size())) return key;
    damaged = in.is_open();
  }
  key = p2p::generate_secret_key();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = file.string() + ".tmp";
  // Created with mode 0600 so only the owner can read it, and fsynced before being linked, so the
  // final name never shows a partly written key.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const bool written =
      ::write(fd, key.seed.data(), key.seed.size()) == static_cast<ssize_t>(key.seed.size()) &&
      ::fsync(fd) == 0;
  ::close(fd);
  // link() keeps a key another process wrote meanwhile; theirs wins. A damaged key is replaced:
  // it only costs peers this device's old ticket.
  const bool linked = written && (damaged ? ::rename(tmp.c_str(), file.c_str()) == 0
                                          : ::link(tmp.c_str(), file.c_str()) == 0);
  const int err = errno;
  fs::remove(tmp, ec);
  if (linked) return key;
  // Another process linked its key first; reading that one makes both agree on one key and so one
  // ticket.
  if (written && !damaged && err == EEXIST) return ensure_sync_key(document);
  return std::nullopt;
}

std::optional<p2p::EndpointConfig> sync_endpoint_from(const char* bind) {
  p2p::EndpointConfig config;
  if (bind == nullptr || *bind == '\0') return config;
  std::stringstream in(bind);
  std::string item;
  bool first = true;
  while (std::getline(in, item, ',')) {
    if (!p2p::parse_socket_addr(item)) return std::nullopt;
    if (first) {
      config.bind = item;
    } else {
      config.advertise.push_back(item);
    }
    first = false;
  }
  if (first) return std::nullopt;
  return config;
}

}  // namespace chat::app
