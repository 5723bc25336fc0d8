/*
 * Byte-level UTF-8 helpers: each byte that is not a continuation byte (10xxxxxx) counts as the
 * start of a character, and invalid text is repaired through GLib.
 */
#include "core/text.hpp"

#include <glib.h>

namespace yanchu {

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string cut_chars(std::string_view text, std::size_t max) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stops at the start byte of character max+1, so the cut never splits a character; max
            // 0 gives empty text.
            if (n == max) return std::string(text.substr(0, i));
            ++n;
        }
    }
    return std::string(text);
}

std::string cut_utf8(const std::string& s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t n = max_bytes;
    // s[n] is the first byte left out. Stepping back past continuation bytes lands on a start
    // byte. With "ab", one 3-byte character and "c" (6 bytes), max 4 steps n from 4 to 3 to 2 and
    // returns "ab".
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

} // namespace yanchu
