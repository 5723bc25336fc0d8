/*
 * Builds the generated context from the compiled configuration, the embedded icon and the embedded
 * assets.
 */
#include "compiled_configuration.hpp"

namespace yanchu {

Result<GeneratedContext> build_generated_context() {
    return assemble_context(compiled_configuration(), embedded_window_icon(),
                            embedded_asset_table());
}

} // namespace yanchu
