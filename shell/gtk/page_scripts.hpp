#pragma once

#include "core/native_commands.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

inline constexpr std::string_view kTokenPlaceholder = "@SHELL_BRIDGE_TOKEN@";

// A placeholder of an injected script and the text that takes its place.
struct ScriptValue {
    std::string_view placeholder;
    std::string value;
};

// Injects `source` at document start into the top frame of pages on `origin` only, with each
// placeholder replaced by its value.
void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source,
                          const std::string& origin, const std::vector<ScriptValue>& values);

// Answers a message of the injected scripts from the message text alone.
using MessageAnswerer = std::function<CommandAnswer(std::string_view message_json)>;

// Registers the script message handler `name` whose messages the page sends with
// postMessage() and whose promise settles with the answer. WebKitGTK's message signal does
// not say which frame sent a message (only a web-process extension could tell), so the
// answerer's token check is what keeps frames out.
Result<void> answer_script_messages(WebKitUserContentManager* manager, const char* name,
                                    MessageAnswerer answerer);

} // namespace yanchu::gtk
