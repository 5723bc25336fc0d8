#pragma once

#include "owned_asset_table.hpp"

#include <ostream>

namespace yanchu {

// Writes the C++ source that defines `embedded_asset_table()` for a laid-out table: the
// compressed bytes as one constant blob, the slots and the perfect-hash displacements.
void write_asset_source(std::ostream& out, const OwnedAssetTable& table);

} // namespace yanchu
