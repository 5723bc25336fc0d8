#pragma once

#include "core/native_commands.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// Injects `source` at document start into the top frame of pages on `origin` only, with the
// placeholder @SHELL_BRIDGE_TOKEN@ replaced by `token`.
void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source,
                          const std::string& origin, const std::string& token);

// Answers a message of the injected scripts from the message text alone.
using MessageAnswerer = std::function<CommandAnswer(std::string_view message_json)>;

// Registers the script message handler `name` whose messages the page sends with
// postMessage() and whose promise settles with the answer. WebKitGTK's message signal does
// not say which frame sent a message (only a web-process extension could tell), so the
// answerer's token check is what keeps frames out.
Result<void> answer_script_messages(WebKitUserContentManager* manager, const char* name,
                                    MessageAnswerer answerer);

} // namespace yanchu::gtk
