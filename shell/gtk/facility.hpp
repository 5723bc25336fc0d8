#pragma once

#include "core/application.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace yanchu::gtk {

class Runtime;

// A platform facility that the application assembly initialises, in registration order,
// once the runtime exists and before the event loop runs. A facility may end start-up early
// through `runtime.request_exit` (the single-instance guard does, on a second launch).
class Facility {
  public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    virtual Result<void> initialise(Runtime& runtime) = 0;
};

// Runs once when the loop is ready, after the windows of the configuration exist.
using SetupStep = std::function<Result<void>(Runtime& runtime)>;

// The application assembly: facilities in the order they were registered, the setup step
// and the window-event handler.
struct Assembly {
    std::vector<std::unique_ptr<Facility>> facilities;
    SetupStep setup;
    WindowEventHandler window_events;

    Assembly& add(std::unique_ptr<Facility> facility) {
        facilities.push_back(std::move(facility));
        return *this;
    }
};

} // namespace yanchu::gtk
