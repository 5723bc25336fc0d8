#pragma once

#include "core/desktop_ports.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// Keeps `view` on the shell's origin: outside addresses that would replace its page or open a
// new window go to `opener` instead. `opener` must outlive the view.
void guard_navigation(WebKitWebView* view, std::string shell_origin, UrlOpener& opener);

} // namespace yanchu::gtk
