#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace yanchu {

// Seeded 64-bit hash of a key: FNV-1a over the bytes, finished with a strong mixer so that
// different seeds give unrelated values. The asset-table builder and the lookup must agree on
// it, which is why it lives here and nowhere else.
constexpr std::uint64_t seeded_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A minimal perfect hash in "hash and displace" form: the key's bucket (first hash) names a
// displacement, which seeds the second hash that picks the slot. Every key of the build-time
// set lands on its own slot; other keys land somewhere and the caller compares the key there.
struct PerfectHashIndex {
    std::uint64_t bucket_seed = 0;
    std::span<const std::uint32_t> displacements; // one per bucket
    std::size_t slot_count = 0;

    // The only slot where the key can be, or nothing for an empty table.
    constexpr std::optional<std::size_t> slot_of(std::string_view key) const {
        if (slot_count == 0 || displacements.empty()) return std::nullopt;
        const auto bucket = seeded_hash(key, bucket_seed) % displacements.size();
        return seeded_hash(key, displacements[bucket]) % slot_count;
    }
};

} // namespace yanchu
