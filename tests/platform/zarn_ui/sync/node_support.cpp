/*
 * Test helpers that drive Node from C++: run_node runs a script through the shell and returns its
 * output, while SyncServer and Child each start a process with posix_spawn and own it until it is
 * killed. SyncServer creates a temporary folder, picks a free loopback TCP port and passes both to
 * node through the environment. It then uses wait_until with accepts to block until the port takes
 * connections. Child pipes the process's standard output into a buffer that read_line splits into
 * lines.
 */
#include "platform/zarn_ui/sync/node_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace zarn_ui::sync::testing {

namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. If socket or
// bind fails, the result is 0.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// True only if a TCP connect to that loopback port succeeds at this moment.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> run_node(const std::string& script,
                                    const std::vector<std::string>& args) {
  // Bounded: a reference client that never finds its document must not hang the test.
  std::string cmd = "cd '" ZARN_INTEROP_DIR "' && timeout 60 node '" + script + "'";
  // Each argument is wrapped in single quotes so the shell passes it as one word.
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A nonzero status covers node failing and `timeout` stopping it, so both give nullopt.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                const std::function<void()>& step) {
  // `step` runs before each check. With a zero limit the loop is skipped and `cond` is checked
  // once, without calling `step`.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (step) step();
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that becomes true at the very end still
  // counts.
  return cond();
}

SyncServer::SyncServer(std::string fault) : fault_(std::move(fault)) {
  char tmpl[] = "/tmp/zarn-sync-server-XXXXXX";
  // If mkdtemp fails, port_ stays 0 and pid_ stays -1, so running() reports false.
  if (!mkdtemp(tmpl)) return;
  data_ = tmpl;
  port_ = free_port();
  launch();
}

bool SyncServer::launch() {
  const std::string entry =
      std::string(ZARN_INTEROP_DIR) +
      (fault_.empty() ? "/node_modules/@automerge/automerge-repo-sync-server/src/index.js"
                      : "/faulty_server.mjs");
  const std::string port_env = "PORT=" + std::to_string(port_);
  const std::string data_env = "DATA_DIR=" + (data_ / "store").string();
  const std::string mode_env = "MODE=" + fault_;
  // The three overrides come first and the inherited copies of those names are dropped, so the
  // child sees each name once.
  std::vector<std::string> env_strings = {port_env, data_env, mode_env};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("PORT=") && !v.starts_with("DATA_DIR=") && !v.starts_with("MODE="))
      env_strings.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string node = "node";
  std::string entry_copy = entry;
  char* argv[] = {node.data(), entry_copy.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The server serves static files from its working folder; give it the empty data folder.
  posix_spawn_file_actions_addchdir_np(&fa, data_.c_str());
  // The server's standard output is discarded; standard error is inherited.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  pid_ = pid;
  // If the port never accepts, the process is killed, which resets pid_ so running() turns false.
  if (!wait_until([&] { return accepts(port_); }, std::chrono::seconds(20))) {
    kill();
    return false;
  }
  return true;
}

void SyncServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // waitpid reaps the killed process, so repeated restarts leave no zombies.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool SyncServer::restart(Storage storage) {
  kill();
  // Only the store subfolder is removed; data_ itself stays as the working folder for the next
  // launch.
  if (storage == Storage::Wiped) {
    std::error_code ec;
    fs::remove_all(data_ / "store", ec);
  }
  return launch();
}

SyncServer::~SyncServer() {
  kill();
  std::error_code ec;
  // data_ is empty only when mkdtemp failed in the constructor.
  if (!data_.empty()) fs::remove_all(data_, ec);
}

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The write end of the pipe becomes the child's standard output, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // Unlike posix_spawnp, posix_spawn does not search PATH, so argv[0] must be a path.
  if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // Closing the parent's write end lets read return 0 once the child exits.
  close(fds[1]);
  out_ = fds[0];
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already in the buffer are returned before reading more; an incomplete tail stays for
    // the next call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A poll timeout or interruption loops back, where the recomputed `left` ends the call once
    // time is up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    // At end of output, a final fragment without a newline is never returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Child::~Child() {
  kill();
  if (out_ >= 0) close(out_);
}

}  // namespace zarn_ui::sync::testing
