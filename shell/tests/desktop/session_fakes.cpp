/*
 * Provides the fakes behind the desktop tests: two session-bus services, a child-process wrapper
 * and a loopback HTTP server, all driven by the test's default main context. Each bus fake
 * registers an object from its introspection XML, asks for a well-known name and spins wait_until
 * until the name is granted. Its static callbacks copy what callers send into vectors that the
 * tests read back. call_on_bus sends an asynchronous call and spins the same context, so these
 * fakes can answer while the test is waiting on a reply.
 */
#include "session_fakes.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace yanchu::testing {
namespace {

// The constructor registers interfaces[0] of this node, so this interface must stay first.
constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// The Notify in-arguments must keep this order, because on_call unpacks them positionally: app
// name, replaced id, icon, summary, body, actions, hints, timeout.
constexpr char kNotificationsXml[] = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

// The acquired callback sets *owned to true and the lost callback sets it back to false, so
// `owned` must live as long as the ownership does. The returned id is what g_bus_unown_name takes.
guint own_name(GDBusConnection* bus, const char* name, bool* owned) {
    return g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; },
        [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = false; },
        owned, nullptr);
}

} // namespace

// `done` is checked before the deadline, so a condition that already holds returns true without
// any iteration.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The non-blocking iteration dispatches whatever is ready. When nothing is pending, a 10
        // ms sleep avoids a busy loop, so 5000 ms with no events makes about 500 rounds.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

CallResult call_on_bus(GDBusConnection* bus, const std::string& destination, const char* path,
                       const char* interface, const char* method, GVariant* parameters,
                       int timeout_ms) {
    // The reply callback writes into this stack frame, and the loop below spins until it does.
    struct Pending {
        bool finished = false;
        CallResult result;
    } pending;
    // NO_AUTO_START means the destination must already be on the bus, since no service is
    // activated for it.
    g_dbus_connection_call(
        bus, destination.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            GError* error = nullptr;
            // The reply is null when the call fails and is owned by the caller otherwise.
            pending->result.reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                pending->result.error = error->message;
                g_error_free(error);
            }
            pending->finished = true;
        },
        &pending);
    // This waits 5 s beyond the call's own timeout, so the bus's timeout error normally arrives
    // first and ends up in `error`.
    wait_until([&] { return pending.finished; }, timeout_ms + 5000);
    return pending.result;
}

// --- StatusNotifierWatcher ------------------------------------------------------------------

StatusNotifierWatcherFake::StatusNotifierWatcherFake(GDBusConnection* bus) : bus_(bus) {
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The vtable is static because it must outlive the registration. All instances share it, and
    // `this` as user data tells them apart.
    static const GDBusInterfaceVTable vtable = {&on_call, &on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = own_name(bus_, "org.kde.StatusNotifierWatcher", &owns_name_);
    // The constructor returns after 5 s even without the name, and owns_name() lets a test check
    // for that.
    wait_until([this] { return owns_name_; }, 5000);
}

// The name is released first so no new calls are routed here, then the object is removed, then the
// node info it was built from is freed.
StatusNotifierWatcherFake::~StatusNotifierWatcherFake() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
}

void StatusNotifierWatcherFake::on_call(GDBusConnection*, const char* sender, const char*,
                                        const char*, const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* call, gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcherFake*>(self);
    const char* service = nullptr;
    // Both methods take a single string. The &s pointer borrows from `parameters` and is copied
    // into a std::string by push_back.
    g_variant_get(parameters, "(&s)", &service);
    // Host registrations are answered but not recorded. A repeated item registration is appended
    // again.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0)
        watcher->items_.push_back({sender, service});
    g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* StatusNotifierWatcherFake::on_get(GDBusConnection*, const char*, const char*, const char*,
                                            const char* property, GError**, gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcherFake*>(self);
    // A host is always reported as registered, so a shell that checks for one goes on to register
    // its item.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // Any other property, meaning RegisteredStatusNotifierItems, returns the services in
    // registration order, duplicates included.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE_STRING_ARRAY);
    for (const Item& item : watcher->items_)
        g_variant_builder_add(&items, "s", item.service.c_str());
    return g_variant_builder_end(&items);
}

// A host reads a service that starts with "/" as an object path on the sender, and anything
// else as a bus name whose item sits at /StatusNotifierItem.
std::string StatusNotifierWatcherFake::item_bus_name() const {
    if (items_.empty()) return {};
    const Item& item = items_.back();
    // For example, sender ":1.42" registering "/tray/x" resolves to bus ":1.42" at path "/tray/x".
    // Registering ":1.42" itself resolves to ":1.42" at "/StatusNotifierItem".
    return item.service.starts_with("/") ? item.sender : item.service;
}

std::string StatusNotifierWatcherFake::item_path() const {
    if (items_.empty()) return {};
    const Item& item = items_.back();
    // Like item_bus_name, this returns an empty string when nothing has registered.
    return item.service.starts_with("/") ? item.service : "/StatusNotifierItem";
}

// --- org.freedesktop.Notifications -----------------------------------------------------------

NotificationServerFake::NotificationServerFake(GDBusConnection* bus) : bus_(bus) {
    info_ = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = own_name(bus_, "org.freedesktop.Notifications", &owns_name_);
    wait_until([this] { return owns_name_; }, 5000);
}

NotificationServerFake::~NotificationServerFake() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
}

void NotificationServerFake::on_call(GDBusConnection*, const char*, const char*, const char*,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* call, gpointer self) {
    auto* server = static_cast<NotificationServerFake*>(self);
    const std::string_view name{method};
    if (name == "GetCapabilities") {
        // The "^as" array ends at the first null. When markup is off, the middle element ends it
        // early and only "body" is advertised.
        const char* capabilities[] = {"body", server->reads_markup_ ? "body-markup" : nullptr,
                                      nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", capabilities));
        return;
    }
    if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(call,
                                              g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
        return;
    }
    // CloseNotification and any other method get an empty reply and are not recorded.
    if (name != "Notify") {
        g_dbus_method_invocation_return_value(call, nullptr);
        return;
    }
    Notification notification;
    const char *app_name, *app_icon, *summary, *body;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The &s strings borrow from `parameters` and are copied straight away. The two "a" iterators
    // are newly allocated and are freed at the end.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &app_icon, &summary,
                  &body, &actions, &hints, &notification.expire_timeout);
    notification.app_name = app_name;
    notification.app_icon = app_icon;
    notification.summary = summary;
    notification.body = body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action))
        notification.actions.emplace_back(action);
    const char* key = nullptr;
    GVariant* value = nullptr;
    // Each "v" value arrives with its own reference, so both branches release it.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // An image-data hint of any other type falls through and is stored as text like the other
        // hints.
        if (g_strcmp0(key, "image-data") == 0 &&
            g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
            Notification::Image image;
            gboolean alpha = FALSE;
            g_autoptr(GVariant) pixels = nullptr;
            g_variant_get(value, "(iiibii@ay)", &image.width, &image.height, &image.rowstride,
                          &alpha, &image.bits_per_sample, &image.channels, &pixels);
            image.has_alpha = alpha;
            gsize size = 0;
            const auto* bytes =
                static_cast<const guint8*>(g_variant_get_fixed_array(pixels, &size, 1));
            image.bytes = size;
            // Every fourth byte from index 3 is read as alpha, whatever `channels` says. For
            // example, a 2×1 image of 8 bytes checks indexes 3 and 7.
            for (gsize i = 3; i < size; i += 4)
                if (bytes[i] != 0) image.opaque_somewhere = true;
            notification.image = image;
            g_variant_unref(value);
            continue;
        }
        // The value is printed without type annotations, so strings keep their quotes ('x') while
        // numbers and booleans print bare. A repeated key keeps its last value.
        g_autofree char* text = g_variant_print(value, FALSE);
        notification.hints[key] = text;
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    server->received_.push_back(std::move(notification));
    // The returned id is the count after appending, so the first notification gets 1 and the id is
    // never 0.
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(u)", static_cast<guint32>(server->received_.size())));
}

// --- the shell under test ---------------------------------------------------------------------

ShellProcess::ShellProcess(const std::string& home, Display display,
                           const std::vector<std::string>& arguments) {
    // The child inherits the test's environment, including its bus address, apart from the
    // variables changed below.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    if (display == Display::None) {
        // Started from a terminal or a scheduler without a graphical session: same bus,
        // no display.
        g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
        g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
    }
    // Pointing home and the XDG directories at `home` keeps everything the shell writes inside the
    // test's temporary directory.
    g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
    // The argv pointers borrow from `arguments`, which outlives the spawn. The trailing null is
    // required by spawnv.
    std::vector<const char*> argv{YANCHU_DESKTOP_PROBE};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    // A failed start is a non-fatal test failure. process_ stays null, so running() is false,
    // wait_for_exit returns nullopt and the destructor does nothing.
    if (error) {
        ADD_FAILURE() << "cannot start the shell: " << error->message;
        g_error_free(error);
    }
}

ShellProcess::~ShellProcess() {
    // exited_ is set only by wait_for_exit's callback, so a process that was never awaited is
    // force-exited and then reaped synchronously.
    if (process_ && running()) {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
    }
    if (process_) g_object_unref(process_);
}

std::optional<int> ShellProcess::wait_for_exit(int timeout_ms) {
    if (!process_) return std::nullopt;
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            *static_cast<bool*>(data) = true;
        },
        &exited_);
    // A timeout gives nullopt, and the async wait stays pending.
    if (!wait_until([this] { return exited_; }, timeout_ms)) return std::nullopt;
    // A process ended by a signal rather than a normal exit reports -1.
    if (!g_subprocess_get_if_exited(process_)) return -1;
    return g_subprocess_get_exit_status(process_);
}

// --- a local web server -----------------------------------------------------------------------

LocalWebServer::LocalWebServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)) {
    service_ = g_socket_service_new();
    g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, and `bound` receives the address actually used.
    // port_ stays 0 if binding fails.
    g_autoptr(GSocketAddress) any_port = g_inet_socket_address_new(loopback, 0);
    g_autoptr(GSocketAddress) bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any_port, G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    if (bound) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    // The handler runs synchronously on the main context, so connections are served one at a time.
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
}

LocalWebServer::~LocalWebServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
}

std::string LocalWebServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

gboolean LocalWebServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
    auto* server = static_cast<LocalWebServer*>(self);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // The request line is all this server needs; the client sends it at once.
    g_autoptr(GDataInputStream) lines = g_data_input_stream_new(in);
    g_data_input_stream_set_newline_type(lines, G_DATA_STREAM_NEWLINE_TYPE_ANY);
    // This keeps the connection's input stream open when `lines` is freed, before the answer has
    // been written.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines), FALSE);
    g_autofree char* request = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    std::string path = "/";
    if (request) {
        std::string line = request;
        const auto start = line.find(' ');
        // "GET /x?y HTTP/1.1" gives start 3 and end 8, so the path is "/x?y", query included, and
        // the lookup matches that exact string. A line without two spaces keeps "/".
        const auto end = line.find(' ', start + 1);
        if (start != std::string::npos && end != std::string::npos)
            path = line.substr(start + 1, end - start - 1);
    }
    // The path is recorded before the lookup, so unknown paths are recorded too.
    server->requested_.push_back(path);
    const auto page = server->pages_.find(path);
    // An unknown path still gets status 200, with a plain page.
    const std::string body =
        page != server->pages_.end() ? page->second : "<!doctype html><p>outside</p>";
    // Content-Length counts bytes of the UTF-8 body. "Connection: close" and closing the stream
    // below mean each connection serves one request.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    // Returning TRUE marks the connection as handled, so other "incoming" handlers do not run.
    return TRUE;
}

} // namespace yanchu::testing
