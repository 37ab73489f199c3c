// A private desktop for screen-capture tests: a session bus (dbus-daemon), a PipeWire daemon
// with its session manager, a GStreamer test source published as a PipeWire video node, and the
// stand-in ScreenCast portal started per test. Environment variables point at it for the life of
// the test suite and are restored afterwards. Header-only; the test's main thread.
#pragma once

#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zarn_ui::capture::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits PATH on ':' and returns the first candidate the process may execute, or nullopt. For
// example, with PATH "/a:/b" it tries "/a/name" and then "/b/name". When PATH is unset it searches
// "/usr/bin:/bin".
inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The bound is `<=` so that a trailing empty segment is tried too. An empty segment yields the
  // bare name, which resolves against the working directory.
  for (std::size_t start = 0; start <= dirs.size();) {
    // find returns npos after the last ':', and min clamps that to the end of the string, so the
    // last segment is read up to the end.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// A child process we started; stopped (SIGTERM, then reaped) when dropped. Its standard output
// can be read line by line; its standard error goes to a log file.
class Child {
 public:
  // Spawns argv[0] as given, with no PATH lookup, so callers pass the full path from find_program.
  // If pipe2 or posix_spawn fails, pid_ stays -1 and started() reports false.
  Child(const std::vector<std::string>& argv, const fs::path& log) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto fd 1 still works, because the
    // duplicated descriptor does not inherit the close-on-exec flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error is appended to the log, which is created with mode 0600 if missing. The suite
    // reads these logs into its failure messages.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  // The read end is closed first, then the child gets SIGTERM. waitpid blocks until the child
  // exits, so no zombie is left.
  ~Child() {
    if (out_ >= 0) ::close(out_);
    stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // One line of standard output, waiting at most `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The pipe is polled in 50 ms slices until the deadline. Reading one byte at a time leaves
    // anything after the newline in the pipe for the next call. On timeout the partial line is
    // dropped.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      // A return of 0 (the child closed its output) or an error ends the read with nullopt.
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Returns the whole file. If it cannot be opened, the result is empty, which still fits in a
// failure message.
inline std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` every 20 ms until it holds or the limit passes.
template <typename F>
inline bool wait_for(F&& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts. A zero limit gives a single check.
  return done();
}

class PrivateDesktopTest : public ::testing::Test {
 protected:
  // Stops before creating anything if a tool is missing. SetUp then skips every test with that
  // reason, and TearDownTestSuite finds nothing to undo.
  static void SetUpTestSuite() {
    for (const char* p : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump"}) {
      if (!find_program(p)) {
        skip_reason_ = std::string(p) + " is not installed (scripts/setup installs it)";
        return;
      }
    }
    char tmpl[] = "/tmp/zarn-capture-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // The XDG base directory rules ask for a runtime directory that only its owner can access,
    // hence the 0700 mode below.
    for (const char* d : {"run", "config", "state", "data"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    for (auto [name, dir] : {std::pair{"XDG_RUNTIME_DIR", "run"},
                             {"XDG_CONFIG_HOME", "config"},
                             {"XDG_STATE_HOME", "state"},
                             {"XDG_DATA_HOME", "data"}}) {
      // Each previous value is stored before it is overwritten, with nullopt for an unset
      // variable, so TearDownTestSuite can restore or unset it.
      saved_env_.emplace_back(
          name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
      ::setenv(name, (root_ / dir).c_str(), 1);
    }
    // Saved now, before the bus exists, because the variable is overwritten once dbus-daemon
    // reports its address.
    saved_env_.emplace_back(
        "DBUS_SESSION_BUS_ADDRESS",
        std::getenv("DBUS_SESSION_BUS_ADDRESS")
            ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            : std::nullopt);

    // `--print-address=1` writes the bus address to fd 1, which is the pipe that read_line reads.
    bus_ = new Child({*find_program("dbus-daemon"), "--session", "--nofork", "--print-address=1"},
                     root_ / "dbus.log");
    const auto address = bus_->read_line(5s);
    // A failed ASSERT returns from SetUpTestSuite early. node_ then stays empty, and every test's
    // SetUp fails with a short message.
    ASSERT_TRUE(address) << "dbus-daemon gave no address: " << read_all(root_ / "dbus.log");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

    pipewire_ = new Child({*find_program("pipewire")}, root_ / "pipewire.log");
    // PipeWire is treated as up once its socket "pipewire-0" exists in the private runtime
    // directory.
    ASSERT_TRUE(wait_for([] { return fs::exists(root_ / "run" / "pipewire-0"); }, 5s))
        << "PipeWire did not start: " << read_all(root_ / "pipewire.log");
    wireplumber_ = new Child({*find_program("wireplumber")}, root_ / "wireplumber.log");

    gst_init(nullptr, nullptr);
    GError* e = nullptr;
    // Publishes a live 1280x960 RGBx ball pattern at 30 fps as a PipeWire Video/Source node named
    // zarn-test-screen. Capture tests look that node up by name.
    publisher_ = gst_parse_launch(
        "videotestsrc is-live=true pattern=ball ! "
        "video/x-raw,format=RGBx,width=1280,height=960,framerate=30/1 ! "
        "pipewiresink mode=provide client-name=zarn-test "
        "stream-properties=\"p,media.class=Video/Source,node.name=zarn-test-screen\"",
        &e);
    ASSERT_TRUE(publisher_) << e->message;
    gst_element_set_state(publisher_, GST_STATE_PLAYING);
    // The lambda stores the node id in node_ as a side effect. The node list is polled for up to
    // 10 s.
    ASSERT_TRUE(wait_for([] { return (node_ = find_node("zarn-test-screen")).has_value(); }, 10s))
        << "the test source never appeared as a PipeWire node";
  }

  // Teardown runs in reverse start order: the GStreamer client first, then wireplumber, pipewire
  // and the bus. Each delete sends SIGTERM and waits.
  static void TearDownTestSuite() {
    if (publisher_) {
      gst_element_set_state(publisher_, GST_STATE_NULL);
      gst_object_unref(publisher_);
      publisher_ = nullptr;
    }
    delete wireplumber_;
    delete pipewire_;
    delete bus_;
    wireplumber_ = pipewire_ = bus_ = nullptr;
    // Restores in the order saved. Variables that were unset before the suite are unset again.
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    saved_env_.clear();
    // root_ is empty when the suite stopped for a missing tool, so nothing is removed then.
    if (!root_.empty()) fs::remove_all(root_);
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(node_) << "the private desktop did not come up";
  }

  // The PipeWire id of the node called `name`, from pw-dump.
  static std::optional<std::uint32_t> find_node(const std::string& name) {
    // Takes pw-dump's JSON output in full, discarding its stderr.
    FILE* p = ::popen("pw-dump 2>/dev/null", "r");
    if (p == nullptr) return std::nullopt;
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    // With exceptions off, bad JSON parses to a discarded value. That value is not an array, so
    // the result is nullopt instead of a throw.
    const auto objects = nlohmann::json::parse(text, nullptr, false);
    if (!objects.is_array()) return std::nullopt;
    for (const auto& o : objects) {
      // Defaulting to empty objects lets entries without info or props compare unequal instead of
      // failing.
      const auto props =
          o.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
      // The first match wins. A matching entry without an id yields 0.
      if (props.value("node.name", "") == name) return o.value("id", 0u);
    }
    return std::nullopt;
  }

  // Launches the ZARN_STANDIN_PORTAL program with the given arguments on the private bus. The
  // returned Child stops the portal when the test drops it.
  std::unique_ptr<Child> start_portal(const std::vector<std::string>& args) {
    // Removing the old log means a failure message shows only this launch's output.
    fs::remove(root_ / "portal.log");
    std::vector<std::string> argv = {ZARN_STANDIN_PORTAL};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<Child>(argv, root_ / "portal.log");
    const auto ready = child->read_line(5s);
    // EXPECT rather than ASSERT, so the child is still returned and stopped through its owner even
    // if it never printed "ready".
    EXPECT_EQ(ready, "ready") << read_all(root_ / "portal.log");
    return child;
  }

  // The static members are shared by every test in the suite and set up once. A non-empty
  // skip_reason_ makes SetUp skip.
  static inline std::string skip_reason_;
  static inline fs::path root_;
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  static inline Child* bus_ = nullptr;
  static inline Child* pipewire_ = nullptr;
  static inline Child* wireplumber_ = nullptr;
  static inline GstElement* publisher_ = nullptr;
  // The id of the published test node, filled by SetUpTestSuite. SetUp requires it.
  static inline std::optional<std::uint32_t> node_;
};

}  // namespace zarn_ui::capture::desktop
