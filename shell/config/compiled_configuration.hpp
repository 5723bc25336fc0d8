#pragma once

#include "core/configuration.hpp"
#include "core/generated_context.hpp"

namespace yanchu {

// The configuration compiled into the shell.
const Configuration& compiled_configuration();

// The asset table generated from the front end's build output.
const AssetTableData& embedded_asset_table();

// The window icon, decoded at build time from icons-admin/32x32.png.
WindowIcon embedded_window_icon();

// Builds the generated context from the compiled-in parts (run on the context worker).
Result<GeneratedContext> build_generated_context();

} // namespace yanchu
