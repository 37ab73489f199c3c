// Runs the window child (window_child/main.cpp) as a second process on SDL's offscreen driver
// and reads what it prints. Test thread only.
#pragma once

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace chat::app {

inline bool has_offscreen_driver() {
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    if (std::string_view(SDL_GetVideoDriver(i)) == "offscreen") return true;
  }
  return false;
}

// One run of the window child, killed with SIGKILL once it has printed a line that starts with
// `until` and another 250 ms have passed.
class WindowChild {
 public:
  // `in_child` runs in the child before the window starts; a false return ends the child with
  // status 77 (the test skips).
  WindowChild(const std::filesystem::path& root, std::vector<std::string> args,
              const std::function<bool()>& in_child = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (in_child && !in_child()) ::_exit(77);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("ZARN_UI_SCALE", "1", 1);
      ::setenv("HOME", root.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
      ::setenv("ZARN_CHAT_DATA", (root / "data").c_str(), 1);
      // The action socket goes to a runtime folder of the test's own.
      ::mkdir((root / "run").c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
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
  bool wait_for(std::string_view prefix,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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
      if (left <= std::chrono::milliseconds(0)) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for the child to end by itself; its exit status, or -1.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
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

}  // namespace chat::app
