// Window events: a close request of `main` hides it instead.
#include "core/desktop_handlers.hpp"
#include "slots.hpp"

namespace yanchu::gtk {

WindowEventHandler window_event_handler() {
    return &on_window_event;
}

} // namespace yanchu::gtk
