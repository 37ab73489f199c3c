/*
 * Runs the local action socket end to end. Each test has a server on a path derived from a fresh
 * temporary runtime folder and the document, clients that call it, and a Drainer thread that plays
 * the UI thread by answering queued requests with echo. Queued requests are answered only when
 * drain runs, so most tests start a Drainer before calling; the busy test drains by hand to keep
 * one request in the queue. Raw connections send bytes a client would not, and the other tests
 * cover file modes, the document check, the size limit, one server per socket and replacing a
 * leftover socket file.
 */
#include "platform/zarn_ui/action_host/action_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zarn_ui::action_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers a resource request with its address, anything else with "ok".
Response echo(const Request& r) {
  Response out;
  out.ok = true;
  // A resource request gets its own address back as a JSON string, which lets a test match each
  // answer to its call.
  out.result = r.kind == RequestKind::Resource ? Json(r.address) : Json("ok");
  return out;
}

// A stand-in UI thread that drains the server until stopped.
class Drainer {
 public:
  // stop_ is declared before thread_, so it is initialised before the thread first reads it. When
  // drain handled nothing, the loop sleeps 1 ms instead of spinning.
  explicit Drainer(ActionSocketServer& server)
      : thread_([this, &server] {
          while (!stop_) {
            if (server.drain(echo) == 0) std::this_thread::sleep_for(1ms);
          }
        }) {}
  // The destructor stops and joins the thread; tests declare the Drainer after the server, so it
  // is destroyed first.
  ~Drainer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ActionSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates a new folder for each test.
    std::string tmpl = (fs::temp_directory_path() / "zarn-sock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    runtime = tmpl;
    document = runtime / "workspace.automerge";
    // The socket path depends on both the runtime folder and the document path.
    socket = action_socket_path(runtime, document);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing.
    fs::remove_all(runtime, ec);
  }
  std::unique_ptr<ActionSocketServer> serve(ServerOptions options = {}) {
    // When a test passes no document, the server gets this test's document.
    if (options.document.empty()) options.document = document.string();
    auto server = ActionSocketServer::start(socket, std::move(options));
    EXPECT_TRUE(server) << server.error();
    // Returns nullptr on failure, after a recorded test failure, so callers can ASSERT on the
    // pointer.
    return server ? std::move(server.value()) : nullptr;
  }
  // A raw connection, for bytes no well-behaved client sends.
  int raw_connect() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  // One answer line from a raw connection (empty when it was closed first).
  static std::string read_line(int fd) {
    std::string out;
    char c = 0;
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return out;
      if (::recv(fd, &c, 1, 0) != 1 || c == '\n') return out;
      out += c;
    }
  }
  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; the loop gives up on
      // the first failed send.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // The request names this test's document, the one the server was started for.
  Request resource(std::string address) {
    Request r;
    r.kind = RequestKind::Resource;
    r.address = std::move(address);
    r.document = document.string();
    return r;
  }

  fs::path runtime;
  fs::path document;
  fs::path socket;
};

TEST_F(ActionSocketTest, AnswersOnTheDrainingThreadInAPrivateSocket) {
  std::atomic<int> wakes{0};
  ServerOptions options;
  options.wake = [&] { ++wakes; };
  auto server = serve(options);
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  // The socket file must be mode 0600 and its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A "." path component leads to the same socket, while a different document leads to a different
  // one.
  EXPECT_EQ(action_socket_path(runtime, runtime / "." / "workspace.automerge"), socket);
  EXPECT_NE(action_socket_path(runtime, runtime / "other.automerge"), socket);

  Drainer ui(*server);
  auto client = ActionSocketClient::connect(socket);
  ASSERT_TRUE(client) << client.error();
  for (const char* address : {"a:1", "b:2"}) {
    auto answer = client->call(resource(address), 5s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->result, address);
  }
  // The server calls wake at least once for each of the two calls.
  EXPECT_GE(wakes.load(), 2);

  Request elsewhere = resource("a:1");
  elsewhere.document = "/somewhere/else.automerge";
  // The call itself succeeds; the refusal comes back as ok false with an explanatory error.
  auto refused = client->call(elsewhere, 5s);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->error.find("another document"), std::string::npos);
}

TEST_F(ActionSocketTest, BadRequestsGetAnErrorAndTheServerKeepsServing) {
  ServerOptions options;
  options.max_request_bytes = 1024;
  auto server = serve(options);
  ASSERT_TRUE(server);
  Drainer ui(*server);

  const int fd = raw_connect();
  // Requests are newline-terminated lines, and a malformed line gets an error answer on the same
  // connection.
  send_all(fd, "not json at all\n");
  auto bad = decode_response(read_line(fd));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->error, "the request is not valid JSON");
  // A CRLF ending is accepted, and this request is answered even though it names no document.
  send_all(fd, "{\"cmd\":\"resource\",\"address\":\"c:1\"}\r\n");
  auto good = decode_response(read_line(fd));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->result, "c:1");

  // Too long: answered, then the connection is closed.
  send_all(fd, std::string(4000, 'x'));
  auto big = decode_response(read_line(fd));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->error, "the request is larger than 1024 bytes");
  // An empty read means the server closed the connection after its answer.
  EXPECT_EQ(read_line(fd), "");
  ::close(fd);

  // A new connection is still served after the previous one was closed.
  auto client = ActionSocketClient::connect(socket);
  ASSERT_TRUE(client);
  auto after = client->call(resource("d:4"), 5s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->result, "d:4");
}

TEST_F(ActionSocketTest, AFullQueueAnswersBusy) {
  ServerOptions options;
  options.queue_capacity = 1;
  auto server = serve(options);
  ASSERT_TRUE(server);
  std::optional<zarn::Result<Response>> first;
  // This call blocks until a drain answers it, keeping the single queue slot full.
  std::thread waiting([&] {
    auto c = ActionSocketClient::connect(socket);
    if (c) first = c->call(resource("first"), 5s);
  });
  while (server->pending() == 0) std::this_thread::sleep_for(1ms);
  auto second = ActionSocketClient::connect(socket);
  ASSERT_TRUE(second);
  // The second request is refused with kBusy without any drain.
  auto busy = second->call(resource("second"), 5s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->error, kBusy);
  // Exactly one request, the first, is left to drain.
  EXPECT_EQ(server->drain(echo), 1u);
  waiting.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->result, "first");
}

TEST_F(ActionSocketTest, OneServerPerSocketAndStaleOnesAreReplaced) {
  // With no server running, connect fails.
  EXPECT_FALSE(ActionSocketClient::connect(socket));  // nothing serves yet
  {
    auto server = serve();
    ASSERT_TRUE(server);
    ServerOptions options;
    options.document = document.string();
    // A second server on a live socket is refused with a text.
    auto second = ActionSocketServer::start(socket, options);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another process serves"), std::string::npos);
  }
  // Destroying the server removes its socket file.
  EXPECT_FALSE(fs::exists(socket));

  // A socket left behind by a process that ended.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  // bind creates the socket file, and closing without listening leaves that file with nothing
  // serving it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(socket));
  // start takes over the leftover socket file.
  auto server = serve();
  ASSERT_TRUE(server);
}

TEST_F(ActionSocketTest, RefusesAFolderOthersCanReach) {
  fs::create_directories(socket.parent_path());
  // Group and others can read and enter the folder, which makes it not private.
  fs::permissions(socket.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  ServerOptions options;
  options.document = document.string();
  // start refuses the folder, and the error text says why.
  auto server = ActionSocketServer::start(socket, options);
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().find("not a private folder"), std::string::npos);
}

}  // namespace
}  // namespace zarn_ui::action_host
