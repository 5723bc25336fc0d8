/*
 * Declares ShellWindow, the GTK implementation of the application's Window interface, with one
 * object per window definition. Runtime is only forward-declared here, and the window keeps a
 * reference to it, so the runtime must outlive every window. The GTK callbacks are static members
 * that receive the object as gpointer data, which gives them access to private state.
 */
#pragma once

#include "core/application.hpp"
#include "core/configuration.hpp"
#include "gobject_ptr.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

class Runtime;

// A native window holding the web view, created from a window definition.
class ShellWindow final : public Window {
  public:
    ShellWindow(Runtime& runtime, const WindowDefinition& definition, const std::string& address);
    ~ShellWindow() override;
    // Copying is deleted because the GTK signal handlers and accelerator closures hold this
    // object's address.
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    std::string_view label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> focus() override;
    bool is_minimized() const override { return minimized_; }
    bool is_visible() const override;

    // Both accessors return null once the window has been destroyed.
    GtkWindow* native() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                  gpointer self);
    void install_standard_menu();
    void close_requested();

    Runtime& runtime_;
    std::string label_;
    std::string front_end_origin_;      // "yanchu://localhost/", or the development server's
    GtkWindow* window_ = nullptr;       // owned by GTK's toplevel list until destroyed
    WebKitWebView* web_view_ = nullptr; // owned by the window
    // Set only by on_state, so the flag reflects the last window-state event and starts false.
    bool minimized_ = false;
};

} // namespace yanchu::gtk
