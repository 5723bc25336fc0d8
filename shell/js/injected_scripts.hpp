#pragma once

#include <string_view>

// The scripts of shell/js, compiled in at build time.
namespace yanchu::scripts {

extern const std::string_view bridge;
extern const std::string_view link_interception;

} // namespace yanchu::scripts
