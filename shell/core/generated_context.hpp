#pragma once

#include "asset_table.hpp"
#include "configuration.hpp"
#include "result.hpp"

#include <cstdint>
#include <span>

namespace yanchu {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba; // width * height * 4 bytes, not premultiplied
};

// Everything fixed at build time: configuration, window icon, package information,
// permission set and asset table. Built once on the context worker, read-only afterwards.
struct GeneratedContext {
    const Configuration* configuration = nullptr;
    WindowIcon icon;
    AssetTable assets;

    const PackageInfo& package() const { return configuration->package; }
    std::span<const Permission> permissions() const { return configuration->permissions; }
    const WindowDefinition* window(std::string_view label) const;
};

// Assembles the context from its compiled-in parts and checks that they fit together.
Result<GeneratedContext> assemble_context(const Configuration& configuration, WindowIcon icon,
                                          const AssetTableData& assets);

} // namespace yanchu
