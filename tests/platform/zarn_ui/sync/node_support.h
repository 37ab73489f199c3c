// Test support: runs the reference JavaScript helpers and the real sync server under Node.
// Each server is a child process on a free loopback port with its own data folder; the
// destructor kills it. Test thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn_ui::sync::testing {

// The output of `node <script> args...` run in the interop folder, or nothing when it failed.
std::optional<std::string> run_node(const std::string& script,
                                    const std::vector<std::string>& args = {});

class SyncServer {
 public:
  // Starts the sync server and waits until it accepts connections. With `fault`, starts
  // tests/interop/faulty_server.mjs in that mode instead.
  explicit SyncServer(std::string fault = {});
  ~SyncServer();
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  bool running() const { return pid_ > 0; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Kills the server at once (SIGKILL), as a crash would, and starts it again on the same port
  // when asked: on the same data folder, or on an empty one (a server that lost its disk).
  enum class Storage { Kept, Wiped };
  void kill();
  bool restart(Storage storage = Storage::Kept);

 private:
  bool launch();
  std::string fault_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::filesystem::path data_;
};

// A child process with its standard output on a pipe; killed (SIGKILL) by the destructor.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The next line of its output, without the newline; nothing at its end or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Polls `cond` until it holds or `limit` passes; calls `step` between looks.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                const std::function<void()>& step = {});

}  // namespace zarn_ui::sync::testing
