/*
 * Implements the runtime that owns the web context, the shared content manager, the default icon,
 * the main loop and the windows by label. create builds everything that needs an initialised GTK.
 * create_start_windows fills the window map from the configuration. run_loop runs a ready callback
 * and then spins until request_exit. The first exit status requested wins. A window that GTK
 * destroys is removed from the map at once and its wrapper is deleted later.
 */
#include "runtime.hpp"

#include "core/fatal.hpp"
#include "web_context.hpp"

namespace yanchu::gtk {

// The context is held by reference and must outlive the runtime. context_ is declared before
// server_, so it is already bound when server_ reads its assets.
Runtime::Runtime(const GeneratedContext& context, FrontEndSource source)
    : context_(context), source_(source), server_(context_.assets) {}

Runtime::~Runtime() {
    // Windows are destroyed first, before the loop is released and before the other members go.
    windows_.clear();
    if (loop_) g_main_loop_unref(loop_);
}

Result<std::unique_ptr<Runtime>> Runtime::create(const GeneratedContext& context,
                                                 FrontEndSource source) {
    // The constructor is private, so std::make_unique cannot be used here.
    auto runtime = std::unique_ptr<Runtime>(new Runtime(context, source));

    // The web context is backed by this runtime's asset server. The runtime lives on the heap, so
    // the server's address stays fixed.
    auto web_context = create_web_context(context.configuration->app.identifier, runtime->server_);
    if (!web_context) return web_context.failure();
    runtime->web_context_ = std::move(web_context).value();
    runtime->content_manager_ =
        GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());

    const auto& icon = context.icon;
    // The pixbuf uses the icon's RGBA bytes in place with no destroy function, so the context's
    // icon must outlive it. The stride is four bytes per pixel: a 64-pixel-wide icon gives 256
    // bytes per row.
    runtime->window_icon_ = GObjectPtr<GdkPixbuf>(
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr));
    if (!runtime->window_icon_) return fail("cannot load the window icon");
    // Becomes the icon of every window created after this point.
    gtk_window_set_default_icon(runtime->window_icon_.get());
    return runtime;
}

void Runtime::request_exit(int status) {
    // Only the first status is kept. Later requests just ask the loop to quit again, and before
    // the loop exists they only store the status.
    if (!exit_status_) exit_status_ = status;
    if (loop_) g_main_loop_quit(loop_);
}

Window* Runtime::find(std::string_view label) {
    return shell_window(label);
}

ShellWindow* Runtime::shell_window(std::string_view label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void Runtime::dispatch_window_event(Window& window, WindowEvent& event) {
    // With no handler set, the event is dropped.
    if (window_events_) window_events_(*this, window, event);
}

Result<void> Runtime::create_start_windows() {
    for (const auto& definition : context_.configuration->windows) {
        if (!definition.create_at_start) continue;
        // A repeated label fails the whole call, but windows created before it stay in the map.
        if (windows_.contains(definition.label))
            return fail("a window labelled " + std::string(definition.label) + " already exists");
        const auto address =
            window_address(definition, context_.configuration->development, source_);
        windows_.emplace(std::string(definition.label),
                         std::make_unique<ShellWindow>(*this, definition, address));
    }
    return {};
}

int Runtime::run_loop(std::function<void()> on_ready) {
    // An exit requested during start-up skips creating the loop, and the ready callback never
    // runs.
    if (exit_status_) return *exit_status_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    auto* ready = new std::function<void()>(std::move(on_ready));
    // The high priority makes on_ready run before the default-priority idle sources once the loop
    // spins. The destroy notify frees the copied callback.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The ready callback may already have asked to exit before the loop starts spinning.
    if (!exit_status_) g_main_loop_run(loop_);
    // Falls back to kExitSuccess when no status was ever requested.
    return exit_status_.value_or(kExitSuccess);
}

void Runtime::forget_window(std::string_view label) {
    const auto found = windows_.find(label);
    // An unknown label is ignored.
    if (found == windows_.end()) return;
    // GTK is still inside the window's destroy handler: release the wrapper afterwards.
    auto* orphan = found->second.release();
    windows_.erase(found);
    g_idle_add(
        [](gpointer data) -> gboolean {
            delete static_cast<ShellWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        orphan);
}

} // namespace yanchu::gtk
