// Desktop notifications under the application's identity.
#include "core/permissions.hpp"
#include "desktop_notifier.hpp"
#include "desktop_services.hpp"
#include "runtime.hpp"
#include "slots.hpp"

namespace yanchu::gtk {
namespace {

// The installed desktop entry's id (com.yanchucloud.admin.desktop, see packaging/install.cmake),
// which also names the themed icon: the notification server finds both by it.
constexpr char kDesktopEntry[] = "com.yanchucloud.admin";

class NotificationsFacility final : public Facility {
  public:
    std::string_view name() const override { return "notifications"; }

    Result<void> initialise(Runtime& runtime) override {
        const Configuration& configuration = *runtime.context().configuration;
        // Without the grant, `notify` is still accepted and shows nothing.
        if (!is_granted(configuration.permissions, kMainWindowLabel, kNotificationGrant)) return {};
        const AppSettings& app = configuration.app;
        DesktopServices::instance().set_notifier(std::make_unique<DesktopNotifier>(
            kDesktopEntry, std::string(app.product_name), kDesktopEntry, runtime.context().icon));
        return {};
    }
};

} // namespace

std::unique_ptr<Facility> make_notifications() {
    return std::make_unique<NotificationsFacility>();
}

} // namespace yanchu::gtk
