#pragma once

#include "core/asset_server.hpp"

#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// Serves the asset table on the shell scheme. The scheme is secure (pages are a secure
// context) and CORS-enabled (pages call the backend service with CORS).
void register_shell_scheme(WebKitWebContext* context, const AssetServer& server);

} // namespace yanchu::gtk
