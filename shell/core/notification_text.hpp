#pragma once

#include <string>
#include <string_view>

namespace yanchu {

// Text for a notification body that the notification server may read as markup: &, <, >,
// " and ' become entities, so a customer's "<b>" or "&amp;" shows as typed and no tag or
// link of theirs reaches the server's renderer. Everything else passes unchanged.
std::string escape_notification_markup(std::string_view text);

} // namespace yanchu
