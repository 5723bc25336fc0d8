// Scan-to-authorise binding through the messaging provider's authorisation page: a ticket, valid
// for ten minutes and used once, carries the company, what it authorises and where the console
// returns to; confirming it creates the bound channel, or updates the one of the same account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr long kBindTicketSeconds = 600;

// auth_type: 1 mini program, 2 both, 3 official account. `redirect` is kept only when it is a
// path of this console (never another site: an open redirect). Answers the ticket.
std::string open_bind_ticket(db::Database& db, std::int64_t tenant_id, std::int64_t auth_type,
                             const std::string& redirect);

struct BindTicket {
    std::int64_t tenant_id = 0;
    std::int64_t auth_type = 3;
    std::string redirect;
};

// An unused ticket within its ten minutes.
std::optional<BindTicket> live_ticket(db::Database& db, const std::string& ticket);

// What the authorised account is called on the page and in the channel's name.
const char* bound_what(std::int64_t auth_type);

enum class BindResult { bound, ticket_gone, over_quota };

// Uses the ticket and binds `app_id` (already checked) to its company, in one transaction;
// `quota_detail` receives the refusal's words for over_quota.
BindResult bind_channel(db::Database& db, const std::string& ticket, const BindTicket& t,
                        const std::string& app_id, std::string& quota_detail);

} // namespace yanchu
