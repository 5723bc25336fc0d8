/*
 * Checks the address against the configured schemes, then asks GIO to launch the default handler
 * for it asynchronously, using the display's launch context when a default display exists.
 */
#include "system_url_opener.hpp"

#include "core/external_links.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace yanchu::gtk {

void SystemUrlOpener::open(const std::string& url) {
    if (!is_openable_externally(url, schemes_)) return;
    GdkDisplay* display = gdk_display_get_default();
    g_autoptr(GAppLaunchContext) context =
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
    g_app_info_launch_default_for_uri_async(
        url.c_str(), context, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // Finishing with a null error slot discards any launch failure.
            g_app_info_launch_default_for_uri_finish(result, nullptr);
        },
        nullptr);
}

} // namespace yanchu::gtk
