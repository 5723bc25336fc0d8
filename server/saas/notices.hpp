// In-app notices of a company (GET /billing/notices). A daily job writes the reminders: 7, 3
// and 1 days before the service ends, and when a quota's use reaches 80 % and 100 % of its
// limit. Each reminder goes out once: its key names the expiry (or the quota, its limit and,
// for the monthly conversations, the month), so a renewed expiry or a changed limit arms the
// reminders again.
#pragma once

#include <cstdint>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

// Answers whether the notice was new (false: this key was sent already).
bool add_notice(db::Database& db, std::int64_t tenant_id, const std::string& kind,
                const std::string& key, const std::string& title, const std::string& content);

// One pass over the enabled companies; the daily job runs it. Answers the notices written.
int send_billing_notices(App& app);

} // namespace yanchu
