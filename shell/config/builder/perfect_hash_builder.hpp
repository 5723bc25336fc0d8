#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yanchu {

// A perfect hash over a fixed key set, ready to be written out: `slot_of_key[i]` is where
// key i lives, and the table has exactly as many slots as keys.
struct PerfectHashLayout {
    std::uint64_t bucket_seed = 0;
    std::vector<std::uint32_t> displacements;
    std::vector<std::size_t> slot_of_key;
};

// Finds a layout for distinct keys. Fails on duplicate keys.
Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys);

} // namespace yanchu
