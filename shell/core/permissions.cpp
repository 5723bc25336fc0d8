/*
 * Answers permission questions from the configuration. A grant holds for a window only when one
 * single permission names both the window and the grant. Opener schemes are handed out only to
 * windows that hold the opener grant.
 */
#include "permissions.hpp"

#include <algorithm>

namespace yanchu {

bool is_granted(std::span<const Permission> permissions, std::string_view window_label,
                std::string_view grant) {
    // The window listed in one permission and the grant in another does not count; an empty set
    // grants nothing.
    return std::any_of(permissions.begin(), permissions.end(), [&](const Permission& permission) {
        return std::find(permission.windows.begin(), permission.windows.end(), window_label) !=
                   permission.windows.end() &&
               std::find(permission.grants.begin(), permission.grants.end(), grant) !=
                   permission.grants.end();
    });
}

std::span<const std::string_view> opener_schemes_for(const Configuration& configuration,
                                                     std::string_view window_label) {
    if (!is_granted(configuration.permissions, window_label, kOpenerGrant)) return {};
    return configuration.opener_schemes;
}

std::string protocol_list(std::span<const std::string_view> schemes) {
    std::string list;
    for (std::string_view scheme : schemes) {
        // For example, {"http", "https"} gives "http: https:", and no schemes give an empty
        // string.
        if (!list.empty()) list += ' ';
        list += scheme;
        list += ':';
    }
    return list;
}

} // namespace yanchu
