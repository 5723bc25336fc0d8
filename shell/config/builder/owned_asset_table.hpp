#pragma once

#include "core/asset_table.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yanchu {

// One asset to store: key and the bytes kept in the table. `compressed` is normally the
// Brotli stream of the plain bytes.
struct StoredAsset {
    std::string key;
    std::vector<std::uint8_t> compressed;
    std::size_t plain_size = 0;
};

// An asset table laid out exactly as the build lays out the embedded one, but owning its
// storage; for tools and tests that build tables at run time.
class OwnedAssetTable {
  public:
    static Result<std::unique_ptr<OwnedAssetTable>> build(std::vector<StoredAsset> assets);

    const AssetTableData& data() const { return data_; }
    AssetTable table() const { return AssetTable(data_); }

  private:
    std::vector<StoredAsset> assets_; // in slot order
    std::vector<AssetEntry> slots_;
    std::vector<std::uint32_t> displacements_;
    AssetTableData data_;
};

// Stores plain bytes Brotli-compressed under their key.
Result<StoredAsset> compress_asset(std::string key, std::span<const std::uint8_t> plain);

} // namespace yanchu
