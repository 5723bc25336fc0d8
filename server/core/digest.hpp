// A keyless digest for storing what must be looked up but never read back (session tokens,
// names typed at sign-in).
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

// BLAKE2b (libsodium's generic hash), 256 bits, as 64 lower-case hex digits.
std::string hex_digest(std::string_view text);

} // namespace yanchu
