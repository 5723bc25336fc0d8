// Stand-in intent recognition for flows until the intent model's recognition call is
// available: a small keyword dictionary. Answers the intent's name or "".
#pragma once

#include <string>

namespace yanchu::flows {

std::string intent_by_keywords(const std::string& text);

} // namespace yanchu::flows
