#include "asset_fixture.hpp"

namespace yanchu {
namespace {

// Keys that are not in the table must never be answered by an entry, whatever slot their
// hash lands on.
TEST(AssetTable, KeysOutsideTheTableFindNothing) {
    std::vector<StoredAsset> assets;
    std::vector<std::string> keys;
    for (int i = 0; i < 69; ++i) {
        keys.push_back("/assets/Module" + std::to_string(i) + "-a1B2c3D4.js");
        assets.push_back(testing::compressed(keys.back(), "export default " + std::to_string(i)));
    }
    const auto owned = testing::table_of(std::move(assets));
    const auto table = owned->table();

    for (const auto& key : keys) {
        ASSERT_NE(table.find(key), nullptr) << key;
        EXPECT_EQ(table.find(key)->key, key);
    }
    for (const auto& key : keys) {
        for (const std::string& other :
             {key + "x", key.substr(0, key.size() - 1), key + "/", "/x" + key, std::string("/")}) {
            EXPECT_EQ(table.find(other), nullptr) << other;
        }
    }
}

} // namespace
} // namespace yanchu
