#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yanchu {

inline constexpr std::string_view kTrayTooltip = "砚川云坐席端";

// The tray tooltip for a number of queued conversations: the plain name for 0.
std::string waiting_count_tooltip(std::uint32_t count);

} // namespace yanchu
