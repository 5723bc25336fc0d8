#pragma once

#include "asset_table.hpp"
#include "result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::string served_key; // the entry that answered, after the fallback chain
};

// Answers requests on the shell scheme from the asset table. Unknown paths fall back to the
// document so the front end's own routes survive a reload; only a missing document fails.
class AssetServer {
  public:
    explicit AssetServer(const AssetTable& table) : table_(table) {}

    // `request_path` is the path of the request address, still percent-encoded.
    Result<ServedAsset> serve(std::string_view request_path) const;

  private:
    const AssetTable& table_;
};

} // namespace yanchu
