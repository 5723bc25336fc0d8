/*
 * Checks that the compiled-in parts of the context fit together before assembling it, and finds
 * window definitions by label. The context keeps a pointer to the configuration, so the
 * configuration must outlive it.
 */
#include "generated_context.hpp"

namespace yanchu {

const WindowDefinition* GeneratedContext::window(std::string_view label) const {
    // Searches in order, so the first definition with a repeated label wins; the pointer refers
    // into the configuration's own list.
    for (const auto& definition : configuration->windows)
        if (definition.label == label) return &definition;
    return nullptr;
}

Result<GeneratedContext> assemble_context(const Configuration& configuration, WindowIcon icon,
                                          const AssetTableData& assets) {
    if (configuration.windows.empty()) return fail("the configuration defines no window");
    // A 32x32 icon, for example, needs exactly 32 * 32 * 4 = 4096 bytes.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return fail("the window icon is not " + std::to_string(icon.width) + "x" +
                    std::to_string(icon.height) + " RGBA");
    if (assets.slots.size() != assets.index.slot_count)
        return fail("the asset table's index does not match its entries");
    return GeneratedContext{&configuration, icon, AssetTable(assets)};
}

} // namespace yanchu
