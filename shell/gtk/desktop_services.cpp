#include "desktop_services.hpp"

#include "core/external_links.hpp"
#include "core/window_address.hpp"
#include "runtime.hpp"

#include <array>
#include <cstdio>
#include <sys/random.h>

namespace yanchu::gtk {
namespace {

// Stands in until the notification facility is initialised; drops everything.
class NoNotifier final : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override {}
};

// Stands in until the URL opener facility is initialised, and stays when the configuration
// grants the main window no opener; opens nothing.
class NoOpener final : public UrlOpener {
  public:
    void open(const std::string&) override {}
};

// Draws 16 bytes from the kernel and retries until every byte is filled: short reads add up, and a
// call that returns zero or less adds nothing.
std::string random_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    std::string token;
    // Each byte becomes two lowercase hex digits, so the token is always 32 characters long.
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

// This must match the source that the runtime is created with, or the origin computed below would
// differ from the address the main window actually loads.
constexpr FrontEndSource kFrontEndSource =
#ifdef YANCHU_DEV_SERVER
    FrontEndSource::DevServer;
#else
    FrontEndSource::AssetTable;
#endif

} // namespace

// The token is drawn once, on the first call to instance(), and stays the same for the whole
// process.
DesktopServices::DesktopServices()
    : bridge_token_(random_token()), opener_(std::make_unique<NoOpener>()),
      notifier_(std::make_unique<NoNotifier>()) {}

DesktopServices& DesktopServices::instance() {
    // The function-local static is initialised only once, on the first call, even when several
    // threads call at the same time.
    static DesktopServices* services = new DesktopServices();
    return *services;
}

// Does the same lookup as status_tray and returns the result as the TrayRegistry's TrayIcon type.
TrayIcon* DesktopServices::find_tray(std::string_view id) {
    return status_tray(id);
}

StatusNotifierTray* DesktopServices::status_tray(std::string_view id) {
    const auto found = trays_.find(id);
    return found == trays_.end() ? nullptr : found->second.get();
}

// Keeping a second tray under an existing id destroys the tray that was kept before.
void DesktopServices::keep_tray(std::string id, std::unique_ptr<StatusNotifierTray> tray) {
    trays_[std::move(id)] = std::move(tray);
}

std::string main_page_origin(const Runtime& runtime) {
    const GeneratedContext& context = runtime.context();
    const WindowDefinition* main = context.window(kMainWindowLabel);
    if (!main) return {};
    // Gives an empty origin when the configuration has no main window.
    return origin_of(window_address(*main, context.configuration->development, kFrontEndSource));
}

std::string main_page_uri(Runtime& runtime) {
    ShellWindow* main = runtime.shell_window(kMainWindowLabel);
    // The result is empty when there is no main window, when it has no web view, or when the view
    // has no address yet. The view's string is copied into the returned value.
    const char* uri =
        main && main->web_view() ? webkit_web_view_get_uri(main->web_view()) : nullptr;
    return uri ? uri : "";
}

} // namespace yanchu::gtk
