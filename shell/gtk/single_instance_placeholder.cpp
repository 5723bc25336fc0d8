// Placeholder until the single-instance guard lands: every launch starts normally.
#include "placeholder_facility.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

std::unique_ptr<Facility> make_single_instance_guard(SecondLaunchHandler) {
    return std::make_unique<PlaceholderFacility>("single-instance");
}

SecondLaunchHandler second_launch_handler() {
    return [](AppHandle&, const std::vector<std::string>&, const std::string&) {};
}

} // namespace yanchu::gtk
