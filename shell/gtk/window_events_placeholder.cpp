// Placeholder until the window lifecycle lands: window events keep their default effect.
#include "slots.hpp"

namespace yanchu::gtk {

WindowEventHandler window_event_handler() {
    return [](AppHandle&, Window&, WindowEvent&) {};
}

} // namespace yanchu::gtk
