// A test-only build of the desktop executable: the shell with its compiled-in configuration
// and all its facilities, serving a small test page instead of the front end (so the tests do
// not depend on what the front end does at start), plus com.yanchucloud.admin.TestProbe on
// the session bus, through which the window tests run page scripts in the main view, read the
// window's state, click into it, press its close button and take a picture of the view. The
// released program has none of this.
//
//   yanchu-desktop-probe                the test page
//   yanchu-desktop-probe --front-end    the released program's own asset table (the front end)
#include "config/builder/owned_asset_table.hpp"
#include "config/compiled_configuration.hpp"
#include "gtk/desktop_services.hpp"
#include "gtk/run.hpp"
#include "gtk/runtime.hpp"

#include <fstream>
#include <memory>
#include <string_view>
#include <gio/gio.h>
#include <sstream>

namespace yanchu::gtk {
namespace {

constexpr char kProbePath[] = "/com/yanchucloud/admin/TestProbe";
constexpr char kProbeInterface[] = "com.yanchucloud.admin.TestProbe";

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="com.yanchucloud.admin.TestProbe">
    <method name="RunScript">
      <arg type="s" name="function_body" direction="in"/>
      <arg type="s" name="result_json" direction="out"/>
    </method>
    <method name="WindowState">
      <arg type="b" name="visible" direction="out"/>
      <arg type="b" name="minimized" direction="out"/>
    </method>
    <method name="CloseWindow"/>
    <method name="ClickAt"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="TrayPresentation"><arg type="s" name="presentation" direction="out"/></method>
    <method name="Snapshot"><arg type="s" name="png_path" direction="in"/></method>
  </interface>
</node>)xml";

class TestProbe final : public Facility {
  public:
    std::string_view name() const override { return "test-probe"; }

    Result<void> initialise(Runtime& runtime) override {
        runtime_ = &runtime;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return fail("the test probe needs a session bus");
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&TestProbe::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, kProbePath,
                                          g_dbus_node_info_lookup_interface(info, kProbeInterface),
                                          &vtable, this, nullptr, nullptr);
        return {};
    }

  private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<TestProbe*>(data);
        ShellWindow* main = self->runtime_->shell_window("main");
        const std::string_view name{method};
        if (name == "TrayPresentation") {
            StatusNotifierTray* tray = DesktopServices::instance().status_tray("main-tray");
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(s)", tray ? tray->presentation() : "none"));
            return;
        }
        if (!main) {
            g_dbus_method_invocation_return_dbus_error(
                call, "com.yanchucloud.admin.TestProbe.NoWindow", "there is no main window");
            return;
        }
        if (name == "WindowState") {
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(bb)", main->is_visible(), main->is_minimized()));
        } else if (name == "CloseWindow") {
            // What the title bar's close button does: ask the window to close.
            gtk_window_close(main->native());
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "ClickAt") {
            gint32 x = 0, y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            click(GTK_WIDGET(main->web_view()), x, y);
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "Snapshot") {
            const char* path = nullptr;
            g_variant_get(parameters, "(&s)", &path);
            snapshot(main->web_view(), path, call);
        } else if (name == "RunScript") {
            const char* body = nullptr;
            g_variant_get(parameters, "(&s)", &body);
            webkit_web_view_call_async_javascript_function(
                main->web_view(), body, -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer data) {
                    auto* call = static_cast<GDBusMethodInvocation*>(data);
                    GError* error = nullptr;
                    g_autoptr(JSCValue) value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error);
                    if (!value) {
                        g_dbus_method_invocation_take_error(call, error);
                        return;
                    }
                    g_autofree char* json =
                        jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    g_dbus_method_invocation_return_value(
                        call, g_variant_new("(s)", json ? json : "null"));
                },
                call);
        }
    }

    // The visible part of the view as a PNG; answers once the file is written.
    static void snapshot(WebKitWebView* view, const char* path, GDBusMethodInvocation* call) {
        struct Pending {
            std::string path;
            GDBusMethodInvocation* call;
        };
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    g_dbus_method_invocation_take_error(pending->call, error);
                    return;
                }
                const cairo_status_t written =
                    cairo_surface_write_to_png(surface, pending->path.c_str());
                cairo_surface_destroy(surface);
                if (written != CAIRO_STATUS_SUCCESS) {
                    g_dbus_method_invocation_return_dbus_error(
                        pending->call, "com.yanchucloud.admin.TestProbe.Snapshot",
                        cairo_status_to_string(written));
                    return;
                }
                g_dbus_method_invocation_return_value(pending->call, nullptr);
            },
            new Pending{path, call});
    }

    // A press and release of the left button, delivered to the view as input from the user,
    // so the page sees a trusted click with a user gesture.
    static void click(GtkWidget* view, int x, int y) {
        GdkWindow* window = gtk_widget_get_window(view);
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.button = GDK_BUTTON_PRIMARY;
            gdk_event_set_device(event, pointer);
            gtk_widget_event(view, event);
            gdk_event_free(event);
        }
    }

    Runtime* runtime_ = nullptr;
};

} // namespace
} // namespace yanchu::gtk

// Every path of the shell scheme falls back to /index.html, so the window's route shows it.
yanchu::Result<yanchu::GeneratedContext> build_test_context() {
    std::ifstream file(YANCHU_PROBE_PAGE);
    std::stringstream page;
    page << file.rdbuf();
    const std::string html = page.str();
    if (html.empty()) return yanchu::fail("cannot read " YANCHU_PROBE_PAGE);
    auto stored = yanchu::compress_asset(
        "/index.html", {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    if (!stored) return stored.failure();
    static auto table = yanchu::OwnedAssetTable::build({std::move(stored).value()});
    if (!table) return table.failure();
    return yanchu::assemble_context(yanchu::compiled_configuration(),
                                    yanchu::embedded_window_icon(), (*table)->data());
}

int main(int argc, char** argv) {
    const bool front_end = argc > 1 && std::string_view(argv[1]) == "--front-end";
    yanchu::RunOptions options{front_end ? &yanchu::build_generated_context : &build_test_context,
                               {}};
    options.extra_facilities.push_back(std::make_unique<yanchu::gtk::TestProbe>());
    yanchu::run_with(std::move(options));
}
