// The single-instance guard. The first instance owns the application's identifier as a name
// on the session bus and serves org.freedesktop.Application there; a later launch finds the
// name taken, calls Activate on the owner and ends with status 0 before anything is shown.
// Without a session bus, or when the hand-over fails, the new process simply starts.
#include "core/desktop_handlers.hpp"
#include "core/fatal.hpp"
#include "runtime.hpp"
#include "slots.hpp"

#include <algorithm>
#include <optional>
#include <gio/gio.h>

namespace yanchu::gtk {
namespace {

constexpr char kApplicationInterface[] = "org.freedesktop.Application";

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)xml";

// "com.yanchucloud.admin.desktop" → "/com/yanchucloud/admin/desktop"
std::string object_path_of(std::string_view identifier) {
    std::string path = "/" + std::string(identifier);
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

class SingleInstanceGuard final : public Facility {
  public:
    explicit SingleInstanceGuard(SecondLaunchHandler on_second_launch)
        : on_second_launch_(std::move(on_second_launch)) {}

    ~SingleInstanceGuard() override {
        if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
        if (introspection_) g_dbus_node_info_unref(introspection_);
        if (bus_) g_object_unref(bus_);
    }

    std::string_view name() const override { return "single-instance"; }

    // Before the display: a launch without one (from a terminal or a scheduler) still hands
    // over to the running instance instead of failing to open the display.
    std::optional<int> before_display(const GeneratedContext& context) override {
        const std::string identifier(context.configuration->app.identifier);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return std::nullopt; // no session bus: this process is simply not unique

        const std::string path = object_path_of(identifier);
        introspection_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &SingleInstanceGuard::on_call, nullptr, nullptr, {}};
        // Served before the name is taken, so a launch right after us finds it answering.
        // Calls wait in the main context until the loop runs, by which time the runtime exists.
        registration_ = g_dbus_connection_register_object(
            bus_, path.c_str(),
            g_dbus_node_info_lookup_interface(introspection_, kApplicationInterface), &vtable, this,
            nullptr, nullptr);

        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", identifier.c_str(), 0x4 /* DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return std::nullopt;
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
        if (outcome == kPrimaryOwner || outcome == kAlreadyOwner) return std::nullopt;

        // Another instance runs: hand this launch over. The arguments and the working
        // directory are not passed on; the running instance ignores them anyway.
        g_autoptr(GVariant) handed_over = g_dbus_connection_call_sync(
            bus_, identifier.c_str(), path.c_str(), kApplicationInterface, "Activate",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
        if (!handed_over) return std::nullopt; // the hand-over failed: start normally
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        return kExitSuccess;
    }

    Result<void> initialise(Runtime& runtime) override {
        runtime_ = &runtime;
        return {};
    }

  private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<SingleInstanceGuard*>(data);
        if (g_strcmp0(method, "Activate") != 0) {
            // The shell opens no files and has no actions; only a launch brings it forward.
            g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "%s is not supported", method);
            return;
        }
        g_dbus_method_invocation_return_value(call, nullptr);
        if (self->on_second_launch_ && self->runtime_)
            self->on_second_launch_(*self->runtime_, {}, {});
    }

    SecondLaunchHandler on_second_launch_;
    Runtime* runtime_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    guint registration_ = 0;
};

} // namespace

std::unique_ptr<Facility> make_single_instance_guard(SecondLaunchHandler on_second_launch) {
    return std::make_unique<SingleInstanceGuard>(std::move(on_second_launch));
}

SecondLaunchHandler second_launch_handler() {
    return &on_second_launch;
}

} // namespace yanchu::gtk
