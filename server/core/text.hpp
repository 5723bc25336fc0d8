// Small text helpers for checking input: length in characters, and cutting UTF-8 without
// splitting a character. (Trimming: core/json_body.hpp.)
#pragma once

#include <cstddef>
#include <string>

namespace yanchu {

// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(const std::string& s);
// At most `max_bytes` bytes, cut before a character that would not fit whole.
std::string cut_utf8(const std::string& s, std::size_t max_bytes);

} // namespace yanchu
