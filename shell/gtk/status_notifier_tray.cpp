/*
 * Shows a tray entry from a TrayDefinition in one of two ways. One is a StatusNotifierItem
 * exported on the session bus together with a dbusmenu menu; the other is a deprecated
 * GtkStatusIcon with a GTK popup menu. The constructor builds a pixbuf from the RGBA icon, exports
 * both D-Bus objects and watches the watcher's name. While a watcher accepts the registration the
 * status icon is hidden, and whenever there is no bus, no watcher or a failed registration, the
 * status icon is shown instead. Clicks from either path become TrayEvent or menu-item callbacks,
 * which run later from an idle source.
 */
#include "status_notifier_tray.hpp"

#include <utility>

namespace yanchu::gtk {
namespace {

constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char menu_interface[] = "com.canonical.dbusmenu";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
// Each GTK menu entry stores a g_strdup copy of its item id under this key, and the copy is freed
// with the widget.
constexpr char item_id_key[] = "yanchu-tray-item-id";

// Both interfaces are parsed from this one document, and the constructor looks each one up by name
// when registering it.
constexpr char introspection_xml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// The menu never changes after construction, so every GetLayout reply reports this revision and no
// LayoutUpdated signal is emitted.
constexpr guint32 menu_revision = 1;

} // namespace

// Holds everything the callbacks need. It lives on the heap behind state_, so its address, which
// is given to D-Bus and GTK as user data, does not depend on where the tray object itself lives.
struct StatusNotifierTray::State {
    TrayDefinition definition;
    std::string tooltip;
    // Stays null when there is no session bus. The registration and watch ids below then stay
    // zero, and the destructor checks for that.
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* introspection = nullptr;
    guint item_registration = 0;
    guint menu_registration = 0;
    guint watcher_watch = 0;
    // Cancelled first in the destructor, so a pending RegisterStatusNotifierItem reply is not
    // delivered to a State that is being torn down.
    GCancellable* cancellable = nullptr;
    // True only while the watcher has accepted the last registration, and presentation reports it.
    bool registered = false;
    GdkPixbuf* pixbuf = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    GtkWidget* popup_menu = nullptr;

    // Handlers run from the main loop after the D-Bus reply has gone out, so a handler that
    // ends the program does not leave the caller without an answer.
    void dispatch_later(std::function<void()> action) {
        // The action is boxed on the heap so the idle source can own it, and the destroy notify
        // deletes it after its single run. The flush before the action pushes out the D-Bus reply
        // that was queued when the event arrived.
        auto* boxed = new std::function<void()>([this, action = std::move(action)] {
            if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            action();
        });
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Nothing is queued when the definition has no handler. The event carries the definition's
    // tray id and is copied into the closure.
    void tray_event(TrayEventKind kind, MouseButton button, ButtonState state) {
        if (!definition.on_tray_event) return;
        TrayEvent event{kind, button, state, definition.id};
        dispatch_later([this, event] { definition.on_tray_event(event); });
    }

    void menu_event(const std::string& item_id) {
        if (!definition.on_menu_event) return;
        dispatch_later([this, item_id] { definition.on_menu_event(item_id); });
    }

    // --- StatusNotifierItem -------------------------------------------------------------

    GVariant* icon_pixmaps() const {
        // Builds one pixmap of size×size when the byte count fits. For example, size 16 needs 1024
        // bytes; any other count, or a size of 0 or less, yields an empty array.
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        const int size = definition.icon_size;
        if (size > 0 && definition.icon_rgba.size() == static_cast<std::size_t>(size * size * 4)) {
            // The protocol wants ARGB32 in network byte order: A, R, G, B for every pixel.
            std::vector<guint8> argb(definition.icon_rgba.size());
            for (std::size_t i = 0; i < argb.size(); i += 4) {
                // Each pixel moves its alpha to the front: RGBA bytes 10, 20, 30, 255 become 255,
                // 10, 20, 30.
                argb[i] = definition.icon_rgba[i + 3];
                argb[i + 1] = definition.icon_rgba[i];
                argb[i + 2] = definition.icon_rgba[i + 1];
                argb[i + 3] = definition.icon_rgba[i + 2];
            }
            // The variant copies the bytes, so the local vector may go away when the function
            // returns.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                        argb.size(), sizeof(guint8));
            g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
        }
        return g_variant_builder_end(&pixmaps);
    }

    // Returns a new floating variant for each property read, which GDBus consumes. Names not
    // matched below, such as IconName, get an empty string.
    GVariant* item_property(const char* name) const {
        const std::string_view property{name};
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string(definition.id.c_str());
        // Title always reports the definition's tooltip, and set_tooltip changes only the ToolTip
        // property below.
        if (property == "Title") return g_variant_new_string(tooltip_base().c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconPixmap") return icon_pixmaps();
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // The ToolTip tuple has an empty icon name, no pixmaps, the current tooltip text as its
        // title and an empty description.
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 tooltip.c_str(), "");
        if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Points hosts at the dbusmenu object, where they fetch the layout and send menu events.
        if (property == "Menu") return g_variant_new_object_path(menu_path);
        // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName.
        return g_variant_new_string("");
    }

    const std::string& tooltip_base() const { return definition.tooltip; }

    // Every call, including Scroll and unknown names, gets an empty reply. Any event is queued by
    // tray_event and runs only after that reply has gone out.
    void item_method(const char* method, GVariant* parameters, GDBusMethodInvocation* call) {
        const std::string_view name{method};
        if (name == "Activate") {
            // A host reports the release of a left click on the icon as Activate.
            tray_event(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
        } else if (name == "SecondaryActivate") {
            tray_event(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up);
        } else if (name == "ContextMenu") {
            // Hosts show the exported menu themselves; the right click itself does nothing.
            tray_event(TrayEventKind::Click, MouseButton::Right, ButtonState::Up);
        }
        (void)parameters;
        g_dbus_method_invocation_return_value(call, nullptr);
    }

    // --- com.canonical.dbusmenu ---------------------------------------------------------

    // Item ids: 0 is the root, 1.. are the menu items in order.
    bool is_item(gint32 id) const {
        // With three items, ids 1 to 3 pass, while the root 0 and id 4 fail.
        return id >= 1 && static_cast<std::size_t>(id) <= definition.menu.size();
    }

    static bool wanted(const char* const* names, const char* property) {
        // A missing or empty name list means that every property is wanted.
        if (!names || !names[0]) return true;
        for (; *names; ++names)
            if (g_strcmp0(*names, property) == 0) return true;
        return false;
    }

    // The root gets only children-display, and an item gets its label and is always enabled and
    // visible. Any other id gets an empty dictionary.
    GVariant* menu_properties(gint32 id, const char* const* names) const {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        if (id == 0) {
            if (wanted(names, "children-display"))
                g_variant_builder_add(&properties, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
        } else if (is_item(id)) {
            const TrayMenuItem& item = definition.menu[id - 1];
            if (wanted(names, "label"))
                g_variant_builder_add(&properties, "{sv}", "label",
                                      g_variant_new_string(item.label.c_str()));
            if (wanted(names, "enabled"))
                g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            if (wanted(names, "visible"))
                g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&properties);
    }

    // Only the root has children. A call on 0 with depth -1 builds each item with depth -2, and
    // each of those returns an empty children array. A depth of 0 returns the root with no
    // children, and a call on an item id never lists children.
    GVariant* menu_layout(gint32 id, gint32 depth, const char* const* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0)
            for (std::size_t i = 1; i <= definition.menu.size(); ++i)
                g_variant_builder_add(&children, "v",
                                      menu_layout(static_cast<gint32>(i), depth - 1, names));
        return g_variant_new("(i@a{sv}av)", id, menu_properties(id, names), &children);
    }

    void menu_method(const char* method, GVariant* parameters, GDBusMethodInvocation* call) {
        const std::string_view name{method};
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_autofree const char** names = nullptr;
            g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
            // Parent 0 or a valid item id is accepted. Any other parent gets an InvalidArgs error
            // and no layout.
            if (parent != 0 && !is_item(parent)) return unknown_id(call, parent);
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(u@(ia{sv}av))", menu_revision, menu_layout(parent, depth, names)));
        } else if (name == "GetGroupProperties") {
            g_autoptr(GVariant) ids = nullptr;
            g_autofree const char** names = nullptr;
            g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
            GVariantBuilder result;
            g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            const auto* id_list =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            // An empty id list asks for every id, so with two items the reply holds 0, 1 and 2.
            // With a non-empty list, unknown ids are left out of the reply silently rather than
            // reported as errors.
            if (count == 0) {
                for (gint32 id = 0; static_cast<std::size_t>(id) <= definition.menu.size(); ++id)
                    g_variant_builder_add(&result, "(i@a{sv})", id, menu_properties(id, names));
            }
            for (gsize i = 0; i < count; ++i)
                if (id_list[i] == 0 || is_item(id_list[i]))
                    g_variant_builder_add(&result, "(i@a{sv})", id_list[i],
                                          menu_properties(id_list[i], names));
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const char* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            // menu_properties returns a floating variant, and sinking it lets g_autoptr release
            // it. A property the id lacks, or any unknown id (whose dictionary is empty), is
            // answered as an unknown id.
            g_autoptr(GVariant) all = g_variant_ref_sink(menu_properties(id, nullptr));
            g_autoptr(GVariant) value = g_variant_lookup_value(all, property, nullptr);
            if (!value) return unknown_id(call, id);
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
        } else if (name == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            // The data and the timestamp are skipped by passing null for them.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            // Id 0 is accepted but does nothing. Only "clicked" on an item reaches menu_event, and
            // other event names are acknowledged and ignored.
            if (!is_item(id) && id != 0) return unknown_id(call, id);
            if (is_item(id) && g_strcmp0(event, "clicked") == 0)
                menu_event(definition.menu[id - 1].id);
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const char* event = nullptr;
            // Valid events still run when others fail, and unknown ids are collected into idErrors
            // for the reply.
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (is_item(id) && g_strcmp0(event, "clicked") == 0)
                    menu_event(definition.menu[id - 1].id);
                else if (!is_item(id) && id != 0)
                    g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
        } else if (name == "AboutToShow") {
            // The menu is fixed, so no update is ever needed before it is shown.
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
        }
    }

    static void unknown_id(GDBusMethodInvocation* call, gint32 id) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", id);
    }

    // Reports version 3 of the menu protocol. Any name not matched, in practice IconThemePath,
    // gets an empty string array.
    static GVariant* menu_property(const char* name) {
        const std::string_view property{name};
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        return g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0); // IconThemePath
    }

    // --- registration with the watcher -------------------------------------------------

    void register_with_watcher() {
        // The service argument is this connection's unique name, so the watcher looks the item up
        // on this connection.
        g_dbus_connection_call(
            bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // A cancelled call means the tray is being destroyed and data may no longer be
                // valid, so the callback returns before touching it.
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                auto* self = static_cast<State*>(data);
                self->registered = reply != nullptr;
                // A successful reply hides the status icon, and a failed one shows it, so the tray
                // stays visible without a host.
                self->show_status_icon(!self->registered);
            },
            this);
    }

    // --- the GtkStatusIcon stand-in ----------------------------------------------------

    void show_status_icon(bool visible) {
        // Hiding never creates the icon, while showing creates it on first need, so a tray that
        // registers at once never builds a GtkStatusIcon.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!visible) {
            if (status_icon) gtk_status_icon_set_visible(status_icon, FALSE);
            return;
        }
        if (!status_icon) create_status_icon();
        gtk_status_icon_set_visible(status_icon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    static MouseButton button_of(guint button) {
        if (button == GDK_BUTTON_PRIMARY) return MouseButton::Left;
        if (button == GDK_BUTTON_MIDDLE) return MouseButton::Middle;
        // Any button other than primary and middle, for example button 8, is reported as Right.
        return MouseButton::Right;
    }

    // The icon and its popup menu are built together once and kept until destruction. The menu's
    // floating reference is sunk so that State owns it.
    void create_status_icon() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
        gtk_status_icon_set_title(status_icon, definition.tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS

        popup_menu = gtk_menu_new();
        g_object_ref_sink(popup_menu);
        for (const TrayMenuItem& item : definition.menu) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            // Each entry carries its own copy of the item id, so the shared activate handler needs
            // only the entry to know which item was chosen.
            g_object_set_data_full(G_OBJECT(entry), item_id_key, g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                                 auto* self = static_cast<State*>(data);
                                 self->menu_event(static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(entry), item_id_key)));
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(popup_menu), entry);
        }
        gtk_widget_show_all(popup_menu);

        // One handler serves both press and release. GDK_2BUTTON_PRESS becomes DoubleClick with
        // Down, a release becomes Click with Up, and any other press becomes Click with Down.
        // Returning FALSE lets GTK go on with its own handling.
        auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* self = static_cast<State*>(data);
            TrayEventKind kind = event->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick
                                                                  : TrayEventKind::Click;
            ButtonState state =
                event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
            self->tray_event(kind, button_of(event->button), state);
            return FALSE;
        };
        g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(status_icon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                             auto* self = static_cast<State*>(data);
                             gtk_menu_popup_at_pointer(GTK_MENU(self->popup_menu), nullptr);
                         }),
                         this);
    }
};

// Builds the pixbuf, then the bus objects, then the watch, in that order. Without a session bus it
// stops after showing the status icon and leaves every registration id zero.
StatusNotifierTray::StatusNotifierTray(TrayDefinition definition)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.definition = std::move(definition);
    s.tooltip = s.definition.tooltip;
    s.cancellable = g_cancellable_new();
    const int size = s.definition.icon_size;
    // Uses the same size check as icon_pixmaps: size 22 needs 1936 bytes. Otherwise pixbuf stays
    // null and the status icon is created without an image.
    if (size > 0 && s.definition.icon_rgba.size() == static_cast<std::size_t>(size * size * 4)) {
        // The pixel data is copied into a GBytes, and the pixbuf holds its own reference with a
        // row stride of size×4, so dropping the local reference is enough.
        GBytes* pixels = g_bytes_new(s.definition.icon_rgba.data(), s.definition.icon_rgba.size());
        s.pixbuf =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
        g_bytes_unref(pixels);
    }

    s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!s.bus) {
        // No session bus: nothing can host an item, so the status icon is all there is.
        s.show_status_icon(true);
        return;
    }
    s.introspection = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);

    // The vtables are static because GDBus keeps using the pointer while the object stays
    // registered. The State address passed alongside routes each call, although menu properties
    // need no state.
    static const GDBusInterfaceVTable item_vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* call,
           gpointer data) { static_cast<State*>(data)->item_method(method, parameters, call); },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           gpointer data) -> GVariant* {
            return static_cast<State*>(data)->item_property(property);
        },
        nullptr,
        {}};
    static const GDBusInterfaceVTable menu_vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* call,
           gpointer data) { static_cast<State*>(data)->menu_method(method, parameters, call); },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           gpointer) -> GVariant* { return State::menu_property(property); },
        nullptr,
        {}};
    s.item_registration = g_dbus_connection_register_object(
        s.bus, item_path, g_dbus_node_info_lookup_interface(s.introspection, item_interface),
        &item_vtable, &s, nullptr, nullptr);
    s.menu_registration = g_dbus_connection_register_object(
        s.bus, menu_path, g_dbus_node_info_lookup_interface(s.introspection, menu_interface),
        &menu_vtable, &s, nullptr, nullptr);

    // The watcher may come and go (a panel restarts); the item follows it, and the status
    // icon covers the time without one.
    s.watcher_watch = g_bus_watch_name_on_connection(
        s.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
            // Each time a watcher owns the name, including after a panel restart, the item
            // registers again.
            static_cast<State*>(data)->register_with_watcher();
        },
        [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<State*>(data);
            // Losing the watcher drops the registration and brings the status icon back at once.
            self->registered = false;
            self->show_status_icon(true);
        },
        &s, nullptr);
}

StatusNotifierTray::~StatusNotifierTray() {
    State& s = *state_;
    // Cancelling first drops any pending registration reply, and unwatching next keeps appeared
    // and vanished callbacks from running during teardown. The flush sends queued replies before
    // the connection reference is released.
    g_cancellable_cancel(s.cancellable);
    if (s.watcher_watch) g_bus_unwatch_name(s.watcher_watch);
    if (s.bus) {
        if (s.item_registration) g_dbus_connection_unregister_object(s.bus, s.item_registration);
        if (s.menu_registration) g_dbus_connection_unregister_object(s.bus, s.menu_registration);
        g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
        g_object_unref(s.bus);
    }
    if (s.introspection) g_dbus_node_info_unref(s.introspection);
    if (s.popup_menu) {
        // The popup is destroyed first and then its sunk reference is dropped.
        gtk_widget_destroy(s.popup_menu);
        g_object_unref(s.popup_menu);
    }
    if (s.status_icon) g_object_unref(s.status_icon);
    if (s.pixbuf) g_object_unref(s.pixbuf);
    // The cancellable exists on every construction path, so it is released without a check.
    g_object_unref(s.cancellable);
}

// Updates both paths: the status icon's text if the icon exists, and a NewToolTip signal so a host
// re-reads ToolTip. Title keeps the original text, and the call always succeeds.
Result<void> StatusNotifierTray::set_tooltip(const std::string& text) {
    State& s = *state_;
    s.tooltip = text;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (s.status_icon) gtk_status_icon_set_tooltip_text(s.status_icon, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (s.bus && s.item_registration)
        g_dbus_connection_emit_signal(s.bus, nullptr, item_path, item_interface, "NewToolTip",
                                      nullptr, nullptr);
    return {};
}

const char* StatusNotifierTray::presentation() const {
    // Reports the mode in effect at the time of the call, and the mode changes as the watcher
    // appears and disappears.
    return state_->registered ? "status-notifier-item" : "status-icon";
}

} // namespace yanchu::gtk
