#include "navigation_policy.hpp"

#include "external_links.hpp"

namespace yanchu {

NavigationVerdict decide_navigation(NavigationKind kind, std::string_view url,
                                    std::string_view shell_origin,
                                    std::span<const std::string_view> opener_schemes) {
    const bool outside = is_openable_externally(url, opener_schemes);
    switch (kind) {
    case NavigationKind::FrameNavigation:
        // The web view cannot say here whether a frame inside the page or the page itself
        // navigates, so web addresses are checked again once the main frame would show them.
        // Mail and telephone addresses never load in a frame.
        if (is_on_origin(url, shell_origin)) return {true, false};
        if (outside && !url.starts_with("http:") && !url.starts_with("https:"))
            return {false, true};
        return {true, false};
    case NavigationKind::LinkNewWindow:
        return {false, false};
    case NavigationKind::ScriptNewWindow:
        return {false, outside};
    case NavigationKind::MainFrameLoad:
        if (is_on_origin(url, shell_origin)) return {true, false};
        return {false, outside};
    }
    return {};
}

} // namespace yanchu
