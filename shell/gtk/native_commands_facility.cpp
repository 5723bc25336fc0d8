// The shell bridge: `window.__SHELL_INTERNALS__.invoke` in the top frame of the shell's own
// pages, answered by the native-command handler through the `shellBridge` message handler.
#include "core/bridge_messages.hpp"
#include "desktop_services.hpp"
#include "js/injected_scripts.hpp"
#include "page_scripts.hpp"
#include "runtime.hpp"
#include "slots.hpp"

namespace yanchu::gtk {
namespace {

class NativeCommandFacility final : public Facility {
  public:
    std::string_view name() const override { return "native-commands"; }

    // Derives an origin from the main window only when no origin has been set yet; without one
    // there is nothing to restrict the bridge script to, so initialisation fails.
    Result<void> initialise(Runtime& runtime) override {
        auto& services = DesktopServices::instance();
        if (services.shell_origin().empty()) services.set_shell_origin(main_page_origin(runtime));
        if (services.shell_origin().empty()) return fail("the main window has no page origin");
        add_top_frame_script(runtime.content_manager(), scripts::bridge, services.shell_origin(),
                             {{kTokenPlaceholder, services.bridge_token()}});
        // The lambda keeps references. This works because the runtime outlives the loop and the
        // services object is never destroyed.
        return answer_script_messages(
            runtime.content_manager(), "shellBridge",
            [&runtime, &services](std::string_view message) {
                // The notifier and the main page's address are read again for every message, so a
                // notifier installed later still takes effect.
                const CommandServices commands{runtime, services, services.notifier()};
                const BridgeGate gate{services.bridge_token(), services.shell_origin()};
                return answer_command_message(commands, gate, main_page_uri(runtime), message);
            });
    }
};

} // namespace

std::unique_ptr<Facility> make_native_command_handler() {
    return std::make_unique<NativeCommandFacility>();
}

} // namespace yanchu::gtk
