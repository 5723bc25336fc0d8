/*
 * Turns a request path on the shell scheme into an asset path. Percent escapes become raw bytes,
 * and those bytes are read again as UTF-8, with each ill-formed part replaced. An empty result
 * becomes index.html. utf8_lossy reads its input one sequence at a time through next_sequence.
 */
#include "request_path.hpp"

#include <cstdint>

namespace yanchu {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length of the maximal
// subpart to replace (at least 1) with `valid` false. Follows the Unicode table of
// well-formed byte sequences, so overlong forms and surrogates are rejected.
std::size_t next_sequence(std::string_view s, bool& valid) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    valid = true;
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of A0 or more, which rules out overlong forms; ED allows at most
        // 9F, which rules out surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 below 90 would be overlong; F4 above 8F would go past U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        valid = false;
        return 1;
    }

    std::size_t i = 1;
    for (; i < length; ++i) {
        if (i >= s.size()) break;
        const auto c = b(i);
        const bool in_range = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!in_range) break;
    }
    if (i == length) return length;
    valid = false;
    // For "\xE2\x82A" this returns 2, so both bytes become one replacement and 'A' is read next.
    return i;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The '%' needs two more characters, so a trailing "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The decoded byte can be anything, so "%2F" becomes a '/' and "%FF" becomes a
                // byte that utf8_lossy will replace.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        bool valid = false;
        const auto length = next_sequence(bytes, valid);
        if (valid)
            out.append(bytes.substr(0, length));
        else
            out.append(kReplacement);
        bytes.remove_prefix(length);
    }
    return out;
}

std::string requested_asset_path(std::string_view request_path) {
    // The slash is removed before decoding: "/docs/" gives "docs", while "/docs%2F" gives "docs/",
    // and "/" gives index.html.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(request_path));
    if (path.empty()) return "index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    return path;
}

} // namespace yanchu
