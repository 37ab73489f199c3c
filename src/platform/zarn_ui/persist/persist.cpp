#include "platform/zarn_ui/persist/persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/crdt/chunks.h"
#include "platform/zarn_ui/persist/chunk_file.h"
#include "platform/zarn_ui/persist/facts_file.h"

namespace zarn_ui::persist {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

using Fd = zarn::UniqueFd;

zarn::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return zarn::write_all(fd, bytes.data(), bytes.size());
}

zarn::Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zarn::make_error(std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void fsync_dir(const fs::path& dir) {
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.valid()) ::fsync(d.get());
}

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
  fs::path p = path;
  p += suffix;
  return p;
}

// Writes `bytes` to a temporary file beside `path`, fsyncs it and renames it over `path`, so a
// reader sees either the old file or the whole new one. With `backup`, the old file is first
// linked there so it survives the replace.
zarn::Result<void> write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                                    const fs::path* backup = nullptr) {
  const fs::path tmp = with_suffix(path, ".tmp");
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return zarn::make_error(errno_text("cannot create", tmp));
  if (auto r = write_all(fd.get(), bytes); !r)
    return zarn::make_error(r.error() + " " + tmp.string());
  if (::fsync(fd.get()) != 0) return zarn::make_error(errno_text("cannot sync", tmp));
  fd.reset();
  if (backup && ::link(path.c_str(), backup->c_str()) != 0)
    return zarn::make_error(errno_text("cannot keep a backup as", *backup));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return zarn::make_error(errno_text("cannot replace", path));
  fsync_dir(path.parent_path());
  return zarn::ok();
}

// Writes the whole document to `path` (see write_atomically), then the facts that let the next
// open skip rebuilding every change. The facts are derived data: failing to write them fails
// nothing, and a save that gives none removes any old ones.
zarn::Result<std::size_t> write_document(const fs::path& path, crdt::Document& doc,
                                         const std::optional<FactsKey>& key,
                                         const fs::path* backup = nullptr) {
  auto [bytes, facts] = doc.save_with_facts();
  ZARN_TRY(write_atomically(path, bytes, backup));
  if (key && facts) {
    if (auto r = write_facts(path, *key, *facts); !r)
      std::fprintf(stderr, "warning: %s (the document itself is saved)\n", r.error().c_str());
  } else {
    remove_facts(path);
  }
  return bytes.size();
}

std::string timestamp_suffix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

class MemoryHandle final : public DocumentHandle {
 public:
  crdt::Document& doc() override { return doc_; }
  const fs::path& path() const override { return path_; }
  zarn::Result<void> save() override {
    doc_.commit();
    return zarn::ok();
  }
  void note_changed(Clock::time_point) override {}
  zarn::Result<void> save_if_due(Clock::time_point) override { return save(); }
  std::optional<Clock::time_point> save_deadline() const override { return std::nullopt; }

 private:
  crdt::Document doc_;
  fs::path path_;
};

class FileHandle final : public DocumentHandle {
 public:
  FileHandle(crdt::Document doc, fs::path path, Fd lock, Fd file, std::size_t snapshot_size,
             std::size_t appended_size, std::chrono::milliseconds debounce, OpenReport report,
             std::optional<FactsKey> key)
      : doc_(std::move(doc)),
        path_(std::move(path)),
        lock_(std::move(lock)),
        file_(std::move(file)),
        snapshot_size_(snapshot_size),
        appended_size_(appended_size),
        debounce_(debounce),
        report_(std::move(report)),
        key_(key) {}

  ~FileHandle() override {
    if (auto r = save(); !r) {
      std::fprintf(stderr, "warning: could not save %s at exit: %s\n", path_.c_str(),
                   r.error().c_str());
    }
  }

  crdt::Document& doc() override { return doc_; }
  const fs::path& path() const override { return path_; }

  zarn::Result<void> save() override {
    deadline_.reset();
    if (needs_rewrite_) return compact();
    auto changes = doc_.save_incremental();
    if (changes.empty()) return zarn::ok();
    // Without a writable file (opened from a read-only folder) only a whole snapshot catches up.
    if (!file_.valid() || rewrite_due(changes.size())) return compact();
    if (auto r = write_all(file_.get(), changes); !r) return fail_append(r.error());
    if (::fdatasync(file_.get()) != 0) return fail_append(errno_text("cannot sync", path_));
    appended_size_ += changes.size();
    return zarn::ok();
  }

  void note_changed(Clock::time_point now) override {
    if (!deadline_) deadline_ = now + debounce_;
  }

  zarn::Result<void> save_if_due(Clock::time_point now) override {
    if (!deadline_ || now < *deadline_) return zarn::ok();
    return save();
  }

  std::optional<Clock::time_point> save_deadline() const override { return deadline_; }
  const OpenReport& open_report() const override { return report_; }

  zarn::Result<void> replace(crdt::Document doc) override {
    doc_ = std::move(doc);
    deadline_.reset();
    return compact();
  }

 private:
  // A failed append may have left part of a chunk behind, and its changes are already out of
  // save_incremental(): only a whole new snapshot is safe, now or at the next save.
  zarn::Result<void> fail_append(const std::string& why) {
    needs_rewrite_ = true;
    if (auto r = compact(); !r) return zarn::make_error(why + "; " + r.error());
    return zarn::ok();
  }

  // A rewrite costs the whole document, in proportion to its changes, while the file's appended
  // chunks can be many times larger than what their changes take in the compressed snapshot (a
  // short message's chunk carries its hash, deps and commit message). Rewriting once appended
  // bytes pass the snapshot alone would then rewrite at nearly every save of a stream of small
  // changes; waiting until the appended changes also match the snapshot's in number keeps the
  // rewrites of a growing document a constant factor over its appends. Appended bytes far past
  // the snapshot rewrite anyway, so the file stays within a few times its compact size.
  bool rewrite_due(std::size_t more_bytes) const {
    const std::size_t appended = appended_size_ + more_bytes;
    if (appended <= snapshot_size_) return false;
    if (appended > 8 * snapshot_size_ + (std::size_t{1} << 20)) return true;
    return doc_.change_count() - std::min(snapshot_changes_, doc_.change_count()) >=
           snapshot_changes_;
  }

  zarn::Result<void> compact() {
    needs_rewrite_ = true;
    auto written = write_document(path_, doc_, key_);
    if (!written) return std::move(written).take_error();
    Fd file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file.valid()) return zarn::make_error(errno_text("cannot reopen", path_));
    file_ = std::move(file);
    snapshot_size_ = *written;
    snapshot_changes_ = doc_.change_count();
    appended_size_ = 0;
    needs_rewrite_ = false;
    return zarn::ok();
  }

  crdt::Document doc_;
  fs::path path_;
  Fd lock_;
  Fd file_;
  std::size_t snapshot_size_;
  // The document's changes at the last whole write.
  std::size_t snapshot_changes_ = doc_.change_count();
  std::size_t appended_size_;
  std::chrono::milliseconds debounce_;
  std::optional<Clock::time_point> deadline_;
  bool needs_rewrite_ = false;
  OpenReport report_;
  std::optional<FactsKey> key_;
};

zarn::Result<Fd> take_lock(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid() && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // A folder that cannot be written: the document is only read, and locked where it lies.
    lock = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!lock.valid()) return zarn::make_error(errno_text("cannot open lock file", lock_path));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return zarn::make_error("the document " + path.string() +
                              " is in use by another running instance");
    }
    return zarn::make_error(errno_text("cannot lock", lock_path));
  }
  return lock;
}

// Moves an undecodable file out of the way so it is never overwritten.
zarn::Result<fs::path> set_aside(const fs::path& path, const std::string& why) {
  fs::path aside = path;
  aside += ".corrupt-" + timestamp_suffix();
  for (int n = 1; fs::exists(aside); ++n) {
    aside = path;
    aside += ".corrupt-" + timestamp_suffix() + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return zarn::make_error(errno_text("cannot set aside unreadable document", path));
  }
  std::fprintf(stderr, "warning: %s could not be read in full (%s); kept it as %s\n", path.c_str(),
               why.c_str(), aside.c_str());
  return aside;
}

// The file a path names: symlinks resolved, so every path to one file shares its lock.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : real;
}

// The whole file, or nothing when it does not exist. Only regular files of a sane size are
// read; opening never blocks (a FIFO in its place).
zarn::Result<std::optional<std::vector<std::uint8_t>>> read_file(const fs::path& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
    return zarn::make_error(errno_text("cannot open", path));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return zarn::make_error(errno_text("cannot inspect", path));
  if (!S_ISREG(st.st_mode)) return zarn::make_error(path.string() + " is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxDocumentFile)
    return zarn::make_error(path.string() + " is larger than a document may be (" +
                            std::to_string(kMaxDocumentFile >> 20) + " MiB)");
  auto bytes = read_all(in.get());
  if (!bytes) return zarn::make_error(bytes.error() + " " + path.string());
  if (bytes->size() > kMaxDocumentFile)
    return zarn::make_error(path.string() + " grew past the document size limit while read");
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

struct Decoded {
  std::optional<crdt::Document> doc;
  std::string damage;  // what could not be read
  bool torn_tail = false;
  bool legacy = false;
  std::size_t kept_size = 0;  // bytes of the file the document came from
};

// Loads what the file holds. Damaged chunks are left out and every chunk that verifies is kept,
// one at a time if the whole will not load.
Decoded decode(std::span<const std::uint8_t> bytes, const crdt::LoadFacts* facts = nullptr) {
  Decoded out;
  const auto magic = file_magic();
  if (bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin())) {
    out.legacy = true;
    auto file = parse_file(bytes);
    if (!file) {
      out.damage = file.error();
      return out;
    }
    out.torn_tail = file->torn_tail;
    auto loaded = crdt::Document::load(file->document_bytes);
    if (!loaded) {
      out.damage = loaded.error();
      return out;
    }
    out.doc.emplace(std::move(*loaded));
    return out;
  }
  const crdt::ChunkScan scan = crdt::scan_chunks(bytes);
  out.torn_tail = scan.torn_tail;
  out.kept_size = scan.valid_length;
  for (const auto& p : scan.pieces)
    if (!p.intact) {
      out.damage = p.problem + " at offset " + std::to_string(p.offset);
      break;
    }
  const auto intact = crdt::intact_bytes(bytes, scan);
  if (intact.empty() && out.damage.empty()) {
    out.doc.emplace();
    return out;
  }
  if (auto loaded = crdt::Document::load(intact, std::nullopt, facts)) {
    if (!intact.empty() || out.damage.empty()) out.doc.emplace(std::move(*loaded));
    return out;
  }
  // Some chunk verifies yet does not decode: keep the others.
  crdt::Document doc;
  bool any = false;
  for (const auto& p : scan.pieces) {
    if (!p.intact) continue;
    auto piece = bytes.subspan(p.offset, p.size);
    zarn::Result<void> r = zarn::ok();
    if (p.document && !any) {
      auto loaded = crdt::Document::load(piece);
      if (loaded) doc = std::move(*loaded);
      r = loaded ? zarn::ok() : zarn::Result<void>(std::move(loaded).take_error());
    } else {
      r = doc.apply_changes(piece);
    }
    if (r) {
      any = true;
    } else if (out.damage.empty()) {
      out.damage = r.error() + " at offset " + std::to_string(p.offset);
    }
  }
  if (any) out.doc.emplace(std::move(doc));
  return out;
}

}  // namespace

zarn::Result<std::unique_ptr<DocumentHandle>> open(const OpenContext&, const OpenOptions&) {
  return std::unique_ptr<DocumentHandle>(std::make_unique<MemoryHandle>());
}

zarn::Result<ReadDocument> read_document(const fs::path& path) {
  auto bytes = read_file(resolve(path));
  if (!bytes) return std::move(bytes).take_error();
  if (!*bytes) return zarn::make_error("no document at " + path.string());
  Decoded d = decode(**bytes);
  if (!d.doc) return zarn::make_error(path.string() + " is damaged: " + d.damage);
  return ReadDocument{std::move(*d.doc), std::move(d.damage), d.torn_tail};
}

zarn::Result<std::unique_ptr<DocumentHandle>> open_migrating(const OpenContext&,
                                                             const OpenOptions& options,
                                                             const fs::path& given) {
  std::error_code ec;
  if (given.has_parent_path()) {
    fs::create_directories(given.parent_path(), ec);
    if (ec) {
      return zarn::make_error("cannot create folder " + given.parent_path().string() + ": " +
                              ec.message());
    }
  }
  const fs::path path = resolve(given);
  auto lock = take_lock(path);
  if (!lock) return std::move(lock).take_error();
  // A compaction killed before its rename leaves its temporary file; the document is intact.
  ::unlink(with_suffix(path, ".tmp").c_str());

  auto bytes = read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  const std::optional<FactsKey> key = facts_key(path.parent_path(), KeyUse::CreateIfMissing);
  std::optional<crdt::LoadFacts> facts;
  if (key && *bytes) facts = read_facts(path, *key);
  OpenReport report;
  std::optional<crdt::Document> doc;
  bool rewrite = true;
  std::size_t base_size = 0;
  if (*bytes) {
    Decoded d = decode(**bytes, facts ? &*facts : nullptr);
    doc = std::move(d.doc);
    report.torn_tail = d.torn_tail;
    if (!d.damage.empty()) {
      auto aside = set_aside(path, d.damage);
      if (!aside) return std::move(aside).take_error();
      report.set_aside = *aside;
      report.damage = d.damage;
    } else if (d.legacy) {
      fs::path backup = with_suffix(path, ".zarndoc1");
      for (int n = 1; fs::exists(backup, ec); ++n)
        backup = with_suffix(path, ".zarndoc1-" + std::to_string(n));
      auto written = write_document(path, *doc, key, &backup);
      if (!written) return std::move(written).take_error();
      report.backup = backup;
      base_size = *written;
      rewrite = false;
    } else if (!d.torn_tail) {
      rewrite = false;
      base_size = (*bytes)->size();
    }
    if (d.torn_tail && !d.legacy)
      std::fprintf(stderr, "warning: %s ended in an incomplete save; dropped its %zu bytes\n",
                   path.c_str(), (*bytes)->size() - d.kept_size);
  }
  if (!doc) doc.emplace();
  if (rewrite) {
    auto written = write_document(path, *doc, key);
    if (!written) return std::move(written).take_error();
    base_size = *written;
  }

  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  // A file that cannot be written (read-only folder or disk) still opens: every save then fails
  // with the reason, and the window says so, until writing works again.
  if (!file.valid() && errno != EROFS && errno != EACCES && errno != EPERM) {
    return zarn::make_error(errno_text("cannot open for writing", path));
  }
  return std::unique_ptr<DocumentHandle>(
      std::make_unique<FileHandle>(std::move(*doc), path, std::move(*lock), std::move(file),
                                   base_size, 0, options.debounce, std::move(report), key));
}

}  // namespace zarn_ui::persist
