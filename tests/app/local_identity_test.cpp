/*
 * Checks how the local person's id, display name, initials and colour are chosen. Each
 * ResolveIdentity test builds IdentitySources from a FakeHost's environment, a failing platform
 * identity and a hostname file in a temp directory. It then calls resolve_local_identity and
 * checks the result and the files left behind. Across the tests the sources rank in this order: a
 * platform identity; an id stored in, or newly minted into, the data directory's peer-id file; a
 * hash of user and host; and, when none of these is available, a fresh random id on each call.
 */
#include "app/local_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/host_env_fake.h"
#include "document/entities.h"
#include "platform/zarn_ui/presence.h"
#include "platform/strata/temp_dir.h"

namespace chat::app {
namespace {

namespace fs = std::filesystem;
using runtime_identity::unix::Identity;

// Matches a minted id: "u_" followed by 32 hex digits in the layout of a random version-4 UUID
// without dashes, with 4 as the 13th digit and one of 8, 9, a or b as the 17th.
const std::regex kMintedId("u_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");

// USER is split on dots, dashes, underscores and whitespace, the first letter of each piece is
// upper-cased, and the pieces are joined with single spaces, e.g. "  ada__k.-b  " gives "Ada K B".
// A letter with no single-letter capital, like ß, stays as it is. An empty result gives "You", and
// USER, once set even to "", hides USERNAME.
TEST(FallbackDisplayName, FromUserOrUsername) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"separators", {{"USER", "lena.marsh-dev"}}, "Lena Marsh Dev"},
      {"only separators", {{"USER", "__"}}, "You"},
      {"username when user unset", {{"USERNAME", "owen"}}, "Owen"},
      {"empty user is used, username ignored", {{"USER", ""}, {"USERNAME", "owen"}}, "You"},
      {"whitespace only", {{"USER", "  \t "}}, "You"},
      {"neither set", {}, "You"},
      {"surrounding spaces, runs of separators", {{"USER", "  ada__k.-b  "}}, "Ada K B"},
      {"rest of each piece unchanged", {{"USER", "mcDONALD o'neil"}}, "McDONALD O'neil"},
      {"non-ascii first letter", {{"USER", "élodie_ßmith"}}, "Élodie ßmith"},
      {"digits", {{"USER", "dev-42"}}, "Dev 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost host{c.vars, std::nullopt, std::nullopt};
    EXPECT_EQ(fallback_display_name(host.env()), c.want);
  }
}

// Blank names give "Y", the same initial that the "You" fallback gets.
TEST(Initials, EmptyNamesGiveY) {
  EXPECT_EQ(document::person_initials(""), "Y");
  EXPECT_EQ(document::person_initials("   "), "Y");
  EXPECT_EQ(document::person_initials("Lena Marsh"), "LM");
}

// Owns a temp directory; data() is where ZARN_CHAT_DATA points in sources(), and peer-id inside it
// is the stored-id file.
class ResolveIdentity : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data"; }
  fs::path peer_file() const { return data() / "peer-id"; }

  // No platform identity, a data directory, and lena on box.
  IdentitySources sources() {
    // Assigning the whole map means every call starts from exactly lena on box plus the data
    // variable.
    host_.vars = {{"USER", "lena"}, {"HOSTNAME", "box"}};
    // With data_dir and home cleared, ZARN_CHAT_DATA is the only route to a data directory.
    host_.data_dir = std::nullopt;
    host_.home = std::nullopt;
    host_.vars["ZARN_CHAT_DATA"] = data().string();
    return with(host_);
  }
  IdentitySources with(const testing::FakeHost& host) {
    IdentitySources s;
    s.env = host.env();
    // The platform identity fails by default, so resolution reaches the later sources unless a
    // test replaces this lambda.
    s.platform_identity = [] { return zarn::Result<Identity>(zarn::make_error("none")); };
    // The hostname file exists only when a test writes it.
    s.hostname_file = dir_.path() / "hostname";
    return s;
  }

  zarn_test::TempDir dir_;
  testing::FakeHost host_;
};

TEST_F(ResolveIdentity, PlatformIdentityWins) {
  auto s = sources();
  Identity platform;
  // Key bytes 0, 1, 2, … make the expected id readable: "u_" plus the first eight key bytes in
  // hex, 00 through 07.
  for (std::size_t i = 0; i < platform.public_key.size(); ++i) {
    platform.public_key[i] = static_cast<std::uint8_t>(i);
  }
  struct Case {
    const char* name;
    std::string stored_name;
    const char* want_name;
    const char* want_initials;
  };
  const std::vector<Case> cases = {
      {"trimmed name", "  Mo Salah \n", "Mo Salah", "MS"},
      {"blank name falls back", " \t ", "Lena", "L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.name = c.stored_name;
    s.platform_identity = [&] { return zarn::Result<Identity>(platform); };
    auto id = resolve_local_identity(s);
    EXPECT_EQ(id.id, "u_0001020304050607");
    EXPECT_EQ(id.name, c.want_name);
    EXPECT_EQ(id.initials, c.want_initials);
    EXPECT_EQ(id.color_idx, 5u);  // FNV-1a of bytes 0..31, low three bits
  }
  // A platform identity is used without touching the data directory, so no peer-id file is
  // written.
  EXPECT_FALSE(fs::exists(peer_file()));
}

TEST_F(ResolveIdentity, StoredPeerIdIsTrimmedAndKept) {
  fs::create_directories(data());
  zarn_test::write_file(peer_file(), "  u_abc123 \n");
  auto id = resolve_local_identity(sources());
  EXPECT_EQ(id.id, "u_abc123");
  EXPECT_EQ(id.name, "Lena");
  EXPECT_EQ(id.initials, "L");
  EXPECT_EQ(id.color_idx, 5u);
  // Only the returned id is trimmed; the file keeps its padding and is not rewritten.
  EXPECT_EQ(zarn_test::read_file(peer_file()), "  u_abc123 \n");
}

TEST_F(ResolveIdentity, NewPeerIdIsMintedStoredAndStable) {
  // A missing, empty or whitespace-only peer-id each counts as no stored id and leads to a minted
  // one.
  for (const char* before : {"(missing)", "", "  \n"}) {
    SCOPED_TRACE(before);
    fs::remove_all(data());
    if (std::string_view(before) != "(missing)") {
      fs::create_directories(data());
      zarn_test::write_file(peer_file(), before);
    }
    auto first = resolve_local_identity(sources());
    EXPECT_TRUE(std::regex_match(first.id, kMintedId)) << first.id;
    EXPECT_EQ(zarn_test::read_file(peer_file()), first.id + "\n");
    EXPECT_EQ(first.color_idx, zarn_ui::presence::user_color_index(first.id));
    // A second resolution reads the stored id back instead of minting again.
    EXPECT_EQ(resolve_local_identity(sources()).id, first.id);
    // Nothing but the id is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
  }
}

// Each case makes the data directory or its peer-id unusable. Resolution then hashes user and host
// as if no data directory were set, and the same id results in all four cases.
TEST_F(ResolveIdentity, UnusableDataDirectoryFallsThroughToUserAndHost) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"data directory is a file", [&] { zarn_test::write_file(data(), "x"); }},
      {"peer-id is a folder", [&] { fs::create_directories(peer_file() / "inside"); }},
      // Foreign content is neither used as an id nor overwritten.
      {"peer-id holds something that is not an id",
       [&] {
         fs::create_directories(data());
         zarn_test::write_file(peer_file(), "hello world");
       }},
      {"peer-id is huge",
       [&] {
         fs::create_directories(data());
         zarn_test::write_file(peer_file(), "u_" + std::string(10000, 'a'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    c.arrange();
    auto id = resolve_local_identity(sources());
    EXPECT_EQ(id.id, "u_ba49476e023d23c2");  // FNV-1a of "lena@box"
    EXPECT_EQ(id.color_idx, 4u);
    EXPECT_EQ(id.name, "Lena");
  }
  // After the last case the oversized file is still unchanged, so an unusable peer-id is never
  // replaced by a minted one.
  EXPECT_EQ(zarn_test::read_file(peer_file()), "u_" + std::string(10000, 'a'));
}

// With no data directory, the host comes from HOSTNAME, or from the trimmed hostname file when
// HOSTNAME is empty or unset. A non-empty HOSTNAME wins over the file's "other".
TEST_F(ResolveIdentity, UserAndHostWithoutDataDirectory) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> hostname_file;
    const char* want_id;
    const char* want_name;
  };
  const std::vector<Case> cases = {
      {"user and host",
       {{"USER", "lena"}, {"HOSTNAME", "box"}},
       "other",
       "u_ba49476e023d23c2",
       "Lena"},
      {"empty HOSTNAME reads the hostname file",
       {{"USER", "lena"}, {"HOSTNAME", ""}},
       "  box\n",
       "u_ba49476e023d23c2",
       "Lena"},
      {"unset HOSTNAME reads the hostname file",
       {{"USER", "lena"}},
       "box\n",
       "u_ba49476e023d23c2",
       "Lena"},
      {"username, no host anywhere",
       {{"USERNAME", "owen"}},
       std::nullopt,
       "u_f1f8365ada85f0e4",
       "Owen"},
      {"empty USER hides USERNAME",
       {{"USER", ""}, {"USERNAME", "owen"}, {"HOSTNAME", "box"}},
       std::nullopt,
       "u_78c91096f75ae920",
       "You"},
      {"blank hostname file", {{"USER", "lena"}}, " \n", "u_17542d0a26556475", "Lena"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "hostname");
    if (c.hostname_file) zarn_test::write_file(dir_.path() / "hostname", *c.hostname_file);
    testing::FakeHost host{c.vars, std::nullopt, std::nullopt};
    auto id = resolve_local_identity(with(host));
    EXPECT_EQ(id.id, c.want_id);
    EXPECT_EQ(id.name, c.want_name);
    EXPECT_EQ(id.color_idx, zarn_ui::presence::user_color_index(id.id));
  }
}

// With no user, host, home or data directory nothing can be stored, so each call mints a new
// random id and the name falls back to "You".
TEST_F(ResolveIdentity, NoSourcesGiveADifferentIdEachStart) {
  testing::FakeHost nobody{{}, std::nullopt, std::nullopt};
  auto a = resolve_local_identity(with(nobody));
  auto b = resolve_local_identity(with(nobody));
  EXPECT_TRUE(std::regex_match(a.id, kMintedId)) << a.id;
  EXPECT_TRUE(std::regex_match(b.id, kMintedId)) << b.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "You");
  EXPECT_EQ(a.initials, "Y");
}

// With only home set, the data directory is home/.local/share/zarn-chat; it is created on demand
// so the minted id can be stored there.
TEST_F(ResolveIdentity, DataDirectoryFromHomeIsCreated) {
  testing::FakeHost host{{{"USER", "lena"}}, std::nullopt, dir_.path() / "home"};
  auto id = resolve_local_identity(with(host));
  EXPECT_TRUE(std::regex_match(id.id, kMintedId)) << id.id;
  EXPECT_EQ(zarn_test::read_file(dir_.path() / "home/.local/share/zarn-chat/peer-id"),
            id.id + "\n");
}

}  // namespace
}  // namespace chat::app
