// The setup step: the tray menu and the tray icon `main-tray`, built once the main window
// exists. It also puts the main view under the navigation guard, which needs the view.
#include "core/desktop_handlers.hpp"
#include "core/tray_tooltip.hpp"
#include "desktop_services.hpp"
#include "navigation_guard.hpp"
#include "runtime.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

SetupStep setup_step() {
    return [](Runtime& runtime) -> Result<void> {
        auto& services = DesktopServices::instance();
        if (ShellWindow* main = runtime.shell_window(kMainWindowLabel); main && main->web_view())
            guard_navigation(main->web_view(), services.shell_origin(), services.opener(),
                             services.opener_schemes());

        const WindowIcon& icon = runtime.context().icon;
        if (icon.width <= 0 || icon.width != icon.height ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
            return fail("the application has no default window icon");

        TrayDefinition tray;
        tray.id = std::string(kMainTrayId);
        tray.tooltip = std::string(kTrayTooltip);
        tray.icon_size = icon.width;
        tray.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
        tray.menu = {{std::string(kMenuItemShow), "显示主窗口"},
                     {std::string(kMenuItemQuit), "退出"}};
        tray.on_menu_event = [&runtime](std::string_view item) { on_menu_event(runtime, item); };
        tray.on_tray_event = [&runtime](const TrayEvent& event) { on_tray_event(runtime, event); };
        std::string id = tray.id;
        services.keep_tray(std::move(id), std::make_unique<StatusNotifierTray>(std::move(tray)));
        return {};
    };
}

} // namespace yanchu::gtk
