#pragma once

#include "application.hpp"

#include <string>
#include <string_view>

// The desktop surfaces besides windows that the shell's handlers act on: the tray icon,
// notifications and the URL opener. The GTK and D-Bus adapters implement them; unit tests
// implement them with recorders.
namespace yanchu {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainTrayId = "main-tray";

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
};

// Tray icons by identifier. A handler that finds none does nothing.
class TrayRegistry {
  public:
    virtual ~TrayRegistry() = default;
    virtual TrayIcon* find_tray(std::string_view id) = 0;
};

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Hands the notification over and returns at once; delivery failures are dropped.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Opens an address with the system's default handler, without waiting for it.
    virtual void open(const std::string& url) = 0;
};

// What a native command may touch.
struct CommandServices {
    AppHandle& app;
    TrayRegistry& trays;
    Notifier& notifier;
};

} // namespace yanchu
