// Placeholder until the tray lands: the setup step has nothing to build.
#include "slots.hpp"

namespace yanchu::gtk {

SetupStep setup_step() {
    return [](Runtime&) { return Result<void>{}; };
}

} // namespace yanchu::gtk
