// The URL opener, with link interception switched on: the injected click listener hands
// outside links of the configuration's opener schemes to the system's default handler
// through the `shellOpen` message handler.
#include "core/bridge_messages.hpp"
#include "core/permissions.hpp"
#include "desktop_services.hpp"
#include "js/injected_scripts.hpp"
#include "page_scripts.hpp"
#include "runtime.hpp"
#include "slots.hpp"
#include "system_url_opener.hpp"

namespace yanchu::gtk {
namespace {

class UrlOpenerFacility final : public Facility {
  public:
    std::string_view name() const override { return "url-opener"; }

    Result<void> initialise(Runtime& runtime) override {
        auto& services = DesktopServices::instance();
        services.set_shell_origin(main_page_origin(runtime));
        if (services.shell_origin().empty()) return fail("the main window has no page origin");
        // The configuration says which schemes go to the system, if the main window may use
        // the opener at all; without the grant links stay in the web view.
        const auto schemes =
            opener_schemes_for(*runtime.context().configuration, kMainWindowLabel);
        if (schemes.empty()) return {};
        services.set_opener(std::make_unique<SystemUrlOpener>(schemes), schemes);
        add_top_frame_script(runtime.content_manager(), scripts::link_interception,
                             services.shell_origin(),
                             {{kTokenPlaceholder, services.bridge_token()},
                              {"@SHELL_OPENER_PROTOCOLS@", protocol_list(schemes)}});
        return answer_script_messages(
            runtime.content_manager(), "shellOpen",
            [&runtime, &services](std::string_view message) {
                const BridgeGate gate{services.bridge_token(), services.shell_origin()};
                return answer_open_message(services.opener(), gate, services.opener_schemes(),
                                           main_page_uri(runtime), message);
            });
    }
};

} // namespace

std::unique_ptr<Facility> make_url_opener() {
    return std::make_unique<UrlOpenerFacility>();
}

} // namespace yanchu::gtk
