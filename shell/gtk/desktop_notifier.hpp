#pragma once

#include "core/desktop_ports.hpp"
#include "core/generated_context.hpp"

#include <string>

namespace yanchu::gtk {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Every
// step is asynchronous, so a slow or missing notification server never holds up the loop,
// and every failure is dropped.
class DesktopNotifier final : public Notifier {
  public:
    // app_id names the desktop entry; app_name and icon_name are what the server shows.
    // `icon` (compiled in, so it outlives the notifier) goes along as pixels, because the
    // themed icon of that name exists only once the application is installed.
    DesktopNotifier(std::string app_id, std::string app_name, std::string icon_name,
                    WindowIcon icon);

    void notify(const std::string& title, const std::string& body) override;

  private:
    std::string app_id_;
    std::string app_name_;
    std::string icon_name_;
    WindowIcon icon_;
};

} // namespace yanchu::gtk
