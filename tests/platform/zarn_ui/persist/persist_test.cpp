#include "platform/zarn_ui/persist/persist.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "platform/crdt/chunks.h"

namespace {

namespace fs = std::filesystem;
using zarn_ui::persist::DocumentHandle;

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarn-persist-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "data" / "workspace.automerge";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<DocumentHandle> open_file() {
    auto handle = zarn_ui::persist::open_migrating({"test"}, {}, path_);
    EXPECT_TRUE(handle.has_value()) << (handle ? "" : handle.error());
    return handle ? std::move(*handle) : nullptr;
  }

  static void put(DocumentHandle& h, const std::string& key, std::int64_t v) {
    ASSERT_TRUE(h.doc().put(crdt::ObjId::root(), key, v).has_value());
    h.doc().commit();
  }

  static std::optional<std::int64_t> read(DocumentHandle& h, const std::string& key) {
    auto v = h.doc().get(crdt::ObjId::root(), key);
    return v ? v->as_int() : std::nullopt;
  }

  std::vector<std::uint8_t> file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(PersistTest, SavedChangesLoadAgainWithTheSameHeads) {
  std::vector<crdt::ChangeHash> heads;
  {
    auto h = open_file();
    ASSERT_TRUE(h);
    for (int i = 0; i < 20; ++i) {
      put(*h, "k" + std::to_string(i), i);
      ASSERT_TRUE(h->save().has_value());
    }
    heads = h->doc().heads();
  }
  auto h = open_file();
  ASSERT_TRUE(h);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read(*h, "k" + std::to_string(i)), i);
  EXPECT_EQ(h->doc().heads(), heads);
}

TEST_F(PersistTest, InMemoryOpenWritesNothing) {
  auto h = zarn_ui::persist::open({"test"}, {});
  ASSERT_TRUE(h.has_value());
  put(**h, "k", 1);
  EXPECT_TRUE((*h)->save().has_value());
  EXPECT_TRUE((*h)->path().empty());
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

TEST_F(PersistTest, TornTailIsIgnoredAndTrimmed) {
  {
    auto h = open_file();
    put(*h, "kept", 7);
    ASSERT_TRUE(h->save().has_value());
  }
  const auto intact = file_bytes();
  // The first half of a real change chunk, as a crash mid-append leaves it.
  crdt::Document other;
  ASSERT_TRUE(other.put(crdt::ObjId::root(), "lost", std::int64_t{1}).has_value());
  const auto torn = other.save_incremental();
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(torn.data()), torn.size() / 2);
  }
  {
    auto read_only = zarn_ui::persist::read_document(path_);
    ASSERT_TRUE(read_only.has_value());
    EXPECT_TRUE(read_only->torn_tail);
    EXPECT_TRUE(read_only->damage.empty());
    EXPECT_EQ(file_bytes().size(), intact.size() + torn.size() / 2);  // reading writes nothing
  }
  {
    auto h = open_file();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->open_report().torn_tail);
    EXPECT_FALSE(h->open_report().set_aside);
    EXPECT_EQ(read(*h, "kept"), 7);
    EXPECT_EQ(file_bytes().size(), intact.size());
    put(*h, "after", 8);
    ASSERT_TRUE(h->save().has_value());
  }
  auto h = open_file();
  EXPECT_EQ(read(*h, "kept"), 7);
  EXPECT_EQ(read(*h, "after"), 8);
}

TEST_F(PersistTest, UnreadableFileIsSetAsideNotOverwritten) {
  const std::vector<std::string> bad_files = {
      "garbage that is not a document",
      std::string("ZARNDOC1") + std::string(30, '\x01'),
  };
  for (const auto& content : bad_files) {
    SCOPED_TRACE(content.size());
    fs::remove_all(dir_ / "data");
    fs::create_directories(path_.parent_path());
    { std::ofstream(path_, std::ios::binary) << content; }
    {
      auto h = open_file();
      ASSERT_TRUE(h);
      EXPECT_FALSE(read(*h, "anything").has_value());
    }
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      const auto name = entry.path().filename().string();
      if (name.rfind("workspace.automerge.corrupt-", 0) == 0) {
        ++aside;
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
      }
    }
    EXPECT_EQ(aside, 1);
  }
}

// Every single-byte change of a file of several change chunks: damage is never taken for a torn
// tail, the file is set aside unchanged, and every chunk that verifies is kept.
TEST_F(PersistTest, DamageAnywhereIsSetAsideAndEveryIntactChunkKept) {
  {
    auto h = open_file();
    // A document chunk large enough that the small saves below are appended after it.
    auto text = h->doc().put_object(crdt::ObjId::root(), "body", crdt::ObjType::Text);
    std::string body;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) body.push_back(static_cast<char>('a' + rng() % 26));
    ASSERT_TRUE(h->doc().splice_text(*text, 0, 0, body).has_value());
    ASSERT_TRUE(h->save().has_value());
    for (int i = 0; i < 3; ++i) {
      put(*h, "k" + std::to_string(i), i);
      ASSERT_TRUE(h->save().has_value());
    }
  }
  const auto good = file_bytes();
  const auto scan = crdt::scan_chunks(good);
  ASSERT_EQ(scan.pieces.size(), 4u);
  ASSERT_TRUE(scan.pieces[0].document);
  std::size_t silent = 0;
  for (std::size_t at = 0; at < good.size(); at += 7) {
    SCOPED_TRACE(at);
    fs::remove_all(path_.parent_path());
    fs::create_directories(path_.parent_path());
    auto bad = good;
    bad[at] ^= 0x5a;
    {
      std::ofstream(path_, std::ios::binary)
          .write(reinterpret_cast<const char*>(bad.data()), bad.size());
    }
    auto read_only = zarn_ui::persist::read_document(path_);
    EXPECT_EQ(file_bytes(), bad);
    if (!read_only || read_only->damage.empty()) ++silent;
    auto h = open_file();
    ASSERT_TRUE(h);
    const auto& report = h->open_report();
    ASSERT_TRUE(report.set_aside.has_value());
    std::ifstream in(*report.set_aside, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bad);
    // The chunk holding `at` is lost; the ones before it still read, the later ones are kept
    // in the file waiting for it. Key k<i> is in chunk i + 1.
    std::size_t damaged = 0;
    while (scan.pieces[damaged].offset + scan.pieces[damaged].size <= at) ++damaged;
    for (std::size_t i = 0; i + 1 < damaged; ++i) EXPECT_EQ(read(*h, "k" + std::to_string(i)), i);
    EXPECT_EQ(h->doc().queued_changes(), damaged == 0 ? 3 : 3 - damaged);
  }
  EXPECT_EQ(silent, 0u);
}

TEST_F(PersistTest, SymlinkFifoAndLeftoversAreHandled) {
  fs::create_directories(path_.parent_path());
  // A compaction killed before its rename leaves a temporary file behind.
  { std::ofstream(fs::path(path_.string() + ".tmp")) << "partial"; }
  auto h = open_file();
  ASSERT_TRUE(h);
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  // Another path to the same file meets the same lock (in another process).
  const fs::path link = dir_ / "link.automerge";
  fs::create_symlink(path_, link);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(zarn_ui::persist::open_migrating({"test"}, {}, link) ? 1 : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  h.reset();
  // Only regular files are opened: a FIFO is refused at once instead of blocking.
  const fs::path fifo = dir_ / "fifo.automerge";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = zarn_ui::persist::open_migrating({"test"}, {}, fifo);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("not a regular file"), std::string::npos) << opened.error();
  EXPECT_FALSE(zarn_ui::persist::read_document(fifo).has_value());
}

TEST_F(PersistTest, ManySavesCompactTheFile) {
  auto h = open_file();
  auto text = h->doc().put_object(crdt::ObjId::root(), "text", crdt::ObjType::Text);
  ASSERT_TRUE(text.has_value());
  // Letters that do not compress away, so the appended changes pass the megabyte floor.
  std::uint32_t x = 12345;
  std::string chunk(8192, 'a');
  for (int i = 0; i < 300; ++i) {
    for (char& c : chunk) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    ASSERT_TRUE(h->doc().splice_text(*text, 0, 0, chunk).has_value());
    ASSERT_TRUE(h->save().has_value());
  }
  const auto scan = crdt::scan_chunks(file_bytes());
  EXPECT_FALSE(scan.damaged());
  EXPECT_FALSE(scan.torn_tail);
  h.reset();
  h = open_file();
  EXPECT_EQ(h->doc().length(*text), 300u * 8192u);
}

TEST_F(PersistTest, SmallChangesAppendUntilTheyMatchTheSnapshotInNumber) {
  auto h = open_file();
  for (int i = 0; i < 200; ++i) put(*h, "k" + std::to_string(i), i);
  ASSERT_TRUE(h->save().has_value());
  const auto pieces = [&] { return crdt::scan_chunks(file_bytes()).pieces.size(); };
  ASSERT_EQ(pieces(), 1u);
  // A small change's chunk is larger than its share of the compressed snapshot, so the appended
  // bytes pass the snapshot's long before the changes do: rewriting then would rewrite at
  // nearly every save.
  for (int i = 0; i < 199; ++i) {
    put(*h, "k" + std::to_string(i), i + 1000);
    ASSERT_TRUE(h->save().has_value());
  }
  EXPECT_EQ(pieces(), 200u);
  put(*h, "last", 1);
  ASSERT_TRUE(h->save().has_value());
  EXPECT_EQ(pieces(), 1u);
  h.reset();
  h = open_file();
  EXPECT_EQ(read(*h, "k0"), 1000);
  EXPECT_EQ(read(*h, "k199"), 199);
  EXPECT_EQ(read(*h, "last"), 1);
}

TEST_F(PersistTest, DebouncedSaveWaitsForTheDeadline) {
  auto handle = zarn_ui::persist::open_migrating({"test"}, {std::chrono::milliseconds(100)}, path_);
  ASSERT_TRUE(handle.has_value());
  auto& h = **handle;
  const auto t0 = std::chrono::steady_clock::now();
  put(h, "k", 1);
  h.note_changed(t0);
  ASSERT_TRUE(h.save_deadline().has_value());
  const auto before = file_bytes().size();
  ASSERT_TRUE(h.save_if_due(t0 + std::chrono::milliseconds(50)).has_value());
  EXPECT_EQ(file_bytes().size(), before);
  ASSERT_TRUE(h.save_if_due(t0 + std::chrono::milliseconds(100)).has_value());
  EXPECT_GT(file_bytes().size(), before);
  EXPECT_FALSE(h.save_deadline().has_value());
}

TEST_F(PersistTest, SecondOpenIsRefusedInAnotherProcessAndFileStaysIntact) {
  auto h = open_file();
  put(*h, "k", 1);
  ASSERT_TRUE(h->save().has_value());
  const auto before = file_bytes();

  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    auto second = zarn_ui::persist::open_migrating({"test"}, {}, path_);
    std::string msg = second ? "opened" : second.error();
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(second ? 1 : 0);
  }
  ::close(pipefd[1]);
  std::string msg;
  char buf[256];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << msg;
  EXPECT_NE(msg.find("in use by another running instance"), std::string::npos) << msg;
  EXPECT_EQ(file_bytes(), before);
}

// A child saves in a loop and reports each completed save; the parent kills it at a random
// point. Everything reported saved must load again.
TEST_F(PersistTest, KilledDuringSaveLoopLosesNothingSaved) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir_ / "data");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      auto h = zarn_ui::persist::open_migrating({"test"}, {}, path_);
      if (!h) ::_exit(2);
      auto text = (*h)->doc().put_object(crdt::ObjId::root(), "log", crdt::ObjType::Text);
      if (!text) ::_exit(3);
      for (std::int64_t i = 0;; ++i) {
        (void)(*h)->doc().put(crdt::ObjId::root(), "k" + std::to_string(i), i);
        (void)(*h)->doc().splice_text(*text, 0, 0, "entry " + std::to_string(i) + "\n");
        if (!(*h)->save()) ::_exit(4);
        if (::write(pipefd[1], &i, sizeof i) != sizeof i) ::_exit(5);
      }
    }
    ::close(pipefd[1]);
    const int wanted = std::uniform_int_distribution<int>(1, 250)(rng);
    std::int64_t last = -1;
    for (int n = 0; n < wanted; ++n) {
      std::int64_t v;
      if (::read(pipefd[0], &v, sizeof v) != sizeof v) break;
      last = v;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(pipefd[0]);
    ASSERT_GE(last, 0);

    auto h = open_file();
    ASSERT_TRUE(h);
    for (std::int64_t i = 0; i <= last; ++i) {
      ASSERT_EQ(read(*h, "k" + std::to_string(i)), i) << "change " << i << " of " << last;
    }
  }
}

// A whole save leaves authenticated load facts beside the file, and the next open builds the
// document from them. Facts that are missing, damaged, made under another folder's key or for
// other bytes are ignored: the document opens with the full check and reads the same.
TEST_F(PersistTest, FactsBesideTheFileSpeedOpeningOnlyWhenTheyAreThisFoldersAndThisFiles) {
  const fs::path facts = path_.string() + ".facts";
  const fs::path key = path_.parent_path() / "facts.key";
  // Writes `value` under "v" and saves the document whole.
  auto save_whole = [&](const fs::path& file, std::int64_t value) {
    auto h = zarn_ui::persist::open_migrating({"test"}, {}, file);
    ASSERT_TRUE(h) << h.error();
    crdt::Document doc = (*h)->doc().fork(crdt::ActorId{});
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(doc.put(crdt::ObjId::root(), "k" + std::to_string(i), i));
    ASSERT_TRUE(doc.put(crdt::ObjId::root(), "v", value));
    doc.commit({}, 1);
    ASSERT_TRUE((*h)->replace(std::move(doc)));
  };
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto spill = [](const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Opens the file, says whether the facts were used, and checks what it reads.
  auto opens_fast = [&](std::int64_t expect) {
    auto h = open_file();
    EXPECT_TRUE(h);
    if (!h) return false;
    EXPECT_EQ(read(*h, "v"), expect);
    EXPECT_EQ(read(*h, "k49"), 49);
    return h->doc().loaded_with_facts();
  };

  save_whole(path_, 1);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fs::exists(facts));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(opens_fast(1));
  const std::string doc_a = slurp(path_), facts_a = slurp(facts);

  // The same document saved whole in another folder: same bytes, facts under that folder's key.
  const fs::path other = dir_ / "other" / "workspace.automerge";
  save_whole(other, 1);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(slurp(other), doc_a);
  const std::string foreign_facts = slurp(other.string() + ".facts");
  ASSERT_NE(foreign_facts, facts_a);

  // Facts of this folder for other bytes.
  save_whole(path_, 2);
  ASSERT_FALSE(HasFatalFailure());
  const std::string facts_b = slurp(facts);

  std::string flipped = facts_a;
  flipped[flipped.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::optional<std::string> facts;
  } cases[] = {
      {"missing", std::nullopt},
      {"a byte flipped", flipped},
      {"truncated", facts_a.substr(0, facts_a.size() - 1)},
      {"another folder's", foreign_facts},
      {"for other bytes", facts_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spill(path_, doc_a);
    fs::remove(facts);
    if (c.facts) spill(facts, *c.facts);
    EXPECT_FALSE(opens_fast(1));
  }
  spill(path_, doc_a);
  spill(facts, facts_a);
  EXPECT_TRUE(opens_fast(1));

  // Facts that cannot be written fail no save, and the next whole save writes them again.
  fs::remove(facts);
  fs::create_directories(facts / "in-the-way");
  save_whole(path_, 3);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(opens_fast(3));
  fs::remove_all(facts);
  save_whole(path_, 4);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(opens_fast(4));
}

}  // namespace
