#pragma once

#include <span>
#include <string_view>

namespace yanchu {

// What the web view is about to do.
enum class NavigationKind {
    FrameNavigation, // a navigation of the main frame or of a frame inside the page
    LinkNewWindow, // a click on a link that asks for a new window, left alone by link interception
    ScriptNewWindow, // window.open
    MainFrameLoad,   // the main frame has started to load another document
};

struct NavigationVerdict {
    bool allow = false;
    bool hand_to_opener = false;
};

// The main view stays on the shell's origin: outside addresses that would replace the page,
// and outside addresses that the page opens with window.open, go to the URL opener instead
// (web, mail and telephone addresses only). No new window ever opens inside the shell; links
// that link interception left alone (Meta or Alt held, other schemes) open nothing. Frames
// inside the page may load what they like; they never get the bridge.
// `opener_schemes` are the schemes the URL opener may hand over (the configuration's).
NavigationVerdict decide_navigation(NavigationKind kind, std::string_view url,
                                    std::string_view shell_origin,
                                    std::span<const std::string_view> opener_schemes);

} // namespace yanchu
