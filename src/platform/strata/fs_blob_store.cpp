/*
 * Keeps content-addressed blobs as files named by their lower-case id in one folder, within
 * per-blob, total-size and count limits. store_bytes checks a write against the folder's current
 * usage plus writes in flight under write_mu_, then writes and fsyncs a randomly named temp file.
 * It renames that file into place under a shared flock on the folder and appends a "p" line to
 * this holder's record. get and matches compare the file with its id and keep mismatches in
 * book_.corrupt, keyed by file stamp, which has and state consult. evict_unreferenced takes the
 * lock exclusively, skips ids other holders name, removes old blobs this holder stored and its
 * caller no longer references, and rewrites its record.
 */
#include "platform/strata/fs_blob_store.h"

#include "platform/base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/xdg_paths/xdg_paths.h"

namespace strata::blobstore {
namespace {

// Temp files start with this prefix. Eviction recognises them by it and removes old ones that no
// write in this process still owns.
constexpr std::string_view kTempPrefix = ".tmp-";
// Read-back comparisons go through a buffer this big rather than a copy of the whole blob.
constexpr std::size_t kCompareChunk = std::size_t{1} << 20;

// Reads errno as the call happens, so it must come before anything else can change errno.
zarn::Error sys_error(std::string what) {
  return zarn::make_error(std::move(what) + ": " + std::strerror(errno));
}

using Fd = zarn::UniqueFd;

// Device, inode, size and modification time identify one version of a file, so a rewritten blob no
// longer matches an older corrupt mark. Example: an mtime of 5 s and 7 ns gives 5,000,000,007.
FsBlobStore::FileStamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// lstat of a stored blob: only a regular file counts (a planted symlink is never followed).
std::optional<struct stat> regular_file(const std::filesystem::path& p) {
  struct stat st {};
  // lstat does not follow links, so a symlink fails the S_ISREG test.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes 2n hex characters plus a terminating NUL, so the buffer holds 2n+1 and
  // the NUL is dropped. For example, 12 bytes give 24 characters.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
  out.pop_back();
  return out;
}

// Names of the first `limit` entries of a folder; `complete` tells whether that was all of them.
struct Listing {
  std::vector<std::string> names;
  bool complete = true;
};

// A missing folder counts as empty and complete. Example: with limit 2 and three entries, reading
// stops at the third with two names and complete set to false.
zarn::Result<Listing> list_folder(const std::filesystem::path& root, std::uint64_t limit) {
  Listing out;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return out;
    return sys_error("cannot read content store folder " + root.string());
  }
  while (true) {
    // readdir returns null both at the end and on error; only errno tells the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (out.names.size() >= limit) {
      out.complete = false;
      break;
    }
    out.names.emplace_back(name);
  }
  // Saved first, because closedir may change errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) {
    errno = err;
    return sys_error("cannot read content store folder " + root.string());
  }
  return out;
}

// A stored blob's file name is exactly its lower-case id.
bool is_blob_name(const std::string& name) {
  // A name that normalizes to a different string is not a stored blob, so eviction and usage
  // ignore it.
  auto id = normalize_content_id(name);
  return id && *id == name;
}

zarn::Result<void> write_all(int fd, ByteView bytes) {
  if (auto w = zarn::write_all(fd, bytes.data(), bytes.size()); !w) {
    return zarn::make_error("cannot write blob: " + w.error());
  }
  return zarn::ok();
}

// Holder records: one file per holder in kHoldersDir, rewritten at each of its evictions with
// "s <id>" for what it has stored and "r <id>" for what its document named then; each put
// since appends "p <id>", which counts as named too until the next rewrite (a new blob is
// about to be named). Other lines are comments or torn appends.
// An eviction pass holds a lock on the store's folder exclusively; a put holds it shared from
// moving its blob into place until its record is written, so a pass never misses a put that
// revives a blob it is about to remove.
constexpr std::string_view kHoldersDir = "holders";
// A record this big is not ours to trust; eviction stops rather than guess what it protects.
constexpr std::uintmax_t kMaxHolderRecord = std::uintmax_t{64} << 20;

struct HolderRecord {
  std::unordered_set<std::string> stored;  // "s" and "p"
  std::unordered_set<std::string> named;   // "r" and "p"
};

// A missing or non-regular record yields an empty record, not an error. The size is checked before
// anything is read.
zarn::Result<HolderRecord> read_holder_record(const std::filesystem::path& path) {
  HolderRecord out;
  auto st = regular_file(path);
  if (!st) return out;
  if (static_cast<std::uintmax_t>(st->st_size) > kMaxHolderRecord) {
    return zarn::make_error("holder record " + path.string() + " is too large");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return sys_error("cannot read holder record " + path.string());
  std::string line;
  while (std::getline(in, line)) {
    // Only lines of the form "x <id>" count. The header "# blobs held for ..." passes this check,
    // but '#' matches none of s, p and r below.
    if (line.size() < 3 || line[1] != ' ') continue;
    auto id = normalize_content_id(std::string_view(line).substr(2));
    if (!id) continue;
    // A "p" line counts as both stored and named.
    if (line[0] == 's' || line[0] == 'p') out.stored.insert(*id);
    if (line[0] == 'r' || line[0] == 'p') out.named.insert(*id);
  }
  // bad() marks a read failure, as opposed to the ordinary end-of-file that ends the loop.
  if (in.bad()) return sys_error("cannot read holder record " + path.string());
  return out;
}

// The lock every process using the folder shares: the folder itself, so taking it adds no
// entry. Released when the fd closes.
Fd lock_holders(const std::filesystem::path& root, int how) {
  // Returns an fd of -1 if open or flock fails, and retries flock when a signal interrupts it.
  // Callers must check get().
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fd;
  while (::flock(fd.get(), how) != 0) {
    if (errno != EINTR) return Fd(-1);
  }
  return fd;
}

}  // namespace

// An empty root makes every operation report that the store has no folder.
std::filesystem::path FsBlobStore::default_root() {
  auto data = xdg_paths::data_dir();
  if (!data) return {};
  return *data / "strata" / "blobs";
}

FsBlobStore::FsBlobStore(std::filesystem::path root, std::uint64_t max_blob_bytes,
                         std::uint64_t max_total_bytes, std::uint64_t max_blobs,
                         std::uint64_t max_scan_entries, Bookkeeping bookkeeping)
    : root_(std::move(root)),
      max_blob_bytes_(max_blob_bytes),
      max_total_bytes_(max_total_bytes),
      max_blobs_(max_blobs),
      max_scan_entries_(max_scan_entries),
      book_(std::move(bookkeeping)) {
  // libsodium must be initialised before randombytes_buf; a negative result is failure.
  if (sodium_init() < 0) std::abort();
}

FsBlobStore::FsBlobStore(std::filesystem::path root, std::uint64_t max_blob_bytes,
                         std::uint64_t max_total_bytes, std::uint64_t max_blobs,
                         std::uint64_t max_scan_entries)
    : FsBlobStore(std::move(root), max_blob_bytes, max_total_bytes, max_blobs, max_scan_entries,
                  Bookkeeping{}) {}

void FsBlobStore::hold_for(const std::filesystem::path& holder) {
  std::error_code ec;
  // Canonicalising maps different spellings of the same holder path to one record file. The code
  // falls back to the absolute path and then to the path as given.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(holder, ec);
  if (ec) canonical = std::filesystem::absolute(holder, ec);
  if (ec) canonical = holder;
  const std::string name = canonical.string();
  // The holder is changed under write_mu_, so a put or eviction pass in progress sees one
  // consistent label and key.
  std::lock_guard writer(write_mu_);
  holder_label_ = name;
  // The record's file name is the content id of the path string; an empty path means no record is
  // kept.
  holder_key_ = name.empty() ? std::string()
                             : content_id_of(ByteView(
                                   reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// Called from store_bytes with write_mu_ held and the shared folder lock taken.
void FsBlobStore::record_put(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    book_.stored.insert(id);
  }
  // With no holder set, the put is remembered only in memory for this process.
  if (holder_key_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directory(root_ / kHoldersDir, ec);
  // Without its record the blob is nobody's and never evicted: a lost record costs space only.
  Fd fd(::open((root_ / kHoldersDir / holder_key_).c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  const std::string line = "p " + id + "\n";
  // The line is synced only after a full write. A partial append leaves a line that
  // read_holder_record skips.
  if (zarn::write_all(fd.get(), line.data(), line.size())) (void)::fdatasync(fd.get());
}

zarn::Result<std::optional<Bytes>> FsBlobStore::get(std::string_view raw_id) const {
  auto id = normalize_content_id(raw_id);
  if (!id) return zarn::make_error("invalid content id");
  if (root_.empty()) return zarn::make_error("content store has no folder");

  // O_NOFOLLOW makes a symlink fail to open instead of being read through.
  Fd fd(::open((root_ / *id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // A missing file returns an empty optional rather than an error.
    if (errno == ENOENT) return std::optional<Bytes>{};
    return sys_error("cannot open blob " + *id);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_error("cannot stat blob " + *id);
  if (!S_ISREG(st.st_mode)) return zarn::make_error("blob " + *id + " is not a regular file");
  // The size limit is checked before the buffer is allocated.
  if (static_cast<std::uint64_t>(st.st_size) > max_blob_bytes_) {
    return zarn::make_error("blob " + *id + " exceeds the store's size limit");
  }

  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("cannot read blob " + *id);
    }
    // A file that shrank since fstat ends the loop early; the shorter bytes then fail the hash
    // check.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);

  // A hash mismatch marks this exact file version corrupt, so has() and state() stop reporting it
  // as present.
  if (content_id_of(bytes) != *id) {
    std::lock_guard lock(mu_);
    book_.corrupt[*id] = stamp_of(st);
    return zarn::make_error("blob " + *id + " is corrupt");
  }
  {
    std::lock_guard lock(mu_);
    // A good read clears any earlier mark.
    book_.corrupt.erase(*id);
  }
  return std::optional<Bytes>(std::move(bytes));
}

zarn::Result<std::string> FsBlobStore::put(ByteView bytes) {
  return store_bytes(content_id_of(bytes), bytes);
}

zarn::Result<std::string> FsBlobStore::put_checked(std::string_view expected_id, ByteView bytes) {
  auto expected = normalize_content_id(expected_id);
  if (!expected) return zarn::make_error("invalid content id");
  std::string actual = content_id_of(bytes);
  // Bytes are hashed and rejected before any reservation or file is made.
  if (actual != *expected) return zarn::make_error("bytes do not match content id " + *expected);
  return store_bytes(actual, bytes);
}

zarn::Result<std::string> FsBlobStore::put_hashed(const HashedBytes& blob) {
  // Takes the id that HashedBytes carries and does not hash again here.
  return store_bytes(blob.id(), blob.bytes());
}

zarn::Result<bool> FsBlobStore::matches(const HashedBytes& blob) const {
  if (root_.empty()) return zarn::make_error("content store has no folder");
  const std::string& id = blob.id();
  Fd fd(::open((root_ / id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return sys_error("cannot open blob " + id);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_error("cannot stat blob " + id);
  if (!S_ISREG(st.st_mode)) return zarn::make_error("blob " + id + " is not a regular file");

  // The given bytes hash to the id, so a file that differs from them does not: it is damaged.
  const ByteView want = blob.bytes();
  // Compares bytes instead of hashing, so a size mismatch is settled without any read.
  bool same = static_cast<std::uint64_t>(st.st_size) == want.size();
  if (same) {
    // The chunk is one byte larger than the expected size when that is small. Example: for 10
    // expected bytes the chunk holds 11, so a file longer than its stat size shows up as a
    // mismatch.
    Bytes chunk(std::min<std::size_t>(want.size(), kCompareChunk) + 1);
    std::size_t done = 0;
    while (same) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error("cannot read blob " + id);
      }
      if (n == 0) break;
      const auto got = static_cast<std::size_t>(n);
      // got is checked against the remaining bytes before memcmp, so the comparison never reads
      // past want.
      same = got <= want.size() - done && std::memcmp(chunk.data(), want.data() + done, got) == 0;
      done += got;
    }
    // A file that ends early leaves done short of the size and fails.
    same = same && done == want.size();
  }
  std::lock_guard lock(mu_);
  if (same) {
    book_.corrupt.erase(id);
  } else {
    book_.corrupt[id] = stamp_of(st);
  }
  return same;
}

// Counts only regular files with canonical blob names, skipping except_id. Example: when 100 bytes
// are stored and a 40-byte blob is rewritten with the same 40 bytes, usage reports 60 and the
// admission check adds 40.
zarn::Result<FsBlobStore::Usage> FsBlobStore::usage(const std::string& except_id) const {
  auto listing = list_folder(root_, max_scan_entries_);
  if (!listing) return std::move(listing).take_error();
  Usage u;
  u.complete = listing->complete;
  for (const auto& name : listing->names) {
    if (name == except_id || !is_blob_name(name)) continue;
    if (auto st = regular_file(root_ / name)) {
      ++u.blobs;
      u.bytes += static_cast<std::uint64_t>(st->st_size);
    }
  }
  return u;
}

// The caller holds mu_. This undoes one reservation, and the per-id count lets two concurrent puts
// of the same id release separately.
void FsBlobStore::release_locked(const std::string& id, std::uint64_t bytes,
                                 const std::string& temp_name) {
  book_.reserved_bytes -= bytes;
  book_.reserved_blobs -= 1;
  if (--book_.writing[id] <= 0) book_.writing.erase(id);
  book_.temp_files.erase(temp_name);
}

zarn::Result<std::string> FsBlobStore::store_bytes(const std::string& id, ByteView bytes) {
  if (root_.empty()) return zarn::make_error("content store has no folder");
  if (bytes.size() > max_blob_bytes_) {
    return zarn::make_error("blob of " + std::to_string(bytes.size()) + " bytes exceeds the " +
                            std::to_string(max_blob_bytes_) + "-byte limit");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(root_, ec)) {
    std::filesystem::create_directories(root_, ec);
    if (ec) return zarn::make_error("cannot create content store folder: " + ec.message());
    // A newly created folder is restricted to its owner.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  }

  const std::string temp_name = std::string(kTempPrefix) + random_hex(12);
  const std::uint64_t size = bytes.size();
  {
    // Admission happens under write_mu_, so two writers cannot both pass the check against the
    // same usage.
    std::lock_guard admit(write_mu_);
    auto used = usage(id);
    if (!used) return std::move(used).take_error();
    // An incomplete listing cannot prove the limits hold, so the write is refused.
    if (!used->complete) {
      return zarn::make_error("content store folder holds more than " +
                              std::to_string(max_scan_entries_) + " entries");
    }
    std::lock_guard lock(mu_);
    // Example: with max_blobs 100, 98 files and 1 reservation, 98+1+1 = 100 is admitted; the next
    // put would reach 101 and is refused.
    if (used->blobs + book_.reserved_blobs + 1 > max_blobs_) {
      return zarn::make_error("content store is full (" + std::to_string(max_blobs_) + " blobs)");
    }
    if (used->bytes + book_.reserved_bytes + size > max_total_bytes_) {
      return zarn::make_error("content store is full (" + std::to_string(max_total_bytes_) +
                              " bytes)");
    }
    // The reservation lasts until release_locked runs on success or failure.
    book_.reserved_bytes += size;
    book_.reserved_blobs += 1;
    book_.writing[id] += 1;
    book_.temp_files.insert(temp_name);
  }

  const std::filesystem::path temp_path = root_ / temp_name;
  // Every failure after admission must remove the temp file and give the reservation back.
  auto fail = [&](zarn::Error e) -> zarn::Result<std::string> {
    ::unlink(temp_path.c_str());
    std::lock_guard lock(mu_);
    release_locked(id, size, temp_name);
    return e;
  };

  // O_EXCL never reuses an existing file, even if a random name repeats.
  Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(sys_error("cannot create temporary blob file"));
  if (auto w = write_all(fd.get(), bytes); !w) return fail(std::move(w).take_error());
  // The data is synced before the rename, so the renamed blob is complete on disk.
  if (::fsync(fd.get()) != 0) return fail(sys_error("cannot flush blob"));
  if (!fd.close()) return fail(sys_error("cannot close blob"));

  {
    // Renaming between eviction passes: a pass never deletes a blob that was just replaced.
    std::lock_guard writer(write_mu_);
    const Fd shared = lock_holders(root_, LOCK_SH);
    // rename atomically replaces any file already stored under this id.
    if (::rename(temp_path.c_str(), (root_ / id).c_str()) != 0) {
      zarn::Error e = sys_error("cannot move blob into place");
      ::unlink(temp_path.c_str());
      std::lock_guard lock(mu_);
      release_locked(id, size, temp_name);
      return e;
    }
    {
      std::lock_guard lock(mu_);
      release_locked(id, size, temp_name);
      // The new file replaces whatever version was marked corrupt.
      book_.corrupt.erase(id);
    }
    record_put(id);
  }
  // Make the rename itself durable; the blob is already complete either way.
  Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or sync the folder is ignored.
  if (dir.get() >= 0) ::fsync(dir.get());
  return id;
}

bool FsBlobStore::marked_corrupt_locked(const std::string& id, const FileStamp& stamp) const {
  auto it = book_.corrupt.find(id);
  // A mark applies only while the file still has the stamp recorded with it.
  return it != book_.corrupt.end() && it->second == stamp;
}

bool FsBlobStore::has(std::string_view raw_id) const {
  auto id = normalize_content_id(raw_id);
  if (!id || root_.empty()) return false;
  auto st = regular_file(root_ / *id);
  // Oversized files do not count; has() neither reads nor hashes.
  if (!st || static_cast<std::uint64_t>(st->st_size) > max_blob_bytes_) return false;
  std::lock_guard lock(mu_);
  return !marked_corrupt_locked(*id, stamp_of(*st));
}

BlobState FsBlobStore::state(std::string_view raw_id) const {
  auto id = normalize_content_id(raw_id);
  if (!id || root_.empty()) return BlobState::Unavailable;
  auto st = regular_file(root_ / *id);
  std::lock_guard lock(mu_);
  if (st && static_cast<std::uint64_t>(st->st_size) <= max_blob_bytes_ &&
      !marked_corrupt_locked(*id, stamp_of(*st))) {
    return BlobState::Present;
  }
  // With no usable file, an id that is still being written reports Pending.
  if (book_.writing.count(*id) != 0) return BlobState::Pending;
  return BlobState::Unavailable;
}

zarn::Result<EvictReport> FsBlobStore::evict_unreferenced(
    const std::unordered_set<std::string>& referenced, std::chrono::seconds min_age) {
  if (root_.empty()) return zarn::make_error("content store has no folder");
  // Referenced ids are normalized so they compare with file names; invalid ones are dropped.
  std::unordered_set<std::string> keep;
  for (const auto& r : referenced) {
    if (auto id = normalize_content_id(r)) keep.insert(*id);
  }
  // File modification times are wall-clock, so the age check uses system_clock.
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t min_age_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(min_age).count();

  // Held for the whole pass, so this process admits and renames nothing until it ends.
  std::lock_guard writer(write_mu_);
  // Writes in flight were admitted under write_mu_, so this copy is complete for the pass.
  std::unordered_map<std::string, int> writing;
  std::unordered_set<std::string> temp_files;
  std::unordered_set<std::string> ours;  // blobs this holder stored
  {
    std::lock_guard lock(mu_);
    writing = book_.writing;
    temp_files = book_.temp_files;
    ours = book_.stored;
  }
  auto listing = list_folder(root_, max_scan_entries_);
  if (!listing) return std::move(listing).take_error();
  // An empty folder needs no lock and leaves the record untouched.
  if (listing->names.empty()) return EvictReport{};

  // What another holder names stays, whatever this holder's document says.
  const Fd exclusive = lock_holders(root_, LOCK_EX);
  // Waits for every other process's put to finish moving its blob and writing its record.
  if (exclusive.get() < 0) return sys_error("cannot lock the content store's holder records");
  std::unordered_set<std::string> theirs;
  auto holders = list_folder(root_ / kHoldersDir, max_scan_entries_);
  if (!holders) return std::move(holders).take_error();
  // A record left unread could protect a blob, so the pass refuses to continue.
  if (!holders->complete) return zarn::make_error("too many holder records in the content store");
  for (const auto& name : holders->names) {
    // Skips dot names, such as the temp files that record rewrites use.
    if (name.starts_with('.')) continue;
    auto record = read_holder_record(root_ / kHoldersDir / name);
    if (!record) return std::move(record).take_error();
    // This holder's own "named" lines are ignored, because keep replaces them.
    if (name == holder_key_) {
      ours.insert(record->stored.begin(), record->stored.end());
      continue;
    }
    theirs.insert(record->named.begin(), record->named.end());
  }

  EvictReport report;
  report.complete = listing->complete;
  for (const auto& name : listing->names) {
    bool blob = is_blob_name(name);
    bool temp = name.compare(0, kTempPrefix.size(), kTempPrefix) == 0;
    if (!blob && !temp) continue;  // not ours: leave foreign files alone
    // A blob stays if the caller references it, a write for it is in flight, this holder never
    // stored it, or another holder names it.
    if (blob && (keep.count(name) != 0 || writing.count(name) != 0 || ours.count(name) == 0 ||
                 theirs.count(name) != 0)) {
      continue;
    }
    // A temp file that a write in this process still owns is left alone.
    if (temp && temp_files.count(name) != 0) continue;
    const auto path = root_ / name;
    auto st = regular_file(path);
    // Symlinks and files that have vanished are skipped.
    if (!st) continue;
    // Example: with min_age at 3600 s, a file modified ten minutes ago is kept.
    if (now_ns - stamp_of(*st).mtime_ns < min_age_ns) continue;
    // A failed unlink skips the file and is not counted.
    if (::unlink(path.c_str()) != 0) continue;
    if (blob) {
      ++report.blobs_removed;
      report.bytes_removed += static_cast<std::uint64_t>(st->st_size);
      // Dropped from ours so that the rewritten record no longer lists it.
      ours.erase(name);
      std::lock_guard lock(mu_);
      book_.corrupt.erase(name);
      book_.stored.erase(name);
    } else {
      ++report.temp_files_removed;
    }
  }

  // This holder's record again: what it still stores and what its document names now.
  if (!holder_key_.empty()) {
    std::ostringstream text;
    text << "# blobs held for " << holder_label_ << "\n";
    // Own "p" ids still present are written back as "s", and keep becomes the only named set.
    for (const auto& id : ours) text << "s " << id << "\n";
    for (const auto& id : keep) text << "r " << id << "\n";
    const std::string bytes = text.str();
    const auto dir = root_ / kHoldersDir;
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    // The temp name starts with '.', so readers at the holder listing skip it.
    const auto temp = dir / (std::string(kTempPrefix) + random_hex(12));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    const bool written = fd.get() >= 0 && zarn::write_all(fd.get(), bytes.data(), bytes.size()) &&
                         ::fsync(fd.get()) == 0 && fd.close() &&
                         ::rename(temp.c_str(), (dir / holder_key_).c_str()) == 0;
    if (!written) {
      ::unlink(temp.c_str());
      // Blobs already unlinked in this pass stay removed even when this error is returned.
      return sys_error("cannot write the content store's holder record");
    }
  }
  return report;
}

}  // namespace strata::blobstore
