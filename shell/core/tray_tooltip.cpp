#include "tray_tooltip.hpp"

namespace yanchu {

std::string waiting_count_tooltip(std::uint32_t count) {
    std::string text{kTrayTooltip};
    if (count == 0) return text;
    // Space, U+00B7 MIDDLE DOT, space; the number in plain decimal without grouping.
    text += " \u00b7 ";
    text += std::to_string(count);
    text += " 个排队会话";
    return text;
}

} // namespace yanchu
