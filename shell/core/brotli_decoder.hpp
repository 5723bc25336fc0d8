#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace yanchu {

// Decompresses one complete Brotli stream into a fresh buffer whose initial capacity is the
// compressed length. Nothing when the bytes are not exactly one valid stream.
std::optional<std::vector<std::uint8_t>>
brotli_decompress(std::span<const std::uint8_t> compressed);

} // namespace yanchu
