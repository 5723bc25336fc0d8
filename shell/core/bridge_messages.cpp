#include "bridge_messages.hpp"

#include "external_links.hpp"

#include <optional>
#include <string>

namespace yanchu {
namespace {

using nlohmann::json;

constexpr std::string_view kRefusedHere = "the shell bridge is not available to this page";

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_token(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// The message as an object, when it passes the gate.
std::optional<json> admitted(const BridgeGate& gate, std::string_view page_uri,
                             std::string_view message_json) {
    json message = json::parse(message_json, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return std::nullopt;
    auto token = message.find("token");
    if (token == message.end() || !token->is_string() ||
        !same_token(token->get_ref<const std::string&>(), gate.token) ||
        !is_on_origin(page_uri, gate.shell_origin))
        return std::nullopt;
    return message;
}

} // namespace

CommandAnswer answer_command_message(const CommandServices& services, const BridgeGate& gate,
                                     std::string_view page_uri, std::string_view message_json) {
    auto message = admitted(gate, page_uri, message_json);
    if (!message) return CommandRejected{std::string{kRefusedHere}};
    auto command = message->find("command");
    if (command == message->end() || !command->is_string())
        return CommandRejected{"the call names no command"};
    auto args = message->find("args");
    const json no_args = json::object();
    return run_native_command(services, command->get_ref<const std::string&>(),
                              args == message->end() ? no_args : *args);
}

CommandAnswer answer_open_message(UrlOpener& opener, const BridgeGate& gate,
                                  std::span<const std::string_view> opener_schemes,
                                  std::string_view page_uri, std::string_view message_json) {
    auto message = admitted(gate, page_uri, message_json);
    if (!message) return CommandRejected{std::string{kRefusedHere}};
    auto open = message->find("open");
    if (open == message->end() || !open->is_string() ||
        !is_openable_externally(open->get_ref<const std::string&>(), opener_schemes))
        return CommandRejected{"the address cannot be opened outside the shell"};
    opener.open(open->get<std::string>());
    return CommandResolved{json(nullptr)};
}

} // namespace yanchu
