#pragma once

#include "core/desktop_handlers.hpp"
#include "core/desktop_ports.hpp"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

namespace yanchu::gtk {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

// What the tray needs to know when it is built.
struct TrayDefinition {
    std::string id;
    std::string tooltip;
    // The icon as 32 × 32 (or any square size) straight RGBA pixels, drawn in its own colours.
    int icon_size = 0;
    std::vector<std::uint8_t> icon_rgba;
    std::vector<TrayMenuItem> menu;
    std::function<void(std::string_view item_id)> on_menu_event;
    std::function<void(const TrayEvent&)> on_tray_event;
};

// The tray icon. On the session bus it is a StatusNotifierItem whose menu is exported as
// com.canonical.dbusmenu; while no StatusNotifierWatcher is there (or there is no session
// bus at all) a GtkStatusIcon stands in, and the item registers as soon as a watcher appears.
class StatusNotifierTray final : public TrayIcon {
  public:
    explicit StatusNotifierTray(TrayDefinition definition);
    ~StatusNotifierTray() override;
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    Result<void> set_tooltip(const std::string& text) override;

    // "status-notifier-item" while registered with a watcher, otherwise "status-icon".
    const char* presentation() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace yanchu::gtk
