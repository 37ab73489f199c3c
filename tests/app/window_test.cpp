// The window as a person runs it, in a second process on SDL's offscreen driver: whatever was
// written survives a kill -9 250 ms later, and a click on Send makes exactly one change that
// carries the dispatch context.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

namespace chat::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_offscreen_driver() {
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    if (std::string_view(SDL_GetVideoDriver(i)) == "offscreen") return true;
  }
  return false;
}

// One run of the window child, killed with SIGKILL once it has printed a line that starts with
// `until` and another 250 ms have passed.
class WindowChild {
 public:
  WindowChild(const fs::path& root, std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("ZARN_UI_SCALE", "1", 1);
      ::setenv("HOME", root.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
      ::setenv("ZARN_CHAT_DATA", (root / "data").c_str(), 1);
      ::setenv("USER", "kai.park", 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv{const_cast<char*>(ZARN_WINDOW_CHILD_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~WindowChild() {
    kill();
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads lines until one starts with `prefix`; false after `limit` or when the child ends.
  bool wait_for(std::string_view prefix, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines.push_back(line);
        if (line.starts_with(prefix)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // SIGKILL: no exit handler, no destructor, no last save.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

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
  ASSERT_EQ(detached.size(), 7u);
  const auto card = rect_of(detached[2]);
  const auto window = rect_of(detached[4]);  // x, y, x + w, y + h relative to the main window
  EXPECT_GT(card[2], 1280);
  EXPECT_NEAR(window[0], card[0], 1);
  EXPECT_NEAR(window[1], card[1], 1);
  EXPECT_NEAR(window[2] - window[0], card[2] - card[0], 1);
  EXPECT_NEAR(window[3] - window[1], card[3] - card[1], 1);
  EXPECT_EQ(detached[6], "no");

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
