#include "platform/zarn_ui/capture.h"

#include <gio/gio.h>
#include <libportal/portal.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/zarn_ui/launch.h"

namespace zarn_ui::capture {
namespace detail {
namespace {
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
}

// One request and, after a successful answer, its session. The worker thread owns every GLib
// object here and runs `context` until `stop`; the UI thread reads only the atomics and, after
// `answered`, the answer fields. The worker holds it to the end, so dropping the last handle
// never waits for GLib work.
struct RequestState {
  explicit RequestState(const ScreenCaptureOptions& o)
      : options(o), context(g_main_context_new()) {}
  ~RequestState() {
    if (fd >= 0) ::close(fd);
    g_main_context_unref(context);
  }
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  const ScreenCaptureOptions options;
  GMainContext* const context;
  std::atomic<bool> stop{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> session_closed{false};

  // The answer, written once by the worker before `answered` turns true.
  enum class Kind { Stream, Error, Closed } kind = Kind::Closed;
  std::uint32_t node_id = 0;
  int fd = -1;
  int width = 0;
  int height = 0;
  std::string error;

  // Worker only.
  GDBusConnection* bus = nullptr;
  guint watch_id = 0;
  bool portal_seen = false;
  XdpPortal* portal = nullptr;
  XdpSession* session = nullptr;
  GCancellable* cancellable = nullptr;
};

// What the handle and the session share: when both are gone, the worker is told to stop, closes
// the session and ends on its own.
struct Request {
  explicit Request(std::shared_ptr<RequestState> s) : state(std::move(s)) {}
  ~Request() {
    state->stop.store(true);
    g_main_context_wakeup(state->context);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  std::shared_ptr<RequestState> state;
};

namespace {

void publish(RequestState* r) {
  r->answered.store(true, std::memory_order_release);
  launch::App::wake();
}

void answer_error(RequestState* r, std::string text) {
  if (r->answered.load()) return;
  r->kind = RequestState::Kind::Error;
  r->error = std::move(text);
  publish(r);
}

void answer_closed(RequestState* r) {
  if (r->answered.load()) return;
  r->kind = RequestState::Kind::Closed;
  publish(r);
}

bool cancelled(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void on_started(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  GError* e = nullptr;
  if (!xdp_session_start_finish(XDP_SESSION(source), result, &e)) {
    // The user dismissing the dialog arrives as "cancelled" too; only our own cancel is silent.
    if (!r->stop.load()) answer_error(r, std::string("screen capture refused: ") + e->message);
    g_error_free(e);
    return;
  }
  if (r->answered.load()) return;  // closed while the answer was on its way
  GVariant* streams = xdp_session_get_streams(r->session);
  if (streams == nullptr || g_variant_n_children(streams) == 0) {
    answer_error(r, "the screen-capture portal answered without a stream");
    return;
  }
  GVariant* props = nullptr;
  guint32 node = 0;
  g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
  int w = 0;
  int h = 0;
  if (g_variant_lookup(props, "size", "(ii)", &w, &h) && w > 0 && h > 0) {
    r->width = w;
    r->height = h;
  }
  g_variant_unref(props);
  r->node_id = node;
  // A sandboxed client sees the node only through the portal's own PipeWire remote.
  r->fd = xdp_session_open_pipewire_remote(r->session);
  r->kind = RequestState::Kind::Stream;
  publish(r);
}

gboolean closed_without_answer(gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  if (r->answered.load()) {
    if (r->kind == RequestState::Kind::Stream) r->session_closed.store(true);
  } else {
    answer_closed(r);
  }
  return G_SOURCE_REMOVE;
}

void on_session_closed(XdpSession*, gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  // A refused start closes the session just before its error is delivered: decide at low
  // priority, after any pending answer.
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_LOW);
  g_source_set_callback(idle, closed_without_answer, r, nullptr);
  g_source_attach(idle, r->context);
  g_source_unref(idle);
}

void on_created(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  GError* e = nullptr;
  XdpSession* session = xdp_portal_create_screencast_session_finish(XDP_PORTAL(source), result, &e);
  if (session == nullptr) {
    if (!cancelled(e) || !r->stop.load()) {
      answer_error(r, std::string("screen capture refused: ") + e->message);
    }
    g_error_free(e);
    return;
  }
  r->session = session;
  g_signal_connect(session, "closed", G_CALLBACK(on_session_closed), r);
  xdp_session_start(session, nullptr, r->cancellable, on_started, r);
}

void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  if (r->portal != nullptr) return;
  r->portal_seen = true;
  int outputs = 0;
  if (r->options.monitors) outputs |= XDP_OUTPUT_MONITOR;
  if (r->options.windows) outputs |= XDP_OUTPUT_WINDOW;
  if (outputs == 0) return answer_error(r, "nothing to capture: neither screens nor windows");
  r->portal = xdp_portal_new();
  r->cancellable = g_cancellable_new();
  xdp_portal_create_screencast_session(
      r->portal, static_cast<XdpOutputType>(outputs), XDP_SCREENCAST_FLAG_NONE,
      r->options.show_cursor ? XDP_CURSOR_MODE_EMBEDDED : XDP_CURSOR_MODE_HIDDEN,
      XDP_PERSIST_MODE_NONE, nullptr, r->cancellable, on_created, r);
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* r = static_cast<RequestState*>(data);
  if (r->answered.load()) {
    if (r->kind == RequestState::Kind::Stream) r->session_closed.store(true);
  } else if (!r->portal_seen) {
    answer_error(r, "the desktop offers no screen-capture portal");
  } else {
    answer_closed(r);  // the portal went away in the middle of the request
  }
}

void start(RequestState* r) {
  GError* e = nullptr;
  r->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (r->bus == nullptr) {
    answer_error(r, std::string("no session bus: ") + e->message);
    g_error_free(e);
    return;
  }
  // The bus going away must not end the whole program.
  g_dbus_connection_set_exit_on_close(r->bus, FALSE);
  // libportal itself assumes the bus is there; checking for the portal first also turns a
  // missing portal into an error instead of a request that never returns.
  r->watch_id =
      g_bus_watch_name_on_connection(r->bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                     on_portal_appeared, on_portal_vanished, r, nullptr);
}

void finish(RequestState* r) {
  if (r->cancellable != nullptr) g_cancellable_cancel(r->cancellable);
  if (r->watch_id != 0) g_bus_unwatch_name(r->watch_id);
  if (r->session != nullptr) {
    g_signal_handlers_disconnect_by_data(r->session, r);
    if (xdp_session_get_session_state(r->session) != XDP_SESSION_CLOSED) {
      xdp_session_close(r->session);
    }
  }
  // Let cancelled calls deliver their (ignored) completions before the objects go.
  while (g_main_context_iteration(r->context, FALSE)) {
  }
  if (r->session != nullptr) g_object_unref(r->session);
  if (r->portal != nullptr) g_object_unref(r->portal);
  if (r->cancellable != nullptr) g_object_unref(r->cancellable);
  if (r->bus != nullptr) {
    g_dbus_connection_flush_sync(r->bus, nullptr, nullptr);  // the session's Close goes out
    g_object_unref(r->bus);
  }
}

void run(RequestState* r) {
  g_main_context_push_thread_default(r->context);
  start(r);
  while (!r->stop.load()) g_main_context_iteration(r->context, TRUE);
  finish(r);
  g_main_context_pop_thread_default(r->context);
}

}  // namespace
}  // namespace detail

ScreenCaptureSession::ScreenCaptureSession(std::shared_ptr<detail::Request> request)
    : request_(std::move(request)) {}

bool ScreenCaptureSession::closed() const {
  return request_ == nullptr || request_->state->session_closed.load();
}

ScreenCaptureHandle::ScreenCaptureHandle(std::shared_ptr<detail::Request> request)
    : request_(std::move(request)) {}

ScreenCaptureHandle::~ScreenCaptureHandle() = default;

bool ScreenCaptureHandle::answered() const {
  return taken_ ||
         (request_ != nullptr && request_->state->answered.load(std::memory_order_acquire));
}

std::optional<ScreenCaptureAnswer> ScreenCaptureHandle::poll() {
  if (taken_ || !answered()) return std::nullopt;
  taken_ = true;
  // From here on only the session (if any) keeps the desktop's session open.
  const std::shared_ptr<detail::Request> request = std::move(request_);
  detail::RequestState& r = *request->state;
  switch (r.kind) {
    case detail::RequestState::Kind::Stream: {
      ScreenCaptureStream s;
      s.node_id = r.node_id;
      s.pipewire_fd = zarn::UniqueFd(r.fd);
      r.fd = -1;
      s.width = r.width;
      s.height = r.height;
      s.session = ScreenCaptureSession(request);
      return ScreenCaptureAnswer{std::move(s)};
    }
    case detail::RequestState::Kind::Error:
      return ScreenCaptureAnswer{zarn::make_error(r.error)};
    case detail::RequestState::Kind::Closed:
      break;
  }
  return ScreenCaptureAnswer{ScreenCaptureClosed{}};
}

ScreenCaptureHandle request_screen_capture(const ScreenCaptureOptions& options) {
  auto state = std::make_shared<detail::RequestState>(options);
  std::thread([state] { detail::run(state.get()); }).detach();
  return ScreenCaptureHandle(std::make_shared<detail::Request>(std::move(state)));
}

}  // namespace zarn_ui::capture
