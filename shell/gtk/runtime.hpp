#pragma once

#include "core/application.hpp"
#include "core/asset_server.hpp"
#include "core/generated_context.hpp"
#include "core/window_address.hpp"
#include "facility.hpp"
#include "gobject_ptr.hpp"
#include "shell_window.hpp"

#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// The running application: the native event loop, the web context and the windows. It is
// the application handle that every handler receives, and what facilities initialise against.
class Runtime final : public AppHandle, public WindowRegistry {
  public:
    // Creates the runtime on the main thread; needs an initialised GTK.
    static Result<std::unique_ptr<Runtime>> create(const GeneratedContext& context,
                                                   FrontEndSource source);
    ~Runtime() override;

    // AppHandle
    WindowRegistry& windows() override { return *this; }
    void request_exit(int status) override;

    // WindowRegistry
    Window* find(std::string_view label) override;

    const GeneratedContext& context() const { return context_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    // Shared by every web view: the place for injected scripts and script message handlers.
    WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
    // The application's default window icon (also the tray's image).
    GdkPixbuf* window_icon() const { return window_icon_.get(); }
    ShellWindow* shell_window(std::string_view label);

    void set_window_event_handler(WindowEventHandler handler) {
        window_events_ = std::move(handler);
    }
    void dispatch_window_event(Window& window, WindowEvent& event);

    // Creates every window whose definition says to create it at start.
    Result<void> create_start_windows();

    // Runs the loop until an exit request; returns its status. Runs `on_ready` first thing.
    int run_loop(std::function<void()> on_ready);
    std::optional<int> exit_requested() const { return exit_status_; }

    // Called by a window that GTK destroyed.
    void forget_window(std::string_view label);

  private:
    Runtime(const GeneratedContext& context, FrontEndSource source);

    const GeneratedContext& context_;
    FrontEndSource source_;
    AssetServer server_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GObjectPtr<GdkPixbuf> window_icon_;
    GMainLoop* loop_ = nullptr;
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
    WindowEventHandler window_events_;
    std::optional<int> exit_status_;
};

} // namespace yanchu::gtk
