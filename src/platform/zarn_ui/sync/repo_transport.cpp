/*
 * Connects to an Automerge Repo sync server over a WebSocket and presents it as a SyncTransport
 * whose only peer is the server. start() checks the ws/wss URL, then runs a private GLib main
 * context on a thread of its own, and all libsoup work happens there. The UI-thread calls (send,
 * send_ephemeral, close and the destructor) only touch mutex-guarded queues and post closures into
 * that context. Each connection attempt gets a number, and once the server answers our join with a
 * peer message, that number becomes the peer id the UI sends to. Drops, server errors and failed
 * connects schedule a reconnect with doubling backoff, and events reach the UI through the
 * EventQueue that drain() empties.
 */
#include "platform/zarn_ui/sync/repo_transport.h"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/zarn_ui/sync/repo_message.h"

namespace zarn_ui::sync {

namespace {

// Deleter for GPtr: a unique_ptr releases its GObject reference through g_object_unref and skips
// null.
template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Builds "zarn-chat-" followed by 16 lowercase hex digits from 8 libsodium random bytes; for
// example, the byte 0x3a becomes "3a". Used both as the default peer id and as the ephemeral
// session id.
std::string random_peer_id() {
  std::uint8_t b[8];
  randombytes_buf(b, sizeof b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "zarn-chat-";
  for (std::uint8_t x : b) {
    out.push_back(kHex[x >> 4]);
    out.push_back(kHex[x & 15]);
  }
  return out;
}

}  // namespace

// Shared by the UI thread and the WebSocket thread. Fields under "network thread only" are
// touched only from the GLib context's thread; the rest is guarded by `mu` or atomic.
struct RepoTransport::Impl {
  RepoTransportOptions options;
  std::string http_url;  // libsoup connects WebSockets through http(s) URLs
  std::string document_text;
  EventQueue events;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex mu;
  std::uint64_t live_connection = 0;  // the connection `send` may use; 0 while none
  std::deque<Bytes> outbound;
  std::deque<Bytes> outbound_ephemeral;
  // Set by whichever UI call first posts a flush and cleared when that flush starts, so a burst of
  // sends posts one flush.
  std::atomic<bool> flush_scheduled{false};

  // network thread only
  GPtr<SoupSession> session;
  GPtr<GCancellable> cancel;
  GPtr<SoupWebsocketConnection> socket;
  // The connection last dropped, kept until the next drop: a drop may run inside one of its
  // signal handlers, where releasing it would free it under its own emission.
  GPtr<SoupWebsocketConnection> dropped;
  std::uint64_t connection = 0;  // number of the current attempt
  // True from the server's peer reply until the next drop. It gates which frames reach the UI and
  // whether a drop reports PeerDown.
  bool joined = false;
  std::string server_peer;
  std::string session_id;  // of our ephemeral messages
  std::uint64_t ephemeral_count = 0;
  // Reset to zero after a successful join, so the next failure waits only min_backoff.
  std::chrono::milliseconds backoff{0};
  // The pending reconnect timer. schedule_retry keeps at most one.
  GSource* retry = nullptr;
  GSource* join_timer = nullptr;  // a server that never answers the join is dropped
  bool stopping = false;

  explicit Impl(RepoTransportOptions o)
      : options(std::move(o)), events(options.max_inbound_messages) {}

  void run();
  void connect();
  void on_connected(SoupWebsocketConnection* conn);
  void on_frame(GBytes* bytes);
  void drop(const std::string& why);
  void schedule_retry();
  void stop_join_timer();
  void flush();
  void send_repo(const RepoMessage& m);
  void post(void (*fn)(Impl*));
};

namespace {

struct Posted {
  RepoTransport::Impl* self;
  void (*fn)(RepoTransport::Impl*);
};

}  // namespace

// Runs fn on the network thread through g_main_context_invoke_full. The Posted box is freed by the
// destroy notify.
void RepoTransport::Impl::post(void (*fn)(Impl*)) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        p->fn(p->self);
        return G_SOURCE_REMOVE;
      },
      new Posted{this, fn}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void RepoTransport::Impl::run() {
  // Becoming the thread default makes libsoup's async callbacks arrive on this context and thread.
  g_main_context_push_thread_default(context);
  session.reset(soup_session_new());
  // The server pings every few seconds and drops clients that stay silent; libsoup answers its
  // pings, and our own keepalive notices a dead server.
  connect();
  // Returns only after the destructor's posted g_main_loop_quit. The teardown below then runs in
  // order: timers, pending connects, the socket, leftover callbacks, and finally the session.
  g_main_loop_run(loop);
  // From here on, connect, schedule_retry and late connect callbacks all do nothing.
  stopping = true;
  stop_join_timer();
  if (retry) {
    g_source_destroy(retry);
    g_source_unref(retry);
    retry = nullptr;
  }
  if (cancel) g_cancellable_cancel(cancel.get());
  if (socket) {
    // Handlers are detached before closing, so the closed signal cannot reach drop and schedule a
    // reconnect during teardown.
    g_signal_handlers_disconnect_matched(socket.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    if (soup_websocket_connection_get_state(socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    socket.reset();
  }
  // Let cancelled operations finish their callbacks before the session goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  dropped.reset();
  cancel.reset();
  session.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

void RepoTransport::Impl::connect() {
  if (stopping) return;
  // Bumping the number lets closures that carry an older one, such as close()'s, see that they are
  // stale.
  ++connection;
  joined = false;
  cancel.reset(g_cancellable_new());
  GPtr<SoupMessage> msg(soup_message_new("GET", http_url.c_str()));
  // A URL libsoup cannot turn into a message reports an error and schedules no retry, so the
  // transport stays idle.
  if (!msg) {
    events.push({TransportEvent::Kind::Error, 0, {}, {}, "sync server: bad URL " + http_url});
    return;
  }
  struct Attempt {
    Impl* self;
    std::uint64_t connection;
  };
  soup_session_websocket_connect_async(
      session.get(), msg.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, cancel.get(),
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Attempt> a(static_cast<Attempt*>(data));
        GError* error = nullptr;
        SoupWebsocketConnection* conn =
            soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &error);
        if (!conn) {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          std::string why = error ? error->message : "unknown error";
          g_clear_error(&error);
          // A cancelled attempt, or one that finishes during shutdown, is neither reported nor
          // retried.
          if (cancelled || a->self->stopping) return;
          a->self->events.push(
              {TransportEvent::Kind::Error, 0, {}, {}, "sync server unreachable: " + why});
          a->self->schedule_retry();
          return;
        }
        if (a->self->stopping) {
          // connect_finish hands over a reference, which must be released when the connection will
          // not be kept.
          g_object_unref(conn);
          return;
        }
        a->self->on_connected(conn);
      },
      new Attempt{this, connection});
}

void RepoTransport::Impl::on_connected(SoupWebsocketConnection* conn) {
  // The socket takes over the reference from connect_finish.
  socket.reset(conn);
  soup_websocket_connection_set_max_incoming_payload_size(conn, options.max_message_bytes);
  soup_websocket_connection_set_keepalive_interval(conn, 10);
  g_signal_connect(
      conn, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (type == SOUP_WEBSOCKET_DATA_BINARY) {
          impl->on_frame(message);
        } else {
          impl->events.push({TransportEvent::Kind::Error,
                             impl->connection,
                             {},
                             {},
                             "sync server sent a text frame; the protocol is binary CBOR"});
          impl->drop("text frame");
        }
      }),
      this);
  g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     // Once joined, the peer going down says it; before, nothing else would.
                     if (!impl->joined)
                       impl->events.push({TransportEvent::Kind::Error,
                                          impl->connection,
                                          {},
                                          {},
                                          "sync server closed the connection before joining"});
                     impl->drop("connection closed");
                   }),
                   this);
  g_signal_connect(conn, "error",
                   G_CALLBACK(+[](SoupWebsocketConnection*, GError* error, gpointer self) {
                     static_cast<Impl*>(self)->events.push(
                         {TransportEvent::Kind::Error,
                          0,
                          {},
                          {},
                          std::string("sync server connection: ") + error->message});
                   }),
                   this);
  // The join goes out at once. The server's peer reply, handled in on_frame, completes the
  // handshake.
  RepoMessage join;
  join.type = RepoMessage::Type::Join;
  join.sender_id = options.peer_id;
  join.supported_protocol_versions = {kRepoProtocolVersion};
  send_repo(join);
  // Clearing any earlier timer first keeps at most one join timer alive.
  stop_join_timer();
  join_timer = g_timeout_source_new(static_cast<guint>(options.join_timeout.count()));
  g_source_set_callback(
      join_timer,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        // The source is released and cleared before drop runs, so drop's stop_join_timer sees null
        // and does not destroy it a second time.
        g_source_unref(self->join_timer);
        self->join_timer = nullptr;
        if (!self->joined) {
          self->events.push({TransportEvent::Kind::Error,
                             self->connection,
                             {},
                             {},
                             "sync server did not answer the join"});
          self->drop("no answer to the join");
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(join_timer, context);
}

void RepoTransport::Impl::stop_join_timer() {
  if (!join_timer) return;
  g_source_destroy(join_timer);
  g_source_unref(join_timer);
  join_timer = nullptr;
}

void RepoTransport::Impl::send_repo(const RepoMessage& m) {
  // Without an open socket the message is silently skipped. Recovery comes from drop and the
  // retry, not from an error here.
  if (!socket || soup_websocket_connection_get_state(socket.get()) != SOUP_WEBSOCKET_STATE_OPEN)
    return;
  const auto bytes = encode_repo_message(m);
  soup_websocket_connection_send_binary(socket.get(), bytes.data(), bytes.size());
}

void RepoTransport::Impl::on_frame(GBytes* frame) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(frame, &size));
  auto decoded = decode_repo_message({data, size});
  if (!decoded) {
    events.push({TransportEvent::Kind::Error,
                 connection,
                 {},
                 {},
                 "sync server sent a bad message: " + decoded.error()});
    drop("bad message");
    return;
  }
  RepoMessage& m = *decoded;
  using T = RepoMessage::Type;
  switch (m.type) {
    case T::Peer:
      // A repeated peer message on a connection that has already joined is ignored.
      if (joined) break;
      joined = true;
      stop_join_timer();
      server_peer = m.sender_id;
      backoff = std::chrono::milliseconds{0};
      {
        std::lock_guard lock(mu);
        // Publishing the number here is what lets send accept this peer. Clearing outbound
        // discards anything queued for an older connection.
        live_connection = connection;
        outbound.clear();
      }
      events.push({TransportEvent::Kind::PeerUp, connection, server_peer, {}, {}});
      break;
    case T::Sync:
    case T::Request:
      // Frames that arrive before the join, or that name another document, are ignored without an
      // error.
      if (!joined || m.document_id != document_text) break;
      if (m.data.empty()) break;
      if (!events.push(
              {TransportEvent::Kind::Message, connection, server_peer, std::move(m.data), {}})) {
        // The UI is not keeping up; a dropped message would stall the conversation, so start
        // it over instead.
        drop("inbound queue full");
      }
      break;
    case T::DocUnavailable:
      if (joined && m.document_id == document_text)
        events.push({TransportEvent::Kind::DocUnavailable, connection, server_peer, {}, {}});
      break;
    case T::Error:
      events.push({TransportEvent::Kind::Error,
                   connection,
                   server_peer,
                   {},
                   "sync server error: " + m.error_message});
      drop("server error");
      break;
    case T::Ephemeral:
      if (joined && m.document_id == document_text && !m.data.empty())
        events.push(
            {TransportEvent::Kind::Ephemeral, connection, m.sender_id, std::move(m.data), {}});
      break;
    default:
      break;  // leave and anything newer: nothing for us
  }
}

void RepoTransport::Impl::drop(const std::string& why) {
  // Without a socket this returns at once. A second drop for the same connection, such as the
  // closed signal after an earlier drop, therefore does nothing, and the handlers are detached for
  // the same reason.
  if (!socket) return;
  stop_join_timer();
  // Moving into dropped releases the previous dropped connection, which by now is outside its own
  // signal emission.
  dropped = std::move(socket);
  g_signal_handlers_disconnect_matched(dropped.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       this);
  if (soup_websocket_connection_get_state(dropped.get()) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(dropped.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  {
    std::lock_guard lock(mu);
    live_connection = 0;
    outbound.clear();
    outbound_ephemeral.clear();
  }
  // PeerDown is reported only for a joined connection, because only joining produced a PeerUp.
  if (joined) events.push({TransportEvent::Kind::PeerDown, connection, server_peer, {}, why});
  joined = false;
  schedule_retry();
}

void RepoTransport::Impl::schedule_retry() {
  // A pending retry already covers this failure, so a second caller neither doubles the wait nor
  // adds a timer.
  if (stopping || retry) return;
  // With a min_backoff of 500 ms and a max_backoff of 30 s, the waits run 500, 1000, 2000 and so
  // on up to 16000, then stay at 30000.
  backoff = backoff.count() == 0 ? options.min_backoff : std::min(backoff * 2, options.max_backoff);
  retry = g_timeout_source_new(static_cast<guint>(backoff.count()));
  g_source_set_callback(
      retry,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->retry);
        self->retry = nullptr;
        self->connect();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(retry, context);
}

void RepoTransport::Impl::flush() {
  // Cleared before the queues are taken, so a send that arrives during this flush posts another
  // flush instead of waiting in the queue.
  flush_scheduled.store(false);
  std::deque<Bytes> batch;
  std::deque<Bytes> ephemeral;
  {
    std::lock_guard lock(mu);
    // Leaves the queues alone when the UI's live number is not the current attempt, for example
    // after close() zeroed it. drop or the next join clears them.
    if (live_connection != connection) return;
    batch.swap(outbound);
    ephemeral.swap(outbound_ephemeral);
  }
  // Ephemeral payloads go out before sync messages. Each gets the next count of this session, so
  // the first one ever sent carries 1.
  for (Bytes& b : ephemeral) {
    RepoMessage m;
    m.type = RepoMessage::Type::Ephemeral;
    m.sender_id = options.peer_id;
    m.target_id = server_peer;
    m.document_id = document_text;
    m.session_id = session_id;
    m.count = ++ephemeral_count;
    m.data = std::move(b);
    send_repo(m);
  }
  for (Bytes& b : batch) {
    RepoMessage m;
    // An empty document asks for the document; the server answers "doc-unavailable" when
    // nobody has it. Byte 1 is the count of our heads.
    m.type = b.size() > 1 && b[1] == 0 ? RepoMessage::Type::Request : RepoMessage::Type::Sync;
    m.sender_id = options.peer_id;
    m.target_id = server_peer;
    m.document_id = document_text;
    m.data = std::move(b);
    send_repo(m);
  }
}

zarn::Result<std::unique_ptr<RepoTransport>> RepoTransport::start(RepoTransportOptions options) {
  std::string url = options.server_url;
  std::string http;
  if (url.starts_with("ws://")) {
    http = "http://" + url.substr(5);
  } else if (url.starts_with("wss://")) {
    http = "https://" + url.substr(6);
  } else {
    return zarn::make_error("sync server URL must start with ws:// or wss://: " + url);
  }
  GUri* uri = g_uri_parse(http.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  // A URL that parses but has an empty host is rejected as well.
  const bool has_host = uri && g_uri_get_host(uri) && *g_uri_get_host(uri) != '\0';
  if (uri) g_uri_unref(uri);
  if (!has_host) return zarn::make_error("not a valid sync server URL: " + url);
  if (options.peer_id.empty()) options.peer_id = random_peer_id();
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->http_url = std::move(http);
  impl->session_id = random_peer_id();
  impl->document_text = impl->options.document.text();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // The thread gets a raw pointer. Impl stays alive because the returned RepoTransport holds the
  // shared_ptr until its destructor has joined the thread.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<RepoTransport>(new RepoTransport(std::move(impl)));
}

RepoTransport::RepoTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RepoTransport::~RepoTransport() {
  // Quitting is posted rather than called directly, so run() does its teardown on its own thread.
  // join waits for that teardown before the loop and context are released.
  impl_->post([](Impl* self) { g_main_loop_quit(self->loop); });
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::size_t RepoTransport::drain(std::vector<TransportEvent>& out, std::size_t max) {
  return impl_->events.drain(out, max);
}

bool RepoTransport::send(std::uint64_t peer, Bytes sync_message) {
  {
    std::lock_guard lock(impl_->mu);
    // Only the number from the latest PeerUp is accepted. Zero, or any older connection, is
    // refused.
    if (peer == 0 || peer != impl_->live_connection) return false;
    if (impl_->outbound.size() >= impl_->options.max_outbound_messages) {
      // A full queue counts the server as stuck. The number is retired at once so that further
      // sends fail, and the connection is dropped on the network thread, which leads to a
      // reconnect.
      impl_->live_connection = 0;
      impl_->post([](Impl* self) { self->drop("outbound queue full"); });
      return false;
    }
    impl_->outbound.push_back(std::move(sync_message));
  }
  // exchange ensures at most one flush is pending at a time.
  if (!impl_->flush_scheduled.exchange(true)) impl_->post([](Impl* self) { self->flush(); });
  return true;
}

bool RepoTransport::send_ephemeral(std::uint64_t peer, Bytes data) {
  {
    std::lock_guard lock(impl_->mu);
    if (peer == 0 || peer != impl_->live_connection) return false;
    // When full, the newest payload is refused and the queued ones are kept.
    if (impl_->outbound_ephemeral.size() >= 16) return false;  // stale presence helps nobody
    impl_->outbound_ephemeral.push_back(std::move(data));
  }
  if (!impl_->flush_scheduled.exchange(true)) impl_->post([](Impl* self) { self->flush(); });
  return true;
}

void RepoTransport::close(std::uint64_t peer, const std::string& reason) {
  struct Closing {
    Impl* self;
    std::uint64_t connection;
    std::string reason;
  };
  {
    std::lock_guard lock(impl_->mu);
    if (peer == 0 || peer != impl_->live_connection) return;
    // Zeroed synchronously, so sends fail from now on, even before the network thread acts.
    impl_->live_connection = 0;
  }
  g_main_context_invoke_full(
      impl_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Closing*>(data);
        // Drops only if the attempt number still matches, so a close aimed at an already replaced
        // connection leaves the new one alone.
        if (c->self->connection == c->connection) c->self->drop(c->reason);
        return G_SOURCE_REMOVE;
      },
      new Closing{impl_.get(), peer, reason},
      [](gpointer data) { delete static_cast<Closing*>(data); });
}

void RepoTransport::set_waker(std::function<void()> waker) {
  impl_->events.set_waker(std::move(waker));
}

const std::string& RepoTransport::peer_id() const {
  return impl_->options.peer_id;
}

}  // namespace zarn_ui::sync
