/*
 * Builds a window's start address by joining its route, with one leading '/' removed, to a base
 * that ends in '/': the development server address, or the shell scheme and host.
 */
#include "window_address.hpp"

namespace yanchu {

std::string window_address(const WindowDefinition& window, const DevelopmentSettings& development,
                           FrontEndSource source) {
    std::string_view route = window.route;
    if (route.starts_with('/')) route.remove_prefix(1);

    std::string base;
    if (source == FrontEndSource::DevServer) {
        base = development.dev_url;
        if (!base.ends_with('/')) base.push_back('/');
    } else {
        base = std::string(kShellScheme) + "://" + std::string(kShellHost) + "/";
    }
    return base + std::string(route);
}

} // namespace yanchu
