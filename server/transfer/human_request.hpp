// Whether a typed message asks for a human agent (the chat page's "转人工" button sends its own
// frame; this catches visitors who type the request instead).
#pragma once

#include <string_view>

namespace yanchu {

bool asks_for_human(std::string_view text);

} // namespace yanchu
