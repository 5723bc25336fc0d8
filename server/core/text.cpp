#include "core/text.hpp"

#include <glib.h>

namespace yanchu {

std::size_t utf8_length(const std::string& s) {
    return static_cast<std::size_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
}

std::string cut_utf8(const std::string& s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

} // namespace yanchu
