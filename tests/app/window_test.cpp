// The window as a person runs it, in a second process on SDL's offscreen driver: whatever was
// written survives a kill -9 250 ms later, a click on Send makes exactly one change that
// carries the dispatch context, every message the window has shown survives a kill at any
// moment, closing marks the local user offline, and a document that cannot be saved or was
// unreadable is announced in the window.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/dispatch.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/strict_json.h"
#include "document/upkeep.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/persist/persist.h"
#include "window_child_process.h"

namespace chat::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_offscreen_driver()) GTEST_SKIP() << "SDL has no offscreen driver";
    char tmpl[] = "/tmp/zarn-window-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Runs the child until `marker`, waits 250 ms, kills it.
  std::vector<std::string> run_and_kill(std::vector<std::string> args, std::string_view marker) {
    WindowChild child(root_, std::move(args));
    EXPECT_TRUE(child.wait_for(marker)) << "the window never printed " << marker;
    std::this_thread::sleep_for(250ms);
    child.kill();
    return child.lines;
  }

  // The document as the next start would load it.
  std::unique_ptr<zarn_ui::DocumentHost> reload() {
    auto handle =
        zarn_ui::persist::open_migrating({"test"}, {}, root_ / "data" / "workspace.automerge");
    EXPECT_TRUE(handle.has_value()) << (handle ? "" : handle.error());
    if (!handle) return nullptr;
    return std::make_unique<zarn_ui::DocumentHost>(std::move(handle).value(),
                                                   actions::chat_action_registry());
  }

  fs::path root_;
};

TEST_F(WindowTest, NothingWrittenIsLostToAKillAndASendIsOneChangeWithItsContext) {
  // Start-up writes the starter content and the local user.
  run_and_kill({"start"}, "ready");
  {
    auto host = reload();
    ASSERT_TRUE(host);
    EXPECT_TRUE(document::is_seeded(host->doc()));
    EXPECT_TRUE(document::read_channel(host->doc(), "c_general"));
    const auto users = document::read_users(host->doc());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "Kai Park");
  }

  // Typing writes the draft.
  run_and_kill({"type", "half a thought"}, "commit draft");
  {
    auto host = reload();
    ASSERT_TRUE(host);
    EXPECT_EQ(document::read_draft(host->doc(), document::draft_key("c_general")),
              "half a thought");
  }

  // A click on Send: the message, once, as one change carrying its context.
  const auto lines = run_and_kill({"send", " and the rest"}, "commit {");
  auto host = reload();
  ASSERT_TRUE(host);
  const auto messages = document::read_messages(host->doc(), "c_general");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "half a thought and the rest");
  EXPECT_EQ(document::read_draft(host->doc(), document::draft_key("c_general")), "");

  int with_context = 0;
  for (const auto& change : host->doc().changes()) {
    auto ctx = document::parse_strict_json(change.message);
    if (!ctx || !ctx->is_object()) continue;
    ++with_context;
    EXPECT_EQ((*ctx)["label"], "Send message");
    EXPECT_EQ((*ctx)["target"]["address"], "chat.message:" + messages[0].id);
    EXPECT_EQ((*ctx)["actor"]["id"], messages[0].author);
  }
  EXPECT_EQ(with_context, 1);
  int announced = 0;
  for (const auto& line : lines) announced += line.starts_with("commit {") ? 1 : 0;
  EXPECT_EQ(announced, 1) << "the click dispatched one action";
}

TEST_F(WindowTest, EveryMessageShownSurvivesAKillAtAnyMoment) {
  // The kill lands right after the window drew its k-th message, while it dispatches and saves
  // the next ones; whatever it had shown must be in the file.
  std::set<std::string> shown;
  for (const int k : {1, 4, 9}) {
    SCOPED_TRACE(k);
    WindowChild child(root_, {"send-many", "40"});
    int seen = 0;
    while (seen < k && child.wait_for("drawn ")) ++seen;
    child.kill();
    ASSERT_EQ(seen, k) << "the window showed fewer messages than expected";
    for (const auto& line : child.lines) {
      if (line.starts_with("drawn ")) shown.insert(line.substr(6));
    }
    auto host = reload();
    ASSERT_TRUE(host);
    std::set<std::string> kept;
    for (const auto& m : document::read_messages(host->doc(), "c_general")) kept.insert(m.id);
    for (const auto& id : shown) EXPECT_TRUE(kept.count(id)) << id << " was shown, then lost";
  }
}

TEST_F(WindowTest, ClosingTheWindowMarksTheLocalUserOffline) {
  run_and_kill({"start"}, "ready");
  {
    auto host = reload();
    ASSERT_TRUE(host);
    const auto users = document::read_users(host->doc());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].status, document::Presence::Online) << "a kill leaves it as it was";
  }
  WindowChild child(root_, {"quit"});
  EXPECT_EQ(child.wait_exit(), 0);
  auto host = reload();
  ASSERT_TRUE(host);
  const auto users = document::read_users(host->doc());
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].status, document::Presence::Offline);
}

// Makes the data folder read-only for this process alone: a private mount namespace with the
// folder bound read-only when running as root (who may write anything otherwise), plain
// permissions for anyone else. False when neither is possible here.
bool make_read_only(const fs::path& dir) {
  if (::geteuid() != 0) {
    for (const auto& e : fs::directory_iterator(dir)) {
      fs::permissions(e.path(),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return true;
  }
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(WindowTest, AReadOnlyDataFolderIsAnnouncedUntilSavingWorks) {
  run_and_kill({"start"}, "ready");
  const fs::path data = root_ / "data";
  WindowChild child(root_, {"type", "words that cannot be kept"},
                    [&] { return make_read_only(data); });
  if (!child.wait_for("ready")) {
    if (child.wait_exit(2s) == 77) GTEST_SKIP() << "cannot make a read-only folder here";
    FAIL() << "the window did not start on a read-only folder";
  }
  ASSERT_TRUE(child.wait_for("notice Changes are not being saved: "))
      << "no notice that saving fails";
  child.kill();
  if (::geteuid() != 0) fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(WindowTest, AnUnreadableFileIsSetAsideAndAnnouncedWithItsNewName) {
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  {
    std::ofstream out(data / "workspace.automerge", std::ios::binary);
    out << "this was never a workspace";
  }
  WindowChild child(root_, {"start"});
  ASSERT_TRUE(child.wait_for("notice The workspace file could not be read. It was kept as "));
  const std::string line = child.lines.back();
  child.kill();
  std::optional<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.path().filename().string().starts_with("workspace.automerge.corrupt")) aside = e.path();
  }
  ASSERT_TRUE(aside) << "nothing was set aside";
  EXPECT_NE(line.find(aside->string()), std::string::npos) << line;
  std::ifstream in(*aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "this was never a workspace");
}

// The words after `prefix` on the first line that starts with it, split at spaces.
std::vector<std::string> fields_of(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& line : lines) {
    if (!line.starts_with(prefix)) continue;
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= line.size()) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      out.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  return {};
}

std::array<double, 4> rect_of(const std::string& text) {
  std::array<double, 4> r{};
  std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &r[0], &r[1], &r[2], &r[3]);
  return r;
}

TEST_F(WindowTest, ACallCardLeavesTheWindowForOneOfItsOwnAndComesBack) {
  WindowChild child(root_, {"call"});
  ASSERT_TRUE(child.wait_for("left", 40s))
      << "the script stopped after: " << (child.lines.empty() ? "" : child.lines.back());
  const auto joined = fields_of(child.lines, "joined ");
  ASSERT_EQ(joined.size(), 4u);
  const auto attached = rect_of(joined[3]);
  // Collapsed on joining: the card in the bottom-right corner of the 1280 x 800 window.
  EXPECT_DOUBLE_EQ(attached[2], 1280 - 16);
  EXPECT_DOUBLE_EQ(attached[3], 800 - 16);

  // Dragged past the right edge: a window of its own over the card, which the main window no
  // longer draws.
  const auto detached = fields_of(child.lines, "detached ");
  ASSERT_EQ(detached.size(), 5u);
  const auto card = rect_of(detached[2]);
  const auto window = rect_of(detached[4]);  // x, y, x + w, y + h relative to the main window
  EXPECT_GT(card[2], 1280);
  EXPECT_NEAR(window[0], card[0], 1);
  EXPECT_NEAR(window[1], card[1], 1);
  EXPECT_NEAR(window[2] - window[0], card[2] - card[0], 1);
  EXPECT_NEAR(window[3] - window[1], card[3] - card[1], 1);

  // Dropped over the window: back inside it, its own window gone; then Leave worked.
  const auto back = fields_of(child.lines, "reattached ");
  ASSERT_EQ(back.size(), 3u);
  const auto home = rect_of(back[2]);
  EXPECT_GE(home[0], 0);
  EXPECT_LE(home[2], 1280);
  EXPECT_LE(home[3], 800);
}

}  // namespace
}  // namespace chat::app
