/*
 * Tests import_file, which takes a path and a shared blob store and either refuses the file with
 * one of a fixed set of messages or stores its bytes and describes them as an ImportedFile, and
 * attachment_for, which turns that description into a document attachment. Real file stores in a
 * temporary folder sit beside MemoryStore fault modes and MisnamingStore, so every refusal message
 * is tied to a case that causes it. An optional callback passed to import_file returns the blob
 * ids messages still name, and a full store evicts only blobs outside that set.
 */
#include "attachments/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "attachments/support.h"
#include "platform/strata/fs_blob_store.h"
#include "platform/strata/temp_dir.h"

namespace chat::attachments {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::MemoryStore;
using testing::png_header;
using testing::write_bytes;
using testing::write_sparse;

// 32 × 1024 × 1024 bytes; the boundary test writes a file of exactly this size and one a byte
// larger.
constexpr std::uint64_t k32MiB = 33554432;

// Keeps whatever it is given and reads it back faithfully, but under a name of its own
// choosing: a well-formed id that is not the bytes' hash.
class MisnamingStore final : public strata::blobstore::BlobStore {
 public:
  // Any id other than kName yields an empty optional, not an error, as a store that lacks the blob
  // would answer.
  zarn::Result<std::optional<strata::blobstore::Bytes>> get(std::string_view id) const override {
    if (id != kName) return std::optional<strata::blobstore::Bytes>();
    return std::optional<strata::blobstore::Bytes>(stored_);
  }
  // Each put replaces the single stored buffer and answers kName whatever the bytes, so reading
  // back under the answered name returns exactly what was given.
  zarn::Result<std::string> put(strata::blobstore::ByteView bytes) override {
    stored_.assign(bytes.begin(), bytes.end());
    return std::string(kName);
  }
  // The expected id is ignored, so the store itself never objects to the mismatch.
  zarn::Result<std::string> put_checked(std::string_view,
                                        strata::blobstore::ByteView bytes) override {
    return put(bytes);
  }
  // Evicts nothing and reports an empty result.
  zarn::Result<strata::blobstore::EvictReport> evict_unreferenced(
      const std::unordered_set<std::string>&, std::chrono::seconds) override {
    return strata::blobstore::EvictReport{};
  }
  bool has(std::string_view id) const override { return id == kName; }
  // Reports every id as present, even ones never stored.
  strata::blobstore::BlobState state(std::string_view) const override {
    return strata::blobstore::BlobState::Present;
  }

 private:
  // 64 characters, the same length as the ids the attachment_for test builds with std::string(64,
  // 'a').
  static constexpr std::string_view kName =
      "0000000000000000000000000000000000000000000000000000000000000000";
  strata::blobstore::Bytes stored_;
};

class ImportFile : public ::testing::Test {
 protected:
  // Builds a new store over the same folder on each call; 64 << 20 is 64 MiB and 1 << 30 is 1 GiB,
  // both above the 32 MiB import cap.
  std::shared_ptr<strata::blobstore::BlobStore> fs_store() {
    return std::make_shared<strata::blobstore::FsBlobStore>(
        dir_.path() / "store", std::uint64_t{64} << 20, std::uint64_t{1} << 30, 1000, 10000);
  }
  fs::path file(const std::string& name) const { return dir_.path() / name; }

  zarn_test::TempDir dir_;
};

// Both files come from write_sparse; the file of exactly k32MiB bytes is accepted and read back
// whole, and one more byte is refused.
TEST_F(ImportFile, SizeBoundaryIsExactly32MiB) {
  auto store = fs_store();
  write_sparse(file("max.bin"), k32MiB);
  write_sparse(file("over.bin"), k32MiB + 1);

  auto ok = import_file(file("max.bin"), store);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->size, k32MiB);
  EXPECT_EQ(ok->name, "max.bin");
  auto stored = store->get(ok->blob);
  ASSERT_TRUE(stored.has_value() && stored.value().has_value());
  EXPECT_EQ(stored.value()->size(), k32MiB);
  // The answered blob id must equal the content id computed from the bytes read back.
  EXPECT_EQ(strata::blobstore::content_id_of(*stored.value()), ok->blob);

  auto over = import_file(file("over.bin"), store);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "file is not shareable or exceeds 32 MiB");
}

TEST_F(ImportFile, RefusesWhatCannotBeShared) {
  write_bytes(file("empty.txt"), "");
  fs::create_directory(file("folder"));
  ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
  // Links are followed: a link to a folder is refused like the folder itself, while a link to
  // nothing counts as missing.
  fs::create_symlink(file("folder"), file("link-to-folder"));
  fs::create_symlink(file("gone"), file("dangling"));
  struct Case {
    const char* label;
    fs::path path;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing", file("nothing-here.png"), "file is unavailable"},
      {"empty path", fs::path(), "file is unavailable"},
      {"dangling link", file("dangling"), "file is unavailable"},
      {"directory", file("folder"), "file is not shareable or exceeds 32 MiB"},
      {"link to a directory", file("link-to-folder"), "file is not shareable or exceeds 32 MiB"},
      {"fifo", file("pipe"), "file is not shareable or exceeds 32 MiB"},
      {"device", "/dev/null", "file is not shareable or exceeds 32 MiB"},
      {"empty file", file("empty.txt"), "file is empty"},
      // A regular file of size 0 whose reads fail.
      {"unreadable", "/proc/self/mem", "could not read file"},
  };
  // Refused files are checked against a store that counts what it holds, so a put made before
  // refusing would show at the end.
  auto store = std::make_shared<MemoryStore>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = import_file(c.path, store);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(store->size(), 0u) << "refused files must not reach the store";
}

TEST_F(ImportFile, StoreFailuresAreReported) {
  write_bytes(file("a.txt"), "hello");
  struct Case {
    const char* label;
    std::shared_ptr<strata::blobstore::BlobStore> store;
    const char* error;
  };
  // A null store, a refusing store and a malformed id all give the refusal message; lost, altered
  // or misnamed bytes give the verification message instead.
  const std::vector<Case> cases = {
      {"no store installed", nullptr, "shared content store refused the attachment"},
      {"store refuses", std::make_shared<MemoryStore>(MemoryStore::Fault::Refuse),
       "shared content store refused the attachment"},
      {"store answers a malformed id", std::make_shared<MemoryStore>(MemoryStore::Fault::BadId),
       "shared content store refused the attachment"},
      {"stored bytes lost", std::make_shared<MemoryStore>(MemoryStore::Fault::Lose),
       "shared byte verification failed"},
      {"stored bytes altered", std::make_shared<MemoryStore>(MemoryStore::Fault::Alter),
       "shared byte verification failed"},
      // Reading back under the answered name would give the same bytes, yet the name is wrong.
      {"stored under another id", std::make_shared<MisnamingStore>(),
       "shared byte verification failed"},
      {"file store over its blob limit",
       std::make_shared<strata::blobstore::FsBlobStore>(dir_.path() / "tiny", 4, 1 << 20, 10, 100),
       "shared content store refused the attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = import_file(file("a.txt"), c.store);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Puts `bytes` into `store` and dates the stored file an hour back, past eviction's minimum age.
std::string put_aged(strata::blobstore::BlobStore& store, const std::filesystem::path& root,
                     const std::string& bytes) {
  // Relies on the file store keeping each blob as a file named by its id directly under root; the
  // utimensat check fails otherwise.
  auto id = store.put({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(id.has_value());
  if (!id) return {};
  // The first entry sets the access time and the second the modification time, both to an hour
  // before now.
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  EXPECT_EQ(::utimensat(AT_FDCWD, (root / id.value()).c_str(), times, 0), 0);
  return id.value();
}

// The store's third limit is 2, so after two aged puts it holds no room for a third blob.
TEST_F(ImportFile, AFullStoreEvictsWhatNoMessageNamesBeforeRefusing) {
  // Room for two blobs: one a message still names, one nothing names any more.
  const auto root = dir_.path() / "full";
  auto store = std::make_shared<strata::blobstore::FsBlobStore>(root, 1 << 20, 1 << 20, 2, 100);
  const std::string named = put_aged(*store, root, "still shown in a message");
  const std::string orphan = put_aged(*store, root, "its message was deleted");
  write_bytes(file("new.txt"), "a new attachment");

  // With no callback nothing counts as unreferenced, so the orphan stays and the import is
  // refused.
  auto refused = import_file(file("new.txt"), store);
  ASSERT_FALSE(refused.has_value()) << "without the document's references nothing is evicted";
  EXPECT_EQ(refused.error(), kStoreRefused);
  EXPECT_TRUE(store->has(orphan));

  int asked = 0;
  // The callback is asked once; orphan is evicted, named is kept, and the new blob takes the freed
  // room.
  auto imported = import_file(file("new.txt"), store, [&] {
    ++asked;
    return std::unordered_set<std::string>{named};
  });
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(store->has(imported->blob));
  EXPECT_TRUE(store->has(named));
  EXPECT_FALSE(store->has(orphan));

  // When everything stored is still named, the import fails as before.
  write_bytes(file("third.txt"), "one too many");
  // Both stored blobs are now named, so eviction frees nothing and the import is refused again.
  auto full = import_file(file("third.txt"), store, [&] {
    return std::unordered_set<std::string>{named, imported->blob};
  });
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), kStoreRefused);
}

// The video flag follows the extension in any letter case, while width and height are read from
// PNG header bytes whatever the extension: clip.MP4 and the .gif holding PNG bytes both report 640
// × 480.
TEST_F(ImportFile, KindComesFromTheNameAndSizeFromTheBytes) {
  const std::string png = png_header(640, 480) + std::string(100, 'x');
  write_bytes(file("clip.MP4"), png);
  write_bytes(file("photo.png"), png);
  write_bytes(file("broken.png"), "\x89PNG but not really");
  // A zero width clears the height too, giving 0 × 0 rather than 0 × 480.
  write_bytes(file("zero-wide.png"), png_header(0, 480));
  write_bytes(file("notes.txt"), "some notes");
  // The invalid 0xFF byte in the name is expected back as the replacement character, encoded EF BF
  // BD.
  write_bytes(file("bad\xFFname.gif"), png);
  struct Case {
    const char* label;
    std::string name;
    ImportedFile want;  // blob and size filled in below
  };
  // ImportedFile fields in order: blob, name, size, video flag, width, height.
  const std::vector<Case> cases = {
      {"upper-case video extension", "clip.MP4", {"", "clip.MP4", 0, true, 640, 480}},
      {"picture", "photo.png", {"", "photo.png", 0, false, 640, 480}},
      {"unrecognised picture", "broken.png", {"", "broken.png", 0, false, 0, 0}},
      {"picture without width", "zero-wide.png", {"", "zero-wide.png", 0, false, 0, 0}},
      {"plain file", "notes.txt", {"", "notes.txt", 0, false, 0, 0}},
      {"malformed name", "bad\xFFname.gif", {"", "bad\xEF\xBF\xBDname.gif", 0, false, 640, 480}},
  };
  auto store = fs_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = import_file(file(c.name), store);
    ASSERT_TRUE(r.has_value()) << r.error();
    ImportedFile want = c.want;
    const std::string bytes = zarn_test::read_file(file(c.name));
    want.blob = strata::blobstore::content_id_of(bytes_of(bytes));
    want.size = bytes.size();
    EXPECT_EQ(r.value(), want);
  }
}

// A video flag wins and drops the dimensions, keeping the size (99) last; an image needs both
// width and height nonzero, and otherwise the result is a plain file carrying the size.
TEST(AttachmentFor, ChoosesVideoImageOrFile) {
  const std::string blob(64, 'a');
  EXPECT_EQ(attachment_for({blob, "v.mp4", 99, true, 640, 480}),
            document::Attachment(document::VideoAttachment{"v.mp4", blob, 0, 0, 99}));
  EXPECT_EQ(attachment_for({blob, "p.png", 99, false, 640, 480}),
            document::Attachment(document::ImageAttachment{"p.png", blob, 640, 480}));
  EXPECT_EQ(attachment_for({blob, "p.png", 99, false, 640, 0}),
            document::Attachment(document::FileAttachment{"p.png", blob, 99}));
  EXPECT_EQ(attachment_for({blob, "p.png", 99, false, 0, 0}),
            document::Attachment(document::FileAttachment{"p.png", blob, 99}));
}

}  // namespace
}  // namespace chat::attachments
