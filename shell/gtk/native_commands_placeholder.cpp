// Placeholder until the native-commands facility lands.
#include "placeholder_facility.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

std::unique_ptr<Facility> make_native_command_handler() {
    return std::make_unique<PlaceholderFacility>("native-commands");
}

} // namespace yanchu::gtk
