#pragma once

#include "configuration.hpp"

#include <string>

namespace yanchu {

enum class FrontEndSource { AssetTable, DevServer };

// The address a window opens: its route on the shell scheme, or the same route on the
// development server for development builds.
std::string window_address(const WindowDefinition& window, const DevelopmentSettings& development,
                           FrontEndSource source);

} // namespace yanchu
