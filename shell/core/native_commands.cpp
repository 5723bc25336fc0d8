/*
 * Runs commands sent by the page, chosen by exact name. Each handler reads and type-checks its
 * JSON arguments before it calls the notifier, tray or application service. An argument reader
 * returns either a value or a rejection text that names the command, the argument and the problem.
 * The first bad argument rejects the call, so no service is called, and every successful handler
 * resolves with JSON null.
 */
#include "native_commands.hpp"

#include "tray_tooltip.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace yanchu {
namespace {

using nlohmann::json;

std::string invalid_argument(std::string_view command, std::string_view argument,
                             std::string_view problem) {
    // For example: "invalid argument `count` of command `set_tray_badge`: missing".
    return "invalid argument `" + std::string{argument} + "` of command `" + std::string{command} +
           "`: " + std::string{problem};
}

// An argument read from the page: its value, or the text the call is rejected with.
template <typename T> struct Argument {
    std::optional<T> value;
    std::string error;
    // True only when a value is present, and error is then empty; dereferencing a refused argument
    // is not allowed.
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
};

template <typename T> Argument<T> refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

const json* find_argument(const json& args, std::string_view name) {
    // An arguments value that is not an object, such as null or an array, makes every argument
    // read as missing.
    if (!args.is_object()) return nullptr;
    auto found = args.find(std::string{name});
    return found == args.end() ? nullptr : &*found;
}

Argument<std::string> read_string(const json& args, std::string_view command,
                                  std::string_view name) {
    const json* value = find_argument(args, name);
    if (!value) return refused<std::string>(invalid_argument(command, name, "missing"));
    if (!value->is_string())
        return refused<std::string>(invalid_argument(command, name, "expected a string"));
    return {value->get<std::string>(), {}};
}

Argument<std::uint32_t> read_u32(const json& args, std::string_view command,
                                 std::string_view name) {
    const json* value = find_argument(args, name);
    if (!value) return refused<std::uint32_t>(invalid_argument(command, name, "missing"));
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    const auto problem = "expected an unsigned 32-bit integer";
    // Only whole JSON numbers count: 2.5, "3", true and null are all refused.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > max) return refused<std::uint32_t>(invalid_argument(command, name, problem));
        return {static_cast<std::uint32_t>(number), {}};
    }
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        if (number < 0 || number > static_cast<std::int64_t>(max))
            return refused<std::uint32_t>(invalid_argument(command, name, problem));
        return {static_cast<std::uint32_t>(number), {}};
    }
    return refused<std::uint32_t>(invalid_argument(command, name, problem));
}

CommandAnswer resolved() {
    return CommandResolved{json(nullptr)};
}

CommandAnswer run_notify(const CommandServices& services, const json& args) {
    auto title = read_string(args, "notify", "title");
    // The title is read first, so when both arguments are missing only the title's error is
    // reported.
    if (!title) return CommandRejected{title.error};
    auto body = read_string(args, "notify", "body");
    if (!body) return CommandRejected{body.error};
    services.notifier.notify(*title, *body);
    return resolved();
}

CommandAnswer run_set_tray_badge(const CommandServices& services, const json& args) {
    auto count = read_u32(args, "set_tray_badge", "count");
    if (!count) return CommandRejected{count.error};
    // Without a main tray the count is still checked and the call still resolves; for a count of 0
    // the tooltip is the plain name.
    if (TrayIcon* tray = services.trays.find_tray(kMainTrayId))
        (void)tray->set_tooltip(waiting_count_tooltip(*count));
    return resolved();
}

CommandAnswer run_quit(const CommandServices& services) {
    // The call resolves after the exit request with status 0.
    services.app.request_exit(0);
    return resolved();
}

} // namespace

CommandAnswer run_native_command(const CommandServices& services, std::string_view name,
                                 const json& args) {
    if (name == "notify") return run_notify(services, args);
    if (name == "set_tray_badge") return run_set_tray_badge(services, args);
    if (name == "quit") return run_quit(services);
    // Names are case-sensitive, so "Notify" is rejected as "command Notify not found".
    return CommandRejected{"command " + std::string{name} + " not found"};
}

} // namespace yanchu
