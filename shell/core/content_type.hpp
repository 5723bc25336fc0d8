#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace yanchu {

// The type announced by the leading bytes of binary formats (images, audio, video, fonts,
// archives, documents). Text formats have no reliable signature, so they yield nothing.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type for a path by its extension: the text after the last '.', or the whole path when
// it has none. Anything not in the shell's table is "text/html".
std::string_view content_type_for_extension(std::string_view path);

// The type to answer with: sniffed from the content unless the path ends in ".svg"; the
// extension decides when sniffing gives nothing or "text/plain".
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

} // namespace yanchu
