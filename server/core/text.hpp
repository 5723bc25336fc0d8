// Small text helpers for checking input: white space at the ends, length in characters, and
// cutting UTF-8 without splitting a character.
#pragma once

#include <cstddef>
#include <string>

namespace yanchu {

// Without spaces, tabs and line breaks at either end.
std::string trimmed(const std::string& s);
// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(const std::string& s);
// At most `max_bytes` bytes, cut before a character that would not fit whole.
std::string cut_utf8(const std::string& s, std::size_t max_bytes);

} // namespace yanchu
