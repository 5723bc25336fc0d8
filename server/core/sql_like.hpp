// Text a person typed, searched for with LIKE: its own % _ and \ match themselves. The SQL must
// say ESCAPE '\'.
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

inline std::string like_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

} // namespace yanchu
