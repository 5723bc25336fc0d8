#include "desktop_notifier.hpp"

#include "core/notification_text.hpp"

#include <algorithm>
#include <gio/gio.h>
#include <memory>
#include <utility>

namespace yanchu::gtk {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// One notification on its way through the asynchronous calls.
struct Pending {
    std::string app_id;
    std::string app_name;
    std::string icon_name;
    WindowIcon icon;
    std::string title;
    std::string body;
    GDBusConnection* bus = nullptr;

    ~Pending() {
        if (bus) g_object_unref(bus);
    }
};

// The icon as the notification server's image-data hint: width, height, row stride, alpha,
// bits per sample, channels, pixels.
GVariant* image_data(const WindowIcon& icon) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(),
                                                 icon.rgba.size(), sizeof(std::uint8_t));
    return g_variant_new("(iiibii@ay)", icon.width, icon.height, icon.width * 4, TRUE, 8, 4,
                         pixels);
}

void send_notification(std::unique_ptr<Pending> pending, bool server_reads_markup) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The desktop entry gives an installed application's identity and themed icon; the pixels
    // stand in wherever it is not installed (a build tree, a test).
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(pending->app_id.c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (pending->icon.width > 0 &&
        pending->icon.rgba.size() ==
            static_cast<std::size_t>(pending->icon.width) * pending->icon.height * 4)
        g_variant_builder_add(&hints, "{sv}", "image-data", image_data(pending->icon));
    // The body is the page's text (a customer's message); a server that reads markup must
    // show it as typed.
    const std::string body = server_reads_markup ? escape_notification_markup(pending->body)
                                                 : pending->body;
    const char* no_actions[] = {nullptr};
    g_dbus_connection_call(
        pending->bus, kService, kPath, kService, "Notify",
        g_variant_new("(susss^as@a{sv}i)", pending->app_name.c_str(), 0u,
                      pending->icon_name.c_str(), pending->title.c_str(), body.c_str(),
                      no_actions, g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // A notification that cannot be shown is not worth telling anyone about.
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        },
        nullptr);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // Without an answer the server might read markup: escape to be safe.
    bool reads_markup = true;
    if (reply) {
        g_autofree const char** capabilities = nullptr;
        g_variant_get(reply, "(^a&s)", &capabilities);
        reads_markup = capabilities && g_strv_contains(capabilities, "body-markup");
    }
    send_notification(std::move(pending), reads_markup);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    pending->bus = g_bus_get_finish(result, nullptr);
    if (!pending->bus) return;
    // Escaping for a server that shows the body as plain text would put "&amp;" on screen,
    // so ask first.
    GDBusConnection* bus = pending->bus;
    g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_capabilities, pending.release());
}

} // namespace

DesktopNotifier::DesktopNotifier(std::string app_id, std::string app_name, std::string icon_name,
                                 WindowIcon icon)
    : app_id_(std::move(app_id)), app_name_(std::move(app_name)), icon_name_(std::move(icon_name)),
      icon_(icon) {}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    auto pending = std::make_unique<Pending>(
        Pending{app_id_, app_name_, icon_name_, icon_, title, body, nullptr});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending.release());
}

} // namespace yanchu::gtk
