/*
 * Turns request paths into keys and finds assets in the build-time table through its perfect-hash
 * index. Each lookup decompresses the entry again.
 */
#include "asset_table.hpp"

#include "brotli_decoder.hpp"

namespace yanchu {

std::string asset_key(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    std::string key;
    key.reserve(path.size() + 1);
    key.push_back('/');
    key.append(path);
    return key;
}

const AssetEntry* AssetTable::find(std::string_view path) const {
    const auto key = asset_key(path);
    const auto slot = data_.index.slot_of(key);
    // A slot alone does not prove a match, so an out-of-range slot yields null and the stored key
    // is compared below before the entry is returned.
    if (!slot || *slot >= data_.slots.size()) return nullptr;
    const auto& entry = data_.slots[*slot];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view path) const {
    const auto* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->compressed);
}

} // namespace yanchu
