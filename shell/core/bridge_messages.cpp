/*
 * Checks messages from the injected scripts and turns the admitted ones into native commands or
 * external openings. Each message first has its lone surrogate escapes repaired, then is parsed as
 * JSON. It is admitted only as an object whose token matches the launch token and whose page is on
 * the shell origin. Every gate failure gives the same refusal text, so the reply does not say
 * which check failed.
 */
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
    // An empty expected token admits nothing, and a token of different length returns at once.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Reads four hex digits as one UTF-16 unit, so "d83d" gives 0xD83D. Any other character gives -1,
// which lies in neither surrogate range.
int hex_unit(std::string_view four) {
    int unit = 0;
    for (char c : four) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string repair_lone_surrogates(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    std::size_t i = 0;
    while (i < json_text.size()) {
        // A backslash that is the last character is copied as it is.
        if (json_text[i] != '\\' || i + 1 >= json_text.size()) {
            out += json_text[i++];
            continue;
        }
        if (json_text[i + 1] != 'u' || i + 6 > json_text.size()) {
            out.append(json_text.substr(i, 2)); // another escape, kept as it is
            i += 2;
            continue;
        }
        const int unit = hex_unit(json_text.substr(i + 2, 4));
        const bool paired = is_high_surrogate(unit) && i + 12 <= json_text.size() &&
                            json_text.substr(i + 6, 2) == "\\u" &&
                            is_low_surrogate(hex_unit(json_text.substr(i + 8, 4)));
        if (paired) {
            out.append(json_text.substr(i, 12));
            i += 12;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            out += "\\ufffd";
            i += 6;
        } else {
            out.append(json_text.substr(i, 6));
            i += 6;
        }
    }
    return out;
}

namespace {

// The message as an object, when it passes the gate. A text cut in the middle of a surrogate
// pair (a page that counted UTF-16 units) still arrives, with U+FFFD in place of the half.
std::optional<json> admitted(const BridgeGate& gate, std::string_view page_uri,
                             std::string_view message_json) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is refused.
    json message =
        json::parse(repair_lone_surrogates(message_json), nullptr, /*allow_exceptions=*/false);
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
    // A call that sends no args runs with an empty object.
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
    // The opener does not wait, so the call resolves to null once the address has been handed
    // over.
    opener.open(open->get<std::string>());
    return CommandResolved{json(nullptr)};
}

} // namespace yanchu
