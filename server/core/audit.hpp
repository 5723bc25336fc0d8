// The audit trail: the router records every successful write (POST, PUT, PATCH, DELETE answered
// 2xx) by a signed-in caller, once, in `audit_log`: method, path, target (the path's ids),
// actor, role, tenant, address, time, and the operator behind an impersonation. Handlers never
// write it themselves. Append-only: nothing updates or deletes a row except the retention job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

struct AuditEntry {
    std::string method;
    std::string path;
    std::string target;
    std::optional<std::int64_t> tenant_id;
    std::int64_t user_id = 0;
    std::string username;
    std::string role;
    std::optional<std::int64_t> impersonator_id;
    std::string address;
    int status = 200;
    std::string detail; // what the path does not say (a sign-in's outcome)
};

void record_audit(db::Database& db, const AuditEntry& entry);

// A sign-in attempt, successful or refused, as a line of the trail (path /api/login): the
// account name as typed, the account's company and role when it exists, the address and the
// outcome. Never the password. A failure to write it is logged, not raised: it must not
// change what the caller is told.
struct SignInAttempt {
    std::string username;
    std::optional<std::int64_t> user_id;
    std::optional<std::int64_t> tenant_id;
    std::string role;
    std::string address;
};
void record_sign_in(db::Database& db, const SignInAttempt& attempt, int status,
                    const std::string& outcome);

// Paths whose writes are not worth an audit row (sign-in, sign-out, visitor chat): the router
// skips them. Sign-in attempts are recorded by the sign-in route itself (record_sign_in), whatever
// their outcome.
bool is_audit_exempt(const std::string& method, const std::string& path);

} // namespace yanchu
