#pragma once

#include <string>
#include <string_view>

namespace yanchu {

// Whether the system's default handler may be asked to open the address: web, mail and
// telephone addresses only.
bool is_openable_externally(std::string_view url);

// Whether the address is a page of the shell's own origin, e.g. "yanchu://localhost".
// Only such pages carry the bridge.
bool is_on_origin(std::string_view url, std::string_view origin);

// "scheme://authority" of an absolute address, e.g. "yanchu://localhost" for
// "yanchu://localhost/admin"; empty when the address has no authority.
std::string origin_of(std::string_view url);

} // namespace yanchu
