/*
 * Builds perfect-hash layouts for key sets shaped like front-end build output and checks that the
 * runtime PerfectHashIndex, rebuilt from only the layout's seed and displacements plus the key
 * count, sends every key to the slot the builder chose. Slots must lie below the key count and be
 * pairwise distinct. Duplicate keys make the build fail, and an empty key set builds an index that
 * finds nothing.
 */
#include "config/builder/perfect_hash_builder.hpp"
#include "core/perfect_hash.hpp"

#include <gtest/gtest.h>
#include <random>
#include <set>

namespace yanchu {
namespace {

// Keys shaped like the front end's build output: a page name, a content hash, an extension.
std::vector<std::string> build_output_keys(std::size_t count, unsigned seed) {
    // 64 characters, the same set as the hashes in the build output keys.
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::mt19937 random(seed);
    // The set starts with three fixed keys and removes any random repeat, so the loop runs until
    // `count` distinct keys exist.
    std::set<std::string> keys = {"/index.html", "/widget.js", "/kefu-qr.jpg"};
    while (keys.size() < count) {
        std::string hash;
        for (int i = 0; i < 8; ++i)
            hash += kAlphabet[random() % kAlphabet.size()];
        keys.insert("/assets/Page" + std::to_string(random() % 40) + "-" + hash +
                    (random() % 2 ? ".js" : ".css"));
    }
    std::vector<std::string> out(keys.begin(), keys.end());
    // Needed when count is below 3: for count 1 the sorted set keeps only "/index.html".
    out.resize(count);
    return out;
}

PerfectHashIndex index_of(const PerfectHashLayout& layout, std::size_t count) {
    return PerfectHashIndex{layout.bucket_seed, layout.displacements, count};
}

class PerfectHash : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PerfectHash, EveryKeyHasItsOwnSlotAndLookupFindsIt) {
    // The seed depends on the size, so each size gets a different random key set.
    const auto keys = build_output_keys(GetParam(), 7 + GetParam());
    auto layout = build_perfect_hash(keys);
    ASSERT_TRUE(layout.ok()) << layout.reason();
    const auto index = index_of(*layout, keys.size());

    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_LT(layout->slot_of_key[i], keys.size());
        slots.insert(layout->slot_of_key[i]);
        EXPECT_EQ(index.slot_of(keys[i]), layout->slot_of_key[i]) << keys[i];
    }
    // Distinct slots, each below the key count, mean the keys fill the slots one to one.
    EXPECT_EQ(slots.size(), keys.size()) << "two keys share a slot";
}

// 1 to 3 cover the smallest tables; 69 and 70 sit on either side of one count.
INSTANTIATE_TEST_SUITE_P(Sizes, PerfectHash, ::testing::Values(1, 2, 3, 69, 70, 500, 3000));

TEST(PerfectHashBuilder, RejectsDuplicateKeys) {
    EXPECT_FALSE(build_perfect_hash({"/index.html", "/a.js", "/index.html"}).ok());
}

TEST(PerfectHashBuilder, EmptyKeySetGivesAnIndexThatFindsNothing) {
    auto layout = build_perfect_hash({});
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(index_of(*layout, 0).slot_of("/index.html"), std::nullopt);
}

} // namespace
} // namespace yanchu
