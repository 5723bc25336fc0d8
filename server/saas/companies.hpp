// What opening a company by hand (the operator's tenant page) and self-service registration
// share: the checks of names and passwords, the company's expiry, and applying a plan.
//
// Expiry: tenants.expire_at holds an instant in UTC ("2026-05-01T00:30:00Z"). The operator's
// page receives it in that form and shows it in the browser's own time zone, so what the page
// shows, edits and sends back (UTC) is the same instant however often it is saved. Company
// pages that show the expiry as text receive it in the service's local time.
#pragma once

#include "core/json_body.hpp"

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

// Trimmed company name, 2 to 50 characters, not used by another company (409 otherwise).
std::string checked_company_name(db::Database& db, const std::string& raw,
                                 std::optional<std::int64_t> except_tenant = std::nullopt);
// Trimmed account name, 3 to 32 of [A-Za-z0-9_.@-], not used by any account (409 otherwise).
std::string checked_username(db::Database& db, const std::string& raw);
// At least 6 and at most 64 characters, blanks count.
void check_password(const std::string& password);
// Ten random letters and digits, for a password the service chooses and answers once.
std::string random_password();
// A mainland mobile number: 1, then 3-9, then nine digits.
bool is_mobile_number(const std::string& text);

// The stored expiry from a request field: null or empty clears it; anything else must be an
// ISO-8601 date-time (with a zone, else read as the service's local time).
std::optional<std::string> expiry_from(const JsonBody& body, const char* field);
std::optional<std::time_t> expiry_time(const std::optional<std::string>& stored);
// The stored expiry as the service's local wire time, or "" for none.
std::string expiry_local(const std::optional<std::string>& stored);
// The stored expiry as UTC text, or "" for none.
std::string expiry_utc(const std::optional<std::string>& stored);

// A plan the company paid for: the plan and its limits apply (the company's own limits are
// dropped) and the service runs `months` longer, counted from its current end when that is
// still ahead, else from now. Answers the new stored expiry. Call inside a transaction.
std::string apply_paid_plan(db::Database& db, std::int64_t tenant_id, const std::string& plan_code,
                            std::int64_t months);

// The end `months` calendar months after `from`, local time (31 Jan + 1 month = 28/29 Feb).
std::time_t add_months(std::time_t from, std::int64_t months);

} // namespace yanchu
