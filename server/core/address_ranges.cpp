/*
 * Holds parsed GLib address masks and answers whether a textual address falls inside any of them.
 */
#include "core/address_ranges.hpp"

#include <gio/gio.h>
#include <stdexcept>
#include <string>

namespace yanchu {

AddressRanges::AddressRanges(std::initializer_list<std::string_view> ranges) {
    for (std::string_view range : ranges)
        if (!add(range)) throw std::invalid_argument("not an address range: " + std::string(range));
}

bool AddressRanges::add(std::string_view range) {
    GInetAddressMask* mask =
        g_inet_address_mask_new_from_string(std::string(range).c_str(), nullptr);
    if (!mask) return false;
    // The shared_ptr owns the mask and unrefs it when the last copy of the ranges goes away.
    masks_.emplace_back(mask, g_object_unref);
    return true;
}

bool AddressRanges::contains(std::string_view address) const {
    std::string text(address);
    if (text.starts_with("::ffff:") && text.find('.') != std::string::npos) text = text.substr(7);
    GInetAddress* parsed = g_inet_address_new_from_string(text.c_str());
    if (!parsed) return false;
    bool inside = false;
    for (const auto& mask : masks_)
        if ((inside = g_inet_address_mask_matches(mask.get(), parsed))) break;
    g_object_unref(parsed);
    return inside;
}

} // namespace yanchu
