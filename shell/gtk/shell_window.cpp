/*
 * Builds and drives one GTK toplevel window that holds a WebKit view for a WindowDefinition. The
 * constructor derives the front end's origin from the address and applies the definition's size,
 * geometry and flags. It then builds the view on the runtime's web context and content manager,
 * connects signals with this as data, loads the address and shows the window. Close requests from
 * the window manager and from Ctrl+W both go through the runtime's window-event dispatch, which
 * may prevent the close. A real destroy clears both pointers and tells the runtime to forget the
 * label, after which each action returns a failure.
 */
#include "shell_window.hpp"

#include "core/fatal.hpp"
#include "runtime.hpp"

namespace yanchu::gtk {

ShellWindow::ShellWindow(Runtime& runtime, const WindowDefinition& definition,
                         const std::string& address)
    : runtime_(runtime), label_(definition.label) {
    // The origin of the address, with the slash after it: scheme "://" host[:port] "/".
    const auto authority = address.find("://");
    const auto path =
        authority == std::string::npos ? std::string::npos : address.find('/', authority + 3);
    front_end_origin_ = path == std::string::npos ? address + "/" : address.substr(0, path + 1);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(definition.title).c_str());
    gtk_window_set_default_size(window_, definition.size.width, definition.size.height);

    GdkGeometry geometry{};
    // The minimum size is always hinted. The maximum is added to the mask only when the definition
    // has one, so the zeroed max fields are otherwise ignored.
    int hints = GDK_HINT_MIN_SIZE;
    geometry.min_width = definition.min_size.width;
    geometry.min_height = definition.min_size.height;
    if (definition.max_size) {
        geometry.max_width = definition.max_size->width;
        geometry.max_height = definition.max_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (definition.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, definition.resizable);
    gtk_window_set_decorated(window_, definition.decorations);
    gtk_window_set_deletable(window_, definition.closable);
    gtk_window_set_keep_above(window_, definition.always_on_top);
    gtk_window_set_icon(window_, runtime.window_icon());

    // The view is built with its settings, so WebKit picks the drawing path once, at creation.
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_html5_local_storage(settings.get(), TRUE);
    // The workbench records voice messages; the page asks for the microphone itself.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    // The pages are flat 2D (charts draw on a 2D canvas, no WebGL): without GPU compositing the
    // web process starts sooner and holds about half the memory (see bench/startup).
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef YANCHU_DEV_SERVER
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    // The web context and the user content manager come from the runtime, so every window built
    // with the same runtime shares them. The settings can only be set as a construction property
    // here.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context(), "user-content-manager",
        runtime.content_manager(), "settings", settings.get(), nullptr));
    g_signal_connect(web_view_, "permission-request", G_CALLBACK(&ShellWindow::on_permission),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    // All handlers take this as their data, which is what lets the destructor disconnect them in
    // one call per object.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellWindow::on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&ShellWindow::on_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&ShellWindow::on_destroy), this);
    install_standard_menu();

    webkit_web_view_load_uri(web_view_, address.c_str());
    if (definition.maximized) gtk_window_maximize(window_);
    if (definition.fullscreen) gtk_window_fullscreen(window_);
    // The window is shown before an invisible one is hidden again, so even a window that starts
    // hidden has been realised and mapped once. Maximize and fullscreen are requested before this
    // and take effect when the window maps.
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (!definition.visible) gtk_widget_hide(GTK_WIDGET(window_));
}

// Acts only while the GTK window still exists, because on_destroy has nulled window_ after an
// external destroy. Handlers are disconnected first, so the destroy below does not run on_destroy
// and ask the runtime to forget a window that is being deleted.
ShellWindow::~ShellWindow() {
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(web_view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// This and the following actions fail with "the window is gone" once on_destroy has cleared
// window_.
Result<void> ShellWindow::show() {
    if (!window_) return fail("the window is gone");
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Result<void> ShellWindow::hide() {
    if (!window_) return fail("the window is gone");
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> ShellWindow::unminimize() {
    if (!window_) return fail("the window is gone");
    gtk_window_deiconify(window_);
    return {};
}

Result<void> ShellWindow::focus() {
    if (!window_) return fail("the window is gone");
    // Raising and focusing need the native GdkWindow, which exists only after realisation, and a
    // hidden window is refused too. gtk_get_current_event_time gives the time of the event being
    // handled, or GDK_CURRENT_TIME outside one.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native || !gtk_widget_get_visible(GTK_WIDGET(window_)))
        return fail("the window is not shown");
    gdk_window_raise(native);
    gdk_window_focus(native, gtk_get_current_event_time());
    return {};
}

bool ShellWindow::is_visible() const {
    return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

// Uses the same dispatch as on_delete. No window manager destroys the window afterwards, so the
// destroy is done here unless the handler prevented it. The window_ check covers a handler that
// already destroyed the window, since on_destroy has nulled it by then.
void ShellWindow::close_requested() {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    runtime_.dispatch_window_event(*this, event);
    if (!event.close_prevented && window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Returning TRUE stops GTK's default delete handling, which would destroy the window. FALSE lets
// it go on to the destroy signal and on_destroy.
gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    window->runtime_.dispatch_window_event(*window, event);
    return event.close_prevented ? TRUE : FALSE;
}

// The flag follows every state change GTK reports, and only the iconified bit counts. Returning
// FALSE leaves the event to other handlers.
gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<ShellWindow*>(self)->minimized_ =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // Both pointers are cleared before the runtime is told, so any call it makes back into this
    // window sees the window as gone.
    window->window_ = nullptr;
    window->web_view_ = nullptr;
    window->runtime_.forget_window(window->label_);
}

gboolean ShellWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                    gpointer self) {
    // The microphone and camera are granted to the front end's own pages only; every other
    // request, and every other page, keeps WebKit's default answer (denied).
    const auto& origin = static_cast<ShellWindow*>(self)->front_end_origin_;
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && uri &&
        std::string_view(uri).starts_with(origin)) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE;
}

// The platform has no application menu bar here; its equivalent is the two keyboard
// entries every window needs: Ctrl+W closes the window (a close request, which the
// window-event handler may turn into hiding) and Ctrl+Q quits the application.
void ShellWindow::install_standard_menu() {
    // The window takes its own reference to the group in gtk_window_add_accel_group, so the local
    // reference is dropped at the end. The closures hold a plain this and have no destroy notify.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // The swapped closure passes this as the lambda's first argument. Returning TRUE marks the key
    // press as handled, so the page does not also receive Ctrl+W.
    gtk_accel_group_connect(accelerators, GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new_swap(G_CALLBACK(+[](ShellWindow* self) -> gboolean {
                                                    self->close_requested();
                                                    return TRUE;
                                                }),
                                                this, nullptr));
    gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new_swap(G_CALLBACK(+[](ShellWindow* self) -> gboolean {
                                                    // Ctrl+Q exits the whole application through the
                                                    // runtime with a success status instead of closing
                                                    // only this window.
                                                    self->runtime_.request_exit(kExitSuccess);
                                                    return TRUE;
                                                }),
                                                this, nullptr));
    gtk_window_add_accel_group(window_, accelerators);
    g_object_unref(accelerators);
}

} // namespace yanchu::gtk
