#pragma once

#include "application.hpp"
#include "desktop_ports.hpp"

#include <string>
#include <string_view>
#include <vector>

// The shell's reactions to the tray, the tray menu, the main window and a second launch.
// Every handler looks its window up by label and does nothing when it is gone; failures of
// window operations are dropped.
namespace yanchu {

inline constexpr std::string_view kMenuItemShow = "show";
inline constexpr std::string_view kMenuItemQuit = "quit";

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
    std::string tray_id{kMainTrayId};
};

// Shows, restores and focuses the main window.
void show_main(AppHandle& app);

void on_menu_event(AppHandle& app, std::string_view item_id);

void on_tray_event(AppHandle& app, const TrayEvent& event);

// A close request of `main` is stopped and the window hidden instead.
void on_window_event(AppHandle& app, Window& window, WindowEvent& event);

// A later launch of the program, handed over to this instance. Its arguments and working
// directory are ignored, and a minimised window stays minimised.
void on_second_launch(AppHandle& app, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

} // namespace yanchu
