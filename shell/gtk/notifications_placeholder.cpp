// Placeholder until the notifications facility lands.
#include "placeholder_facility.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

std::unique_ptr<Facility> make_notifications() {
    return std::make_unique<PlaceholderFacility>("notifications");
}

} // namespace yanchu::gtk
