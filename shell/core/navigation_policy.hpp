#pragma once

#include <string_view>

namespace yanchu {

// What the web view is about to do.
enum class NavigationKind {
    FrameNavigation,   // a navigation of the main frame or of a frame inside the page
    NewWindow,         // target "_blank", window.open
    MainFrameResponse, // the main frame's document has arrived and is about to replace the page
};

struct NavigationVerdict {
    bool allow = false;
    bool hand_to_opener = false;
};

// The main view stays on the shell's origin: outside addresses that would replace the page
// or open a window go to the URL opener instead (web, mail and telephone addresses only).
// Frames inside the page may load what they like; they never get the bridge.
NavigationVerdict decide_navigation(NavigationKind kind, std::string_view url,
                                    std::string_view shell_origin);

} // namespace yanchu
