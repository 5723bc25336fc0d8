/*
 * Builds the errors that end start-up, each an exit status with a message, and ends the process
 * with them. The four constructors put a fixed prefix before the cause. fatal_line turns the
 * message into one prefixed line, and end_process writes that line to standard error and exits
 * with the error's status.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace yanchu {
namespace {

// Keeps the message on one line whatever the cause carries.
std::string one_line(std::string_view text) {
    std::string out(text);
    // A cause such as "a\nb" becomes "a b", so one failure never spans several lines of standard
    // error.
    for (auto& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

} // namespace

FatalError worker_not_started(std::string_view cause) {
    // The thread message is fixed; the cause only adds detail after it.
    std::string message = "unable to create thread with 8MiB stack";
    // An empty cause gives only the fixed text, with no trailing ": ".
    if (!cause.empty()) message += ": " + std::string(cause);
    return {kExitFatal, std::move(message)};
}

FatalError context_creation_failed(std::string_view cause) {
    // Only a failed context creation exits with 101; the other constructors use kExitFatal.
    return {kExitContextFailed,
            "the generated context failed during its creation: " + std::string(cause)};
}

FatalError running_failed(std::string_view cause) {
    return {kExitFatal, "error while running the application: " + std::string(cause)};
}

FatalError setup_failed(std::string_view cause) {
    return {kExitFatal, "error while setting up the application: " + std::string(cause)};
}

std::string fatal_line(const FatalError& error) {
    return "yanchu-desktop: " + one_line(error.message) + "\n";
}

void end_process(const FatalError& error) {
    const auto line = fatal_line(error);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::exit(error.status);
}

} // namespace yanchu
