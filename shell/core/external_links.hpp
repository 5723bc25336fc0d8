#pragma once

#include <span>
#include <string>
#include <string_view>

namespace yanchu {

// Whether the system's default handler may be asked to open the address: its scheme is one of
// `schemes` (the configuration's opener schemes, in lower case), and a web address has a host.
bool is_openable_externally(std::string_view url, std::span<const std::string_view> schemes);

// Whether the address is a page of the shell's own origin, e.g. "yanchu://localhost".
// Only such pages carry the bridge.
bool is_on_origin(std::string_view url, std::string_view origin);

// "scheme://authority" of an absolute address, e.g. "yanchu://localhost" for
// "yanchu://localhost/admin"; empty when the address has no authority.
std::string origin_of(std::string_view url);

} // namespace yanchu
