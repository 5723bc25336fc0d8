#pragma once

#include "result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

// A native window as the shell's handlers see it. Operations report failures, which the
// handlers are free to ignore.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> focus() = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_visible() const = 0;
};

// Windows by label. A handler that finds no window does nothing.
class WindowRegistry {
  public:
    virtual ~WindowRegistry() = default;
    virtual Window* find(std::string_view label) = 0;
};

// What the shell's handlers may do with the running application.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    virtual WindowRegistry& windows() = 0;
    // Ends the event loop; the process then ends with `status`.
    virtual void request_exit(int status) = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    bool close_prevented = false;

    void prevent_close() { close_prevented = true; }
};

// Called on the main thread for events of application windows.
using WindowEventHandler = std::function<void(AppHandle&, Window&, WindowEvent&)>;

// Called in the running instance when the program is started again.
using SecondLaunchHandler = std::function<void(
    AppHandle&, const std::vector<std::string>& arguments, const std::string& working_directory)>;

} // namespace yanchu
