#pragma once

#include "core/desktop_ports.hpp"
#include "status_notifier_tray.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace yanchu::gtk {

class Runtime;

// The shell's desktop facilities that live as long as the process: the per-launch bridge
// token, the origin of the shell's own pages, the URL opener, the notifier and the tray
// icons by identifier. The facilities fill it in while they initialise; the handlers read it.
// It is never destroyed: the tray and its bus objects stay until the process ends.
class DesktopServices final : public TrayRegistry {
  public:
    static DesktopServices& instance();

    // Random for every launch; only the scripts injected into the shell's own top frame know it.
    const std::string& bridge_token() const { return bridge_token_; }

    const std::string& shell_origin() const { return shell_origin_; }
    void set_shell_origin(std::string origin) { shell_origin_ = std::move(origin); }

    // Opens nothing until the URL opener facility installs the system's opener.
    UrlOpener& opener() { return *opener_; }
    void set_opener(std::unique_ptr<UrlOpener> opener, std::span<const std::string_view> schemes) {
        opener_ = std::move(opener);
        opener_schemes_ = schemes;
    }
    // The schemes the opener hands to the system (the configuration's; none without a grant).
    std::span<const std::string_view> opener_schemes() const { return opener_schemes_; }
    Notifier& notifier() { return *notifier_; }
    void set_notifier(std::unique_ptr<Notifier> notifier) { notifier_ = std::move(notifier); }

    TrayIcon* find_tray(std::string_view id) override;
    StatusNotifierTray* status_tray(std::string_view id);
    void keep_tray(std::string id, std::unique_ptr<StatusNotifierTray> tray);

  private:
    DesktopServices();

    std::string bridge_token_;
    std::string shell_origin_;
    std::unique_ptr<UrlOpener> opener_;
    std::span<const std::string_view> opener_schemes_;
    std::unique_ptr<Notifier> notifier_;
    std::map<std::string, std::unique_ptr<StatusNotifierTray>, std::less<>> trays_;
};

// The origin ("scheme://host[:port]") of the pages that the main window shows.
std::string main_page_origin(const Runtime& runtime);

// The address the main window shows now, or empty when there is no main window.
std::string main_page_uri(Runtime& runtime);

} // namespace yanchu::gtk
