/*
 * Carries newline-delimited requests and responses over a per-user Unix-domain socket named by a
 * hash of the document path. ActionSocketServer::start checks the folder, clears a stale socket,
 * binds, and starts one thread that polls the eventfd, the listener and every client. That thread
 * queues decoded lines under the mutex and calls options.wake. The UI thread answers queued
 * requests through drain, which posts replies and signals the eventfd so the server thread copies
 * them into client buffers. ActionSocketClient sends one line per call and waits for one line
 * back.
 */
#include "platform/zarn_ui/action_host/action_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn_ui::action_host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// FNV-1a: stable across runs and builds, so tool and application agree on the name.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The copy includes the terminating NUL, so a path as long as sun_path or longer is refused rather
// than truncated.
zarn::Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) {
    return zarn::make_error("the socket path is too long: " + s);
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The folder must be ours alone: created 0700 when missing, refused when anyone else could
// reach into it.
zarn::Result<void> ensure_private_folder(const fs::path& dir) {
  // EEXIST is accepted so an existing folder goes on to the checks. lstat does not follow links,
  // so a symlink fails S_ISDIR. Any group or other bit refuses the folder: 0755 fails since 0755 &
  // 077 is 055, while 0700 passes.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return zarn::make_error(errno_text("cannot create " + dir.string()));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return zarn::make_error(errno_text("cannot read " + dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return zarn::make_error(dir.string() + " is not a private folder of this user");
  }
  return zarn::ok();
}

// Compares the peer's uid from SO_PEERCRED with ours; if the credentials cannot be read, the peer
// counts as someone else.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

zarn::Result<zarn::UniqueFd> connect_to(const fs::path& path) {
  auto addr = address_of(path);
  if (!addr) return std::move(addr).take_error();
  zarn::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return zarn::make_error(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return zarn::make_error(errno_text("cannot connect to " + path.string()));
  }
  return fd;
}

}  // namespace

// Relative and non-canonical spellings of one file give one key. Both steps report into ec and
// yield an empty path on failure, in which case the path as given becomes the key.
std::string document_key(const std::filesystem::path& document) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(document, ec), ec);
  return absolute.empty() ? document.string() : absolute.string();
}

// Sixteen hex digits plus ".sock" is 21 characters, which fits in name with its NUL. The same
// document key always gives the same file name.
std::filesystem::path action_socket_path(const std::filesystem::path& runtime_dir,
                                         const std::filesystem::path& document) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sock",
                static_cast<unsigned long long>(fnv1a(document_key(document))));
  return runtime_dir / "zarn-actions" / name;
}

std::optional<std::filesystem::path> action_socket_path(const std::filesystem::path& document) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir != '/') return std::nullopt;
  return action_socket_path(fs::path(dir), document);
}

// ---- Server.

struct ActionSocketServer::Impl {
  // in holds bytes not yet split into lines, and out holds bytes not yet sent. active is the last
  // read or reply, which the idle timeout measures from.
  struct Client {
    zarn::UniqueFd fd;
    std::string in;
    std::string out;
    bool waiting = false;  // a request of this client is with the UI thread
    bool closing = false;  // close once `out` is written
    Clock::time_point active;
  };
  // Requests and replies name the client by id rather than by pointer, so a reply for a client
  // closed meanwhile is found missing and dropped.
  struct Queued {
    std::uint64_t client = 0;
    Request request;
  };
  struct Reply {
    std::uint64_t client = 0;
    std::string line;
  };

  fs::path path;
  // The inode of the socket this server bound, so the destructor unlinks only that file.
  ino_t inode = 0;
  ServerOptions options;
  zarn::UniqueFd listener;
  zarn::UniqueFd event;

  mutable std::mutex mutex;
  std::deque<Queued> requests;
  std::deque<Reply> replies;
  bool stop = false;

  // Server thread only.
  std::map<std::uint64_t, Client> clients;
  // Ids only grow, so a late reply never reaches a newer client.
  std::uint64_t next_client = 1;

  std::thread thread;

  // Adds one to the eventfd counter to wake the poll in run; the write result is ignored.
  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(event.get(), &one, sizeof one);
  }

  void run();
  void accept_all();
  void take_replies();
  // Reads what is there; false when the connection is finished.
  bool read_from(std::uint64_t id, Client& c);
  // Starts on the buffered request lines, one at a time.
  void process_lines(std::uint64_t id, Client& c);
  bool write_to(Client& c);
  void on_line(std::uint64_t id, Client& c, std::string_view line);
  void answer(Client& c, const Response& r, bool then_close = false) {
    c.out += encode_response(r);
    c.out += '\n';
    c.closing = c.closing || then_close;
  }
};

// Rebuilds the poll set each round: slot 0 is the eventfd, slot 1 the listener, and slot i + 2 the
// client ids[i]. At max_clients the listener asks for no events, so new connections wait in the
// backlog. The one-second timeout makes stop and idle timeouts get checked even when nothing
// happens.
void ActionSocketServer::Impl::run() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stop) return;
    }
    fds.clear();
    ids.clear();
    fds.push_back({event.get(), POLLIN, 0});
    fds.push_back(
        {listener.get(), static_cast<short>(clients.size() < options.max_clients ? POLLIN : 0), 0});
    for (auto& [id, c] : clients) {
      short want = 0;
      // A client awaiting an answer is not read, so its further bytes stay in the kernel until the
      // answer arrives.
      if (!c.waiting && !c.closing) want |= POLLIN;
      if (!c.out.empty()) want |= POLLOUT;
      fds.push_back({c.fd.get(), want, 0});
      ids.push_back(id);
    }
    const int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(event.get(), &count, sizeof count);
      take_replies();
    }
    if (fds[1].revents & POLLIN) accept_all();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = clients.find(ids[i]);
      if (it == clients.end()) continue;
      Client& c = it->second;
      const short ev = fds[i + 2].revents;
      bool keep = true;
      if (ev & (POLLIN | POLLHUP | POLLERR)) keep = read_from(ids[i], c);
      if (keep && (ev & POLLOUT)) keep = write_to(c);
      if (keep && c.closing && c.out.empty()) keep = false;
      if (keep && !c.waiting && c.out.empty() && now - c.active > options.idle_timeout)
        keep = false;
      if (!keep) clients.erase(it);
    }
  }
}

// The listener is non-blocking, so the loop ends once accept fails. A connection from another
// user, or one past max_clients, is closed at once when its UniqueFd leaves scope.
void ActionSocketServer::Impl::accept_all() {
  for (;;) {
    zarn::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    if (!peer_is_us(fd.get()) || clients.size() >= options.max_clients) continue;
    Client c;
    c.fd = std::move(fd);
    c.active = Clock::now();
    clients.emplace(next_client++, std::move(c));
  }
}

// Swaps the replies out under the lock and handles them without it. After each answer, the next
// buffered line of that client may start.
void ActionSocketServer::Impl::take_replies() {
  std::deque<Reply> ready;
  {
    std::lock_guard lock(mutex);
    ready.swap(replies);
  }
  for (auto& r : ready) {
    auto it = clients.find(r.client);
    if (it == clients.end()) continue;  // gone meanwhile
    it->second.out += r.line;
    it->second.out += '\n';
    it->second.waiting = false;
    it->second.active = Clock::now();
    process_lines(r.client, it->second);
    write_to(it->second);
  }
}

// Reads until the socket would block, a short read shows nothing more is waiting, or more than
// max_request_bytes + 1 bytes are buffered. That is enough to detect an over-long request, and the
// rest stays in the kernel.
bool ActionSocketServer::Impl::read_from(std::uint64_t id, Client& c) {
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n == 0) return false;  // the peer is gone; an answer on its way is dropped
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    c.active = Clock::now();
    c.in.append(buf, static_cast<std::size_t>(n));
    if (c.in.size() > options.max_request_bytes + 1) break;
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  process_lines(id, c);
  return write_to(c);
}

void ActionSocketServer::Impl::process_lines(std::uint64_t id, Client& c) {
  // One request at a time per connection: the next line waits for the answer to this one.
  while (!c.waiting && !c.closing) {
    const auto nl = c.in.find('\n');
    if (nl == std::string::npos) {
      // With no newline and already past the limit, the request cannot fit. The buffer is dropped,
      // an error is sent and the connection closes after it.
      if (c.in.size() > options.max_request_bytes) {
        c.in.clear();
        answer(c,
               failure("the request is larger than " + std::to_string(options.max_request_bytes) +
                       " bytes"),
               true);
      }
      break;
    }
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Measured after the CR is removed: with a limit of 10, an 11-character line is refused and
    // the connection is closed.
    if (line.size() > options.max_request_bytes) {
      answer(c,
             failure("the request is larger than " + std::to_string(options.max_request_bytes) +
                     " bytes"),
             true);
      break;
    }
    on_line(id, c, line);
  }
}

// Blank lines get no answer. A malformed line or another document gets an error but keeps the
// connection; an empty document matches any. A full queue gets the busy answer at once with
// waiting left false, so the next line is tried.
void ActionSocketServer::Impl::on_line(std::uint64_t id, Client& c, std::string_view line) {
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  auto request = decode_request(line);
  if (!request) return answer(c, failure(request.error()));
  if (!request->document.empty() && request->document != options.document) {
    return answer(c, failure("this application holds another document (" + options.document + ")"));
  }
  {
    std::lock_guard lock(mutex);
    if (requests.size() >= options.queue_capacity) {
      c.out += encode_response(failure(std::string(kBusy)));
      c.out += '\n';
      return;
    }
    requests.push_back(Queued{id, std::move(request.value())});
  }
  c.waiting = true;
  if (options.wake) options.wake();
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Returns true when everything
// is sent or the socket is full, and false on any other error.
bool ActionSocketServer::Impl::write_to(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

ActionSocketServer::ActionSocketServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the thread before touching clients, which only that thread uses. It then closes
// connections and the listener, and removes the socket file last.
ActionSocketServer::~ActionSocketServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->signal();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->clients.clear();
  impl_->listener.reset();
  // Only our own socket: another process may have taken the name over since.
  struct stat st {};
  if (::lstat(impl_->path.c_str(), &st) == 0 && st.st_ino == impl_->inode) {
    ::unlink(impl_->path.c_str());
  }
}

zarn::Result<std::unique_ptr<ActionSocketServer>> ActionSocketServer::start(
    const std::filesystem::path& socket_path, ServerOptions options) {
  ZARN_TRY(ensure_private_folder(socket_path.parent_path()));
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();

  struct stat st {};
  // An existing path is refused when it is not a socket, or when a connect succeeds because a live
  // server holds it. Otherwise it is taken as stale and unlinked.
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return zarn::make_error(socket_path.string() + " exists and is not a socket");
    }
    if (connect_to(socket_path)) {
      return zarn::make_error("another process serves " + socket_path.string());
    }
    ::unlink(socket_path.c_str());  // left behind by a process that ended
  }

  auto impl = std::make_unique<Impl>();
  impl->path = socket_path;
  impl->options = std::move(options);
  impl->listener = zarn::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener.valid()) return zarn::make_error(errno_text("socket"));
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return zarn::make_error(errno_text("cannot bind " + socket_path.string()));
  }
  // The lstat after chmod captures the inode that the destructor compares against.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::lstat(socket_path.c_str(), &st) != 0) {
    const std::string error = errno_text("cannot protect " + socket_path.string());
    ::unlink(socket_path.c_str());
    return zarn::make_error(error);
  }
  impl->inode = st.st_ino;
  if (::listen(impl->listener.get(), 16) != 0) {
    const std::string error = errno_text("cannot listen on " + socket_path.string());
    ::unlink(socket_path.c_str());
    return zarn::make_error(error);
  }
  impl->event = zarn::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->event.valid()) {
    ::unlink(socket_path.c_str());
    return zarn::make_error(errno_text("eventfd"));
  }
  // The Impl keeps its heap address when its unique_ptr moves into the server, and the destructor
  // joins the thread before freeing it.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<ActionSocketServer>(new ActionSocketServer(std::move(impl)));
}

// Takes at most max requests under the lock, then runs handle without it, so the server thread
// keeps reading meanwhile. With nothing taken it returns 0 and sends no signal.
std::size_t ActionSocketServer::drain(const std::function<Response(const Request&)>& handle,
                                      std::size_t max) {
  std::deque<Impl::Queued> taken;
  {
    std::lock_guard lock(impl_->mutex);
    while (!impl_->requests.empty() && taken.size() < max) {
      taken.push_back(std::move(impl_->requests.front()));
      impl_->requests.pop_front();
    }
  }
  if (taken.empty()) return 0;
  std::deque<Impl::Reply> answers;
  for (auto& q : taken) answers.push_back({q.client, encode_response(handle(q.request))});
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& a : answers) impl_->replies.push_back(std::move(a));
  }
  impl_->signal();
  return taken.size();
}

std::size_t ActionSocketServer::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

const std::filesystem::path& ActionSocketServer::path() const {
  return impl_->path;
}

// ---- Client.

zarn::Result<ActionSocketClient> ActionSocketClient::connect(
    const std::filesystem::path& socket_path) {
  auto fd = connect_to(socket_path);
  if (!fd) return std::move(fd).take_error();
  if (!peer_is_us(fd->get())) {
    return zarn::make_error(socket_path.string() + " is served by another user");
  }
  return ActionSocketClient(std::move(fd.value()));
}

// Bytes after the answer's newline stay in buffer_, so the next call returns an answer already
// received without waiting.
zarn::Result<Response> ActionSocketClient::call(const Request& request,
                                                std::chrono::milliseconds timeout) {
  std::string line = encode_request(request);
  line += '\n';
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zarn::make_error(errno_text("cannot send the request"));
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      const std::string answer = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return decode_response(answer);
    }
    if (buffer_.size() > kMaxResponseBytes) return zarn::make_error("the answer is too large");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return zarn::make_error("the application did not answer in time");
    pollfd p{fd_.get(), POLLIN, 0};
    // poll takes an int of milliseconds, so each wait lasts at most a minute and the remainder is
    // recomputed: a 150000 ms timeout waits 60000, 60000 and then about 30000.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) return zarn::make_error(errno_text("poll"));
    if (ready <= 0) continue;
    char buf[kReadChunk];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n == 0) return zarn::make_error("the application closed the connection");
    if (n < 0) {
      if (errno == EINTR) continue;
      return zarn::make_error(errno_text("cannot read the answer"));
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace zarn_ui::action_host
