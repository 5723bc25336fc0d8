#include "desktop_handlers.hpp"

namespace yanchu {

void show_main(AppHandle& app) {
    Window* window = app.windows().find(kMainWindowLabel);
    if (!window) return;
    // Each step's failure is dropped; the later steps still run.
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
}

void on_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == kMenuItemShow)
        show_main(app);
    else if (item_id == kMenuItemQuit)
        app.request_exit(0);
}

void on_tray_event(AppHandle& app, const TrayEvent& event) {
    // Only the release of a left click brings the window back; the press, other buttons,
    // double clicks and pointer movement are left alone.
    if (event.kind == TrayEventKind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Up)
        show_main(app);
}

void on_window_event(AppHandle&, Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested || window.label() != kMainWindowLabel)
        return;
    event.prevent_close();
    (void)window.hide();
}

void on_second_launch(AppHandle& app, const std::vector<std::string>& /*arguments*/,
                      const std::string& /*working_directory*/) {
    Window* window = app.windows().find(kMainWindowLabel);
    if (!window) return;
    (void)window->show();
    (void)window->focus();
}

} // namespace yanchu
