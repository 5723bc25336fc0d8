#pragma once

#include <string>
#include <string_view>

namespace yanchu {

// Decodes %XX escapes into bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Reads bytes as UTF-8, replacing each ill-formed sequence (its maximal subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The asset path a request on the shell scheme asks for: one trailing '/' removed,
// percent-decoded as UTF-8, "index.html" when empty, otherwise without one leading '/'.
std::string requested_asset_path(std::string_view request_path);

} // namespace yanchu
