#pragma once

#include "core/application.hpp"
#include "core/generated_context.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace yanchu::gtk {

class Runtime;

// A platform facility that the application assembly initialises, in registration order,
// once the runtime exists and before the event loop runs. A facility may end start-up early
// through `runtime.request_exit`.
class Facility {
  public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;

    // Runs, in registration order, once the generated context is built and before the display
    // is opened. A status ends the process with it at once, before anything is shown: the
    // single-instance guard hands a second launch over here, so a launch without a display
    // (from a terminal, a scheduler) still brings the running instance forward.
    virtual std::optional<int> before_display(const GeneratedContext&) { return std::nullopt; }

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
