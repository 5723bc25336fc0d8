#include "desktop_notifier.hpp"

#include <gio/gio.h>
#include <utility>

namespace yanchu::gtk {
namespace {

void send(GObject*, GAsyncResult* result, gpointer data) {
    auto* parameters = static_cast<GVariant*>(data);
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
    if (!bus) {
        g_variant_unref(parameters);
        return;
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // A notification that cannot be shown is not worth telling anyone about.
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        },
        nullptr);
    g_variant_unref(parameters);
}

} // namespace

DesktopNotifier::DesktopNotifier(std::string app_id, std::string app_name, std::string icon_name)
    : app_id_(std::move(app_id)), app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The desktop entry gives the server the application's identity and icon.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const char* no_actions[] = {nullptr};
    GVariant* parameters = g_variant_ref_sink(
        g_variant_new("(susss^as@a{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), title.c_str(),
                      body.c_str(), no_actions, g_variant_builder_end(&hints), -1));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, send, parameters);
}

} // namespace yanchu::gtk
