// The action host on a local socket: a running application serves requests (requests.h) on a
// Unix socket in the user's runtime directory, one socket per document file, reachable only by
// the same user (a private folder, the socket 0600, and the peer's uid checked on accept).
// The server's thread accepts, reads size-limited request lines, answers malformed ones itself
// and queues the rest for the UI thread (bounded; a full queue answers "busy"), which drains
// them with a handler at a point of its choosing; replies go back through the server's thread.
// The client is a plain blocking connection for tools.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/zarn_ui/action_host/requests.h"

namespace zarn_ui::action_host {

inline constexpr std::size_t kMaxRequestBytes = 256 * 1024;
inline constexpr std::size_t kMaxResponseBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kBusy = "the application is busy; try again";

// How requests and servers name a document: its absolute path with "." and ".." resolved.
std::string document_key(const std::filesystem::path& document);

// $XDG_RUNTIME_DIR/zarn-actions/<hash of the document key>.sock, or none without a runtime
// directory (an unset or relative XDG_RUNTIME_DIR).
std::optional<std::filesystem::path> action_socket_path(const std::filesystem::path& document);
std::filesystem::path action_socket_path(const std::filesystem::path& runtime_dir,
                                         const std::filesystem::path& document);

struct ServerOptions {
  std::string document;  // requests naming another document are refused
  std::size_t queue_capacity = 64;
  std::size_t max_clients = 16;
  std::size_t max_request_bytes = kMaxRequestBytes;
  std::chrono::milliseconds idle_timeout{30000};  // a connection silent this long is closed
  std::function<void()> wake;  // from the server thread, when requests are queued
};

class ActionSocketServer {
 public:
  // Fails when the folder is unsafe, the path is too long, or another process serves it.
  static zarn::Result<std::unique_ptr<ActionSocketServer>> start(
      const std::filesystem::path& socket_path, ServerOptions options);
  ~ActionSocketServer();  // stops the thread, closes every connection, removes the socket
  ActionSocketServer(const ActionSocketServer&) = delete;
  ActionSocketServer& operator=(const ActionSocketServer&) = delete;

  // UI thread: answers up to `max` queued requests; returns how many it answered.
  std::size_t drain(const std::function<Response(const Request&)>& handle, std::size_t max = 16);
  // Requests waiting for drain.
  std::size_t pending() const;
  const std::filesystem::path& path() const;

 private:
  struct Impl;
  explicit ActionSocketServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ActionSocketClient {
 public:
  // Fails when nothing serves the socket (no application running for that document).
  static zarn::Result<ActionSocketClient> connect(const std::filesystem::path& socket_path);
  zarn::Result<Response> call(const Request& request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  explicit ActionSocketClient(zarn::UniqueFd fd) : fd_(std::move(fd)) {}
  zarn::UniqueFd fd_;
  std::string buffer_;  // bytes after the last answer
};

}  // namespace zarn_ui::action_host
