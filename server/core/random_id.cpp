/*
 * Answers 16 libsodium random bytes as hex, using a 33-byte buffer so the terminator fits.
 */
#include "core/random_id.hpp"

#include <sodium.h>

namespace yanchu {

std::string random_hex_id() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

} // namespace yanchu
