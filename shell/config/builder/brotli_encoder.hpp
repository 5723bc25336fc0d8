#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace yanchu {

// Compresses bytes as one Brotli stream at the highest quality.
Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain);

} // namespace yanchu
