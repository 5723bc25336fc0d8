#pragma once

#include "core/desktop_ports.hpp"

#include <string>

namespace yanchu::gtk {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Every
// step is asynchronous, so a slow or missing notification server never holds up the loop,
// and every failure is dropped.
class DesktopNotifier final : public Notifier {
  public:
    // app_id names the desktop entry; app_name and icon_name are what the server shows.
    DesktopNotifier(std::string app_id, std::string app_name, std::string icon_name);

    void notify(const std::string& title, const std::string& body) override;

  private:
    std::string app_id_;
    std::string app_name_;
    std::string icon_name_;
};

} // namespace yanchu::gtk
