// Text placed inside the few HTML pages the service writes itself (the demo cashier, the
// scan-to-authorise page): every character that could open markup or end an attribute is escaped.
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

std::string html_escaped(std::string_view text);

} // namespace yanchu
