/*
 * Helpers shared by the asset unit tests: they turn text into byte vectors and build compressed,
 * deliberately undecodable and tabled assets. compressed and table_of record a non-fatal failure
 * with EXPECT_TRUE before taking the value, so a broken builder shows up as a test failure at that
 * point.
 */
#pragma once

#include "config/builder/owned_asset_table.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace yanchu::testing {

// Taking a string_view keeps embedded NUL bytes, as long as callers pass a view with its full
// length.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

inline StoredAsset compressed(std::string key, std::string_view plain) {
    auto stored = compress_asset(std::move(key), bytes_of(plain));
    EXPECT_TRUE(stored.ok());
    return std::move(stored).value();
}

// Bytes that are not a Brotli stream, stored as if they were.
inline StoredAsset corrupt(std::string key) {
    // The last field, 20, is the length of these bytes: two 0xFF bytes plus the 18 characters
    // after them.
    return StoredAsset{std::move(key), bytes_of("\xFF\xFF not brotli at all"), 20};
}

inline std::unique_ptr<OwnedAssetTable> table_of(std::vector<StoredAsset> assets) {
    auto table = OwnedAssetTable::build(std::move(assets));
    EXPECT_TRUE(table.ok());
    return std::move(table).value();
}

} // namespace yanchu::testing
