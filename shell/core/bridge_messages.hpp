#pragma once

#include "desktop_ports.hpp"
#include "native_commands.hpp"

#include <span>
#include <string>
#include <string_view>

namespace yanchu {

// What the shell expects of every message from the injected scripts: the per-launch token
// that only its own top-frame scripts know, sent while the view shows a page of the shell's
// own origin. The web view tells every frame about the message handlers, so this check is
// what keeps frames and foreign pages out.
struct BridgeGate {
    std::string_view token;
    std::string_view shell_origin;
};

// JSON text in which every escape of a lone surrogate (JSON.stringify writes one for half an
// emoji, and a strict parser refuses it) becomes the escape of U+FFFD; the rest is unchanged.
std::string repair_lone_surrogates(std::string_view json_text);

// A bridge call: {"token", "command", "args"}. Calls that fail the gate do nothing.
CommandAnswer answer_command_message(const CommandServices& services, const BridgeGate& gate,
                                     std::string_view page_uri, std::string_view message_json);

// A link handed over by link interception: {"token", "open"}. Only addresses of the opener
// schemes reach the opener.
CommandAnswer answer_open_message(UrlOpener& opener, const BridgeGate& gate,
                                  std::span<const std::string_view> opener_schemes,
                                  std::string_view page_uri, std::string_view message_json);

} // namespace yanchu
