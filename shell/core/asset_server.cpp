#include "asset_server.hpp"

#include "content_type.hpp"
#include "request_path.hpp"

#include <array>

namespace yanchu {

Result<ServedAsset> AssetServer::serve(std::string_view request_path) const {
    const std::string path = requested_asset_path(request_path);
    const std::array candidates = {path, path + ".html", path + "/index.html",
                                   std::string("index.html")};
    for (const auto& candidate : candidates) {
        auto bytes = table_.lookup(candidate);
        if (!bytes) continue;
        // The type follows the requested path, not the fallback that answered: a missing
        // module gets the document's bytes labelled as a script, and its loader fails loudly.
        std::string type(content_type_for(path, *bytes));
        return ServedAsset{std::move(*bytes), std::move(type), asset_key(candidate)};
    }
    return fail("asset not found: " + asset_key(path));
}

} // namespace yanchu
