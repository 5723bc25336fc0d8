#pragma once

// The facilities and handlers that `run` plugs into the application assembly, in the order
// it registers them. Each is defined in a file of its own.

#include "core/application.hpp"
#include "facility.hpp"

#include <memory>

namespace yanchu::gtk {

// 1. Single-instance guard; hands a later launch to `on_second_launch` in this instance.
std::unique_ptr<Facility> make_single_instance_guard(SecondLaunchHandler on_second_launch);
SecondLaunchHandler second_launch_handler();

// 2. URL opener with link interception switched on.
std::unique_ptr<Facility> make_url_opener();

// 3. Desktop notifications.
std::unique_ptr<Facility> make_notifications();

// 4. Native commands from the page (the shell bridge).
std::unique_ptr<Facility> make_native_command_handler();

// 5. Setup step: tray menu and tray icon.
SetupStep setup_step();

// 6. Window events (a close request of `main` hides it).
WindowEventHandler window_event_handler();

} // namespace yanchu::gtk
