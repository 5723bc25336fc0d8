/*
 * Builds an OwnedAssetTable from stored assets. The keys go to build_perfect_hash, each asset
 * moves into its slot, slots_ and displacements_ are filled from the result, and then data_ is
 * built from those members. The object is returned through unique_ptr, so it does not move after
 * data_ is built. compress_asset pairs a key with its Brotli stream and plain size.
 */
#include "owned_asset_table.hpp"

#include "brotli_encoder.hpp"
#include "perfect_hash_builder.hpp"

namespace yanchu {

Result<std::unique_ptr<OwnedAssetTable>> OwnedAssetTable::build(std::vector<StoredAsset> assets) {
    std::vector<std::string> keys;
    keys.reserve(assets.size());
    for (const auto& asset : assets)
        keys.push_back(asset.key);
    auto layout = build_perfect_hash(keys);
    if (!layout) return layout.failure();

    auto owned = std::unique_ptr<OwnedAssetTable>(new OwnedAssetTable());
    owned->assets_.resize(assets.size());
    for (std::size_t i = 0; i < assets.size(); ++i)
        owned->assets_[layout->slot_of_key[i]] = std::move(assets[i]);
    for (const auto& asset : owned->assets_)
        owned->slots_.push_back(AssetEntry{asset.key, asset.compressed, asset.plain_size});
    // data_ must be built after slots_ and displacements_ are complete, because it is made from
    // them.
    owned->displacements_ = layout->displacements;
    owned->data_ =
        AssetTableData{owned->slots_, PerfectHashIndex{layout->bucket_seed, owned->displacements_,
                                                       owned->slots_.size()}};
    return owned;
}

Result<StoredAsset> compress_asset(std::string key, std::span<const std::uint8_t> plain) {
    auto compressed = brotli_compress(plain);
    if (!compressed) return compressed.failure();
    return StoredAsset{std::move(key), std::move(compressed).value(), plain.size()};
}

} // namespace yanchu
