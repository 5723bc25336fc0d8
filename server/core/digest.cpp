/*
 * Hashes text with libsodium's unkeyed generic hash into 32 bytes and answers them in hex.
 */
#include "core/digest.hpp"

#include <sodium.h>

namespace yanchu {

std::string hex_digest(std::string_view text) {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    // Two digits a byte, plus the null that sodium_bin2hex writes at the end.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace yanchu
