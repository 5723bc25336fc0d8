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
};

void record_audit(db::Database& db, const AuditEntry& entry);

// Paths whose writes are not worth an audit row (sign-in, sign-out, visitor chat): the router
// skips them. Sign-in and sign-out are recorded by the accounts area as their own events.
bool is_audit_exempt(const std::string& method, const std::string& path);

} // namespace yanchu
