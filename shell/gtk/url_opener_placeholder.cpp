// Placeholder until the url-opener facility lands.
#include "placeholder_facility.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

std::unique_ptr<Facility> make_url_opener() {
    return std::make_unique<PlaceholderFacility>("url-opener");
}

} // namespace yanchu::gtk
