#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace yanchu {

// Strong 64-bit finaliser (MurmurHash3's): spreads every input bit over the output.
constexpr std::uint64_t mix64(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Seeded 64-bit hash of a key: FNV-1a over the bytes, finished with the mixer so that
// different seeds give unrelated values. The asset-table builder and the lookup must agree on
// it, which is why it lives here and nowhere else.
constexpr std::uint64_t seeded_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix64(h);
}

// The slot a key hash lands on under a bucket's displacement. Only integers are mixed here,
// so a lookup reads the key's bytes once.
constexpr std::size_t displaced_slot(std::uint64_t key_hash, std::uint32_t displacement,
                                     std::size_t slot_count) {
    return mix64(key_hash ^ (displacement * 0x9e3779b97f4a7c15ULL)) % slot_count;
}

// A minimal perfect hash in "hash and displace" form: the key's hash picks a bucket, whose
// displacement decides the slot. Every key of the build-time set lands on its own slot;
// other keys land somewhere and the caller compares the key stored there.
struct PerfectHashIndex {
    std::uint64_t bucket_seed = 0;
    std::span<const std::uint32_t> displacements; // one per bucket
    std::size_t slot_count = 0;

    // The only slot where the key can be, or nothing for an empty table.
    constexpr std::optional<std::size_t> slot_of(std::string_view key) const {
        if (slot_count == 0 || displacements.empty()) return std::nullopt;
        const auto hash = seeded_hash(key, bucket_seed);
        return displaced_slot(hash, displacements[hash % displacements.size()], slot_count);
    }
};

} // namespace yanchu
