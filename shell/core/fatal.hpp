#pragma once

#include <string>
#include <string_view>

namespace yanchu {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitContextFailed = 101;

// A start-up failure that ends the process: one line on standard error and a status.
struct FatalError {
    int status = kExitFatal;
    std::string message;
};

FatalError worker_not_started(std::string_view cause);
FatalError context_creation_failed(std::string_view cause);
FatalError running_failed(std::string_view cause);
FatalError setup_failed(std::string_view cause);

// The one line written to standard error for `error`.
std::string fatal_line(const FatalError& error);

// Writes the line and ends the process with the error's status.
[[noreturn]] void end_process(const FatalError& error);

} // namespace yanchu
