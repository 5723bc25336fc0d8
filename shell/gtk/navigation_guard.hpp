#pragma once

#include "core/desktop_ports.hpp"

#include <span>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// Keeps `view` on the shell's origin: outside addresses of the opener schemes that would
// replace its page or open a new window go to `opener` instead. `opener` and the schemes must
// outlive the view.
void guard_navigation(WebKitWebView* view, std::string shell_origin, UrlOpener& opener,
                      std::span<const std::string_view> opener_schemes);

} // namespace yanchu::gtk
