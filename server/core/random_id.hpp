// Unguessable identifiers for things a client names by id alone (stored files, visitor
// conversations).
#pragma once

#include <string>

namespace yanchu {

// 128 random bits from libsodium, as 32 lower-case hex digits.
std::string random_hex_id();

} // namespace yanchu
