// Desktop notifications under the application's identity.
#include "core/permissions.hpp"
#include "desktop_notifier.hpp"
#include "desktop_services.hpp"
#include "runtime.hpp"
#include "slots.hpp"

namespace yanchu::gtk {
namespace {

class NotificationsFacility final : public Facility {
  public:
    std::string_view name() const override { return "notifications"; }

    Result<void> initialise(Runtime& runtime) override {
        const Configuration& configuration = *runtime.context().configuration;
        // Without the grant, `notify` is still accepted and shows nothing.
        if (!is_granted(configuration.permissions, kMainWindowLabel, kNotificationGrant))
            return {};
        const AppSettings& app = configuration.app;
        // The installed icon carries the identifier as its name (see the desktop entry).
        DesktopServices::instance().set_notifier(std::make_unique<DesktopNotifier>(
            std::string(app.identifier), std::string(app.product_name),
            std::string(app.identifier), runtime.context().icon));
        return {};
    }
};

} // namespace

std::unique_ptr<Facility> make_notifications() {
    return std::make_unique<NotificationsFacility>();
}

} // namespace yanchu::gtk
