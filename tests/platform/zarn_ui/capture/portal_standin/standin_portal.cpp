// A stand-in for the desktop's ScreenCast portal on a private session bus, for the capture
// tests. It owns org.freedesktop.portal.Desktop and answers the way the real portal does
// (a request object per call, its Response signal sent to the caller), with one behaviour
// chosen on the command line:
//   standin_portal ok NODE   Start answers with one stream, PipeWire node NODE
//   standin_portal error     Start answers "failed"
//   standin_portal close     Start closes the session and never answers
//   standin_portal hold      Start never answers (a dialog left open)
//   standin_portal vanish    the process exits while Start is pending
// It prints "ready" on standard output once it owns the name, and each call on standard error.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The XML order matters: interfaces[0] (ScreenCast) is registered at the desktop path in main, and
// interfaces[1] (Session) at each session path in CreateSession.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
  </interface>
</node>)";

// State shared by every callback through the user-data pointer; it lives in main's frame for as
// long as the main loop runs, and info and vtable are kept so that CreateSession can register
// session objects with them.
struct Standin {
  std::string mode;
  guint32 node = 0;
  GDBusNodeInfo* info = nullptr;
  const GDBusInterfaceVTable* vtable = nullptr;
  GMainLoop* loop = nullptr;
};

// The caller's unique name as portal object paths spell it (":1.5" becomes "1_5").
std::string sender_part(const char* sender) {
  // Drops a leading ':' and turns each '.' into '_', as in the example above.
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : s) {
    if (c == '.') c = '_';
  }
  return s;
}

// Uses the caller's token when options has one, so the request path matches the one the caller
// builds from that same token; otherwise it makes "t" followed by a random number.
std::string token(GVariant* options, const char* key) {
  const char* t = nullptr;
  // "&s" borrows the string from options, so it is copied into the returned std::string before the
  // caller unrefs options.
  if (options && g_variant_lookup(options, key, "&s", &t)) return t;
  return "t" + std::to_string(g_random_int());
}

// Sends the Response signal on the request path to the calling connection only, with the code and
// results taken in through "@a{sv}".
void respond(GDBusConnection* bus, const char* sender, const std::string& request, guint32 code,
             GVariant* results) {
  g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
}

GVariant* empty_results() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// Opens a new connection to the pipewire-0 socket under XDG_RUNTIME_DIR, and returns -1 when the
// variable is unset or the connect fails.
int connect_pipewire() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr) return -1;
  const std::string path = std::string(dir) + "/pipewire-0";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path that is too long to fit in sun_path rather than writing past it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Serves both interfaces; the name of each method, Session.Close included, is logged to standard
// error before it is handled.
void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* iface,
               const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto* s = static_cast<Standin*>(data);
  std::fprintf(stderr, "call %s\n", method);
  const std::string request_prefix =
      "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/";
  // Close is the only Session method, and it simply succeeds; no Closed signal is sent for it.
  if (std::strcmp(iface, "org.freedesktop.portal.Session") == 0) {
    g_dbus_method_invocation_return_value(call, nullptr);
    return;
  }
  if (std::strcmp(method, "CreateSession") == 0) {
    GVariant* options = g_variant_get_child_value(params, 0);
    const std::string request = request_prefix + token(options, "handle_token");
    const std::string session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) +
                                "/" + token(options, "session_handle_token");
    g_variant_unref(options);
    // The session object is registered before the reply, so it already exists when the caller
    // learns the session handle from the Response.
    g_dbus_connection_register_object(bus, session.c_str(), s->info->interfaces[1], s->vtable, s,
                                      nullptr, nullptr);
    // The method reply with the request path goes out before the Response signal, so the caller
    // knows the path before the answer arrives.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    respond(bus, sender, request, 0, g_variant_builder_end(&b));
    return;
  }
  if (std::strcmp(method, "SelectSources") == 0) {
    GVariant* options = g_variant_get_child_value(params, 1);
    const std::string request = request_prefix + token(options, "handle_token");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
    respond(bus, sender, request, 0, empty_results());
    return;
  }
  // Every mode first replies with the request path; only the branch below decides whether a
  // Response, a Closed signal, nothing or an exit follows.
  if (std::strcmp(method, "Start") == 0) {
    const char* session = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    const std::string session_path = session;
    GVariant* options = g_variant_get_child_value(params, 2);
    const std::string request = request_prefix + token(options, "handle_token");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
    if (s->mode == "ok") {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", 1280, 960));
      g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      // Passing &props for the a{sv} slot ends that builder into the stream entry, so props is not
      // ended separately.
      g_variant_builder_add(&streams, "(ua{sv})", s->node, &props);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
      respond(bus, sender, request, 0, g_variant_builder_end(&results));
    } else if (s->mode == "error") {
      // A nonzero code with empty results; the header comment calls this the "failed" answer.
      respond(bus, sender, request, 2, empty_results());
    } else if (s->mode == "hold") {
      // The user has not decided yet.
    } else if (s->mode == "close") {
      // Announces the session as closed and never sends a Response for the request.
      g_dbus_connection_emit_signal(bus, sender, session_path.c_str(),
                                    "org.freedesktop.portal.Session", "Closed",
                                    g_variant_new("(@a{sv})", empty_results()), nullptr);
    } else {
      // Flushes so that the Start reply has left before the process dies; _Exit then skips
      // destructors and atexit handlers, and the bus name goes away with the process.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      std::_Exit(0);
    }
    return;
  }
  if (std::strcmp(method, "OpenPipeWireRemote") == 0) {
    const int fd = connect_pipewire();
    if (fd < 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.Failed",
                                                 "no PipeWire daemon");
      return;
    }
    // The list takes over fd, so it is closed when the list is freed after the reply has been
    // sent.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    // The "h" value 0 is an index into the fd list sent with the reply, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

// Fixed values for the three properties: "version" and "AvailableSourceTypes" by name, and any
// other name, here AvailableCursorModes, by the fallback.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  if (std::strcmp(name, "version") == 0) return g_variant_new_uint32(4);
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(3);
  return g_variant_new_uint32(7);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  // Flushed at once, since stdout may be a buffered pipe and the reader waits for this line.
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called while queued behind a portal that is still going away; "ready" comes later.
void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "standin_portal: the portal name is not ours (yet)\n");
}

}  // namespace

// Usage errors return 2 and a failed bus connection returns 1; mode "ok" also needs the node
// number as the third argument.
int main(int argc, char** argv) {
  Standin s;
  if (argc < 2) {
    std::fprintf(stderr, "usage: standin_portal ok NODE | error | close | hold | vanish\n");
    return 2;
  }
  s.mode = argv[1];
  if (s.mode == "ok") {
    if (argc < 3) return 2;
    s.node = static_cast<guint32>(std::strtoul(argv[2], nullptr, 10));
  }
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) {
    std::fprintf(stderr, "standin_portal: %s\n", e->message);
    return 1;
  }
  s.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  s.loop = g_main_loop_new(nullptr, FALSE);
  // Static, so the vtable outlives every registration, including the session objects that reach it
  // through s.vtable.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  s.vtable = &vtable;
  // Registered before the name is requested, so a call arriving right after "ready" already finds
  // the object.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", s.info->interfaces[0],
                                    &vtable, &s, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name_acquired, on_name_lost, &s, nullptr);
  // Nothing in this file quits the loop; the process ends when it is killed or when vanish calls
  // _Exit.
  g_main_loop_run(s.loop);
  return 1;
}
