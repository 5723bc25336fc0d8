/*
 * Records the audit trail in the audit_log table and decides which requests are left out of it.
 * The registered area creates the table and its tenant index, then adds the detail column.
 * record_audit writes one row per call, stamped with the service's local time. record_sign_in
 * builds such a row for a sign-in attempt and only logs a database failure. is_audit_exempt is the
 * check that decides, per method and path, whether a request gets a row at all.
 */
#include "core/audit.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <glib.h>

namespace yanchu {

namespace {

// The two schema steps are applied in order: the table and its index first, then the ALTER that
// adds detail. The INSERT in record_audit names detail, so it needs both steps.
const RegisterArea audit_area{{
    .name = "audit",
    .order = 1,
    .schema = {R"sql(
-- Every successful write by a signed-in caller, recorded by the router (see core/audit.hpp).
-- Append-only. No foreign keys: the trail outlives the accounts and companies it names.
--   target           the path's ids (id=7, session_id=...)
--   impersonator_id  the platform operator acting through an impersonation session
--   address          the caller's IP address as the service saw it
CREATE TABLE audit_log (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER,
    user_id INTEGER NOT NULL,
    username TEXT NOT NULL,
    role TEXT NOT NULL,
    impersonator_id INTEGER,
    method TEXT NOT NULL,
    path TEXT NOT NULL,
    target TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    status INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX audit_log_tenant ON audit_log(tenant_id, id);
)sql",
               R"sql(
-- What the path does not say: a sign-in's outcome ("登录成功", "登录失败：...").
ALTER TABLE audit_log ADD COLUMN detail TEXT NOT NULL DEFAULT '';
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

// Writes that are not changes to the company's records: signing in and out (the accounts area
// keeps those as its own events), the visitor chat and public endpoints, and the test hooks.
constexpr std::string_view kExemptPaths[] = {"/api/login", "/api/logout", "/api/auth/login",
                                             "/api/auth/logout"};
// A name typed at sign-in can be anything; the trail keeps enough to recognise it.
constexpr std::size_t kMaxLoggedNameChars = 64;
// Cap, in characters, on the outcome text kept in the detail column.
constexpr std::size_t kMaxDetailChars = 200;

constexpr std::string_view kExemptPrefixes[] = {"/api/chat/", "/api/sms/", "/api/voice/",
                                                "/api/test/"};

} // namespace

// Values bind positionally in the column order of the INSERT. created_at comes from iso_local_now,
// so a pinned test clock also fixes the stored time.
void record_audit(db::Database& db, const AuditEntry& e) {
    db.execute("INSERT INTO audit_log(tenant_id, user_id, username, role, impersonator_id,"
               " method, path, target, address, status, detail, created_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               e.tenant_id, e.user_id, e.username, e.role, e.impersonator_id, e.method, e.path,
               e.target, e.address, e.status, e.detail, iso_local_now());
}

void record_sign_in(db::Database& db, const SignInAttempt& attempt, int status,
                    const std::string& outcome) {
    AuditEntry e;
    e.method = "POST";
    e.path = "/api/login";
    e.tenant_id = attempt.tenant_id;
    // An attempt for a name with no account has no user id. It is stored as 0 because user_id is
    // NOT NULL.
    e.user_id = attempt.user_id.value_or(0);
    // The name is made valid UTF-8 first, so the character cut then works on the repaired text.
    e.username = cut_chars(valid_utf8(attempt.username), kMaxLoggedNameChars);
    e.role = attempt.role;
    e.address = attempt.address;
    e.status = status;
    e.detail = cut_chars(outcome, kMaxDetailChars);
    // Only db::Error is caught and logged. Any other exception still reaches the sign-in route.
    try {
        record_audit(db, e);
    } catch (const db::Error& error) {
        g_warning("sign-in audit record failed: %s", error.what());
    }
}

bool is_audit_exempt(const std::string& method, const std::string& path) {
    // Anything but the four write verbs is exempt. For example ("GET", "/api/users") gives true,
    // ("POST", "/api/chat/send") gives true through the prefix list, and ("DELETE",
    // "/api/users/7") gives false.
    if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") return true;
    // Exact match only: "/api/login/" is not exempted by this loop.
    for (std::string_view exempt : kExemptPaths)
        if (path == exempt) return true;
    for (std::string_view prefix : kExemptPrefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

} // namespace yanchu
