// The asset-table builder end to end: build_asset_table turned fixture-dist/ into C++ source,
// which is compiled into this executable. Every file must come back byte for byte under its
// key, whatever its name or bytes (quotes, backslashes, '?', NULs, digits after escapes,
// non-ASCII names).
#include "config/compiled_configuration.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace yanchu {
namespace {

namespace fs = std::filesystem;

TEST(GeneratedAssetTable, HoldsEveryFileOfTheFolderByteForByte) {
    const AssetTable table(embedded_asset_table());
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(FIXTURE_DIST)) {
        if (!item.is_regular_file()) continue;
        ++files;
        const auto key = "/" + fs::relative(item.path(), FIXTURE_DIST).generic_string();
        std::ifstream in(item.path(), std::ios::binary);
        const std::vector<std::uint8_t> plain{std::istreambuf_iterator<char>(in), {}};

        const auto* entry = table.find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->plain_size, plain.size()) << key;
        const auto bytes = table.lookup(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, plain) << key;
    }
    EXPECT_EQ(table.size(), files);
    EXPECT_EQ(table.lookup("/assets/odd name+question"), std::nullopt);
    EXPECT_EQ(table.lookup("/页面"), std::nullopt);
}

} // namespace
} // namespace yanchu
