#pragma once

#include "gtk/facility.hpp"

#include <memory>
#include <string>

namespace yanchu::testing {

// What the page probe reports and does; test and benchmark builds only.
struct ProbeOptions {
    // Script evaluated once in the main window's page after each finished load; its result
    // is printed as "eval <value>".
    std::string evaluate;
    // End the application (status 0) after the first evaluation.
    bool quit_after_evaluate = false;
    // Writes a PNG of the visible page here after the first finished load (then "snapshot").
    std::string snapshot;
};

// Prints the main window's page events on standard output, one per line:
//   uri <address>              whenever the address changes (also through the history API)
//   title <document title>
//   dom-content-loaded <ns>    CLOCK_MONOTONIC when the first page's DOMContentLoaded fired
//   load-finished <address>
std::unique_ptr<gtk::Facility> make_page_probe(ProbeOptions options);

} // namespace yanchu::testing
