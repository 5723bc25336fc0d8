// Small text helpers for checking input. Text from outside is UTF-8 and is measured and cut by
// characters (code points), never inside a multi-byte character: a broken character would make
// the answer invalid JSON. (Trimming: core/json_body.hpp.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yanchu {

// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view s);
// At most `max` characters.
std::string cut_chars(std::string_view text, std::size_t max);
// At most `max_bytes` bytes, cut before a character that would not fit whole (for byte caps
// such as a stored response body).
std::string cut_utf8(const std::string& s, std::size_t max_bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD (for names taken from raw
// protocol fields, such as the file name of a multipart upload).
std::string valid_utf8(std::string_view text);

} // namespace yanchu
