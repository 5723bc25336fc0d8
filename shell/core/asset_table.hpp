#pragma once

#include "perfect_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

// One asset as the build stored it: its key ("/assets/index-B7gec5wA.js") and its
// Brotli-compressed bytes. The plain size is kept for statistics only.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size = 0;
};

// The build-time map: entries placed at their perfect-hash slots.
struct AssetTableData {
    std::span<const AssetEntry> slots;
    PerfectHashIndex index;
};

// Turns a requested path into an asset key: one leading '/' in front unless there is one.
std::string asset_key(std::string_view path);

// The immutable asset table: constant-time lookup, decompression per call, no cache.
class AssetTable {
  public:
    explicit AssetTable(const AssetTableData& data) : data_(data) {}

    // The stored (compressed) entry under the normalised key, if any.
    const AssetEntry* find(std::string_view path) const;

    // The decompressed bytes, or nothing when the key is absent or the bytes do not decompress.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;

    std::size_t size() const { return data_.slots.size(); }
    std::span<const AssetEntry> entries() const { return data_.slots; }

  private:
    AssetTableData data_;
};

} // namespace yanchu
