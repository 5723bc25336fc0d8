#pragma once

#include "desktop_ports.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace yanchu {

// What the page's promise receives: a JSON result, or a rejection text.
struct CommandResolved {
    nlohmann::json value;
};
struct CommandRejected {
    std::string reason;
};
using CommandAnswer = std::variant<CommandResolved, CommandRejected>;

// Runs the native command `name` with the page's arguments object. Names match exactly;
// unknown names, missing arguments and ill-typed arguments are rejected before anything
// happens.
CommandAnswer run_native_command(const CommandServices& services, std::string_view name,
                                 const nlohmann::json& args);

} // namespace yanchu
