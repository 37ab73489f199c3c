// The window as a person runs it, in a second process on SDL's offscreen driver: whatever was
// written survives a kill -9 250 ms later, and a click on Send makes exactly one change that
// carries the dispatch context.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace chat::app
