#pragma once

#include "core/context_worker.hpp"
#include "facility.hpp"

#include <memory>
#include <vector>

namespace yanchu {

// Assembles the application, builds the generated context on the context worker, runs the
// event loop and ends the process with the status of the exit request. Never returns.
[[noreturn]] void run();

struct RunOptions {
    ContextFactory context_factory;
    // Registered after the shell's own facilities; only test and benchmark builds use it.
    std::vector<std::unique_ptr<gtk::Facility>> extra_facilities;
};

// `run` with its parts replaced, for test and benchmark builds of the executable.
[[noreturn]] void run_with(RunOptions options);

} // namespace yanchu
