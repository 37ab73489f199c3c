/*
 * Stores load facts beside a document, authenticated under a random key kept per folder. facts_key
 * reads the 32-byte key or, when it is absent and creation is allowed, makes it. write_facts
 * encodes the facts, appends an HMAC-SHA256 tag and swaps the file in through a temporary and a
 * rename. read_facts checks the size and the tag before decoding, and every failure there yields
 * nullopt rather than an error.
 */
#include "platform/zarn_ui/persist/facts_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace zarn_ui::persist {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyName = "facts.key";
constexpr const char* kSuffix = ".facts";
// Facts take a few bytes per change; anything near this is not ours.
constexpr std::size_t kMaxFactsFile = std::size_t{256} << 20;

fs::path facts_path(const fs::path& document) {
  fs::path p = document;
  p += kSuffix;
  return p;
}

// A regular file of at most `limit` bytes, read whole; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> read_small(const fs::path& path, std::size_t limit) {
  // O_NOFOLLOW rejects a symlink in place of the file, and O_NONBLOCK keeps open from waiting on a
  // FIFO.
  zarn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file before st_size bytes means the file shrank while it was read, so nothing is
    // returned.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// Writes a new file beside `path` and renames it into place.
zarn::Result<void> replace_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                mode_t mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  zarn::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid())
    return zarn::make_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
  if (auto r = zarn::write_all(fd.get(), bytes.data(), bytes.size()); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is copied before unlink can overwrite it.
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return zarn::make_error("cannot replace " + path.string() + ": " + why);
  }
  return zarn::ok();
}

}  // namespace

std::optional<FactsKey> facts_key(const fs::path& folder, KeyUse use) {
  const fs::path path = folder / kKeyName;
  // The limit is the key size, so a longer file is refused here and a shorter one on the next
  // line.
  if (auto bytes = read_small(path, sizeof(FactsKey))) {
    if (bytes->size() != sizeof(FactsKey)) return std::nullopt;
    FactsKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
  }
  // A key is made only when open reported the key file absent; any other failure leaves the folder
  // alone.
  if (use == KeyUse::ReadOnly || errno != ENOENT) return std::nullopt;
  FactsKey key;
  randombytes_buf(key.data(), key.size());
  // Made whole under another name and linked into place, so a reader never sees a partial key
  // and two openers agree on one.
  fs::path tmp = path;
  // The pid keeps two processes from sharing a temporary name, and O_EXCL below refuses one that
  // was left over.
  tmp += ".tmp." + std::to_string(::getpid());
  {
    zarn::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::nullopt;
    if (!zarn::write_all(fd.get(), key.data(), key.size()) || ::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
  }
  // Unlike rename, link fails when the key already exists, so the first writer wins and a later
  // one rereads that key below instead of replacing it.
  const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  if (linked) return key;
  return facts_key(folder, KeyUse::ReadOnly);
}

std::optional<crdt::LoadFacts> read_facts(const fs::path& document, const FactsKey& key) {
  auto bytes = read_small(facts_path(document), kMaxFactsFile);
  if (!bytes || bytes->size() < crypto_auth_hmacsha256_BYTES) return std::nullopt;
  // The tag is the last 32 bytes, so a 100-byte file has a 68-byte body.
  const std::size_t body = bytes->size() - crypto_auth_hmacsha256_BYTES;
  if (crypto_auth_hmacsha256_verify(bytes->data() + body, bytes->data(), body, key.data()) != 0)
    return std::nullopt;
  auto facts = crdt::LoadFacts::decode(std::span(*bytes).first(body));
  if (!facts) return std::nullopt;
  return std::move(*facts);
}

zarn::Result<void> write_facts(const fs::path& document, const FactsKey& key,
                               const crdt::LoadFacts& facts) {
  crdt::Bytes bytes = facts.encode();
  const std::size_t body = bytes.size();
  // The tag covers the encoded body and follows it, the layout that read_facts splits.
  bytes.resize(body + crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256(bytes.data() + body, bytes.data(), body, key.data());
  return replace_file(facts_path(document), bytes, 0644);
}

void remove_facts(const fs::path& document) {
  ::unlink(facts_path(document).c_str());
}

}  // namespace zarn_ui::persist
