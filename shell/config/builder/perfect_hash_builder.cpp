/*
 * Searches for a perfect hash with exactly n slots. Keys are split by a seeded hash into about n/2
 * buckets, and each bucket, largest first, gets the smallest displacement that sends all its keys
 * through displaced_slot to distinct free slots. Seeds 1 to 999 are tried in turn, and the first
 * seed that places every bucket is used. The layout records that seed, one displacement per bucket
 * and each key's slot.
 */
#include "perfect_hash_builder.hpp"

#include "core/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace yanchu {
namespace {

// Each bucket tries displacements from 1 up to 2^22 - 1 before its seed is abandoned.
constexpr std::uint32_t kMaxDisplacement = 1u << 22;

// Tries one bucket seed; nothing when some bucket finds no free displacement.
std::optional<PerfectHashLayout> try_seed(const std::vector<std::string>& keys,
                                          std::uint64_t bucket_seed) {
    const std::size_t n = keys.size();
    // For example, n = 5 gives 3 buckets and n = 1 gives 1; the max guards n = 0.
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 1) / 2);

    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = seeded_hash(keys[i], bucket_seed);
        buckets[hashes[i] % bucket_count].push_back(i);
    }

    // Largest buckets first, while the table is still empty enough to place them.
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps equal-size buckets in index order, so a given seed always produces the
    // same layout.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    PerfectHashLayout layout;
    layout.bucket_seed = bucket_seed;
    layout.displacements.assign(bucket_count, 0);
    layout.slot_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);

    for (std::size_t bucket : order) {
        const auto& members = buckets[bucket];
        // Empty buckets keep displacement 0; placed buckets always get at least 1, because d
        // starts at 1.
        if (members.empty()) continue;
        bool placed = false;
        for (std::uint32_t d = 1; d < kMaxDisplacement && !placed; ++d) {
            std::vector<std::size_t> slots;
            slots.reserve(members.size());
            bool fits = true;
            for (std::size_t key : members) {
                const auto slot = displaced_slot(hashes[key], d, n);
                // A slot fails if an earlier bucket took it or another key of this bucket already
                // chose it.
                if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fits = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (!fits) continue;
            for (std::size_t i = 0; i < members.size(); ++i) {
                taken[slots[i]] = true;
                layout.slot_of_key[members[i]] = slots[i];
            }
            layout.displacements[bucket] = d;
            placed = true;
        }
        // One bucket that cannot be placed rejects the whole seed.
        if (!placed) return std::nullopt;
    }
    return layout;
}

} // namespace

Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys) {
    // The set removes repeats, so a smaller size means at least one duplicate key.
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
        return fail("duplicate keys");
    // An empty key set gets the default layout: seed 0, no displacements and no slots.
    if (keys.empty()) return PerfectHashLayout{};
    for (std::uint64_t seed = 1; seed < 1000; ++seed)
        if (auto layout = try_seed(keys, seed)) return std::move(*layout);
    return fail("no perfect hash found");
}

} // namespace yanchu
