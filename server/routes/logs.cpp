// The log page's records (administrators for their company, the operator for
// all): GET /admin/logs (conversation messages), /audit/logs and /audit/export
// (back-office writes), /audit/transfer-logs and /audit/transfer-export
// (hand-overs). Read-only by design: no route changes or removes an entry. Also
// the daily retention job.
#include "logs/logs.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/jobs.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "logs/filters.hpp"

namespace yanchu {

namespace {

// The operator gets nullopt, meaning every company. Every other caller is narrowed to their own
// tenant. Each handler below passes this scope on.
std::optional<std::int64_t> scope(const Request& req) {
    const Caller& caller = req.user();
    if (caller.is_operator()) return std::nullopt;
    return caller.tenant();
}

// An absent parameter reads as an empty string, the same as one sent empty.
std::string q(const Request& req, const char* name) {
    return req.query_or(name, "");
}

// Shared by the page and the export handlers, so both apply the same filter fields.
logs::AuditFilter audit_filter(const Request& req) {
    return {.username = q(req, "username"),
            .module = q(req, "module"),
            .action = q(req, "action"),
            .start = q(req, "start"),
            .end = q(req, "end")};
}

// Shared by transfers and transfer_export in the same way.
logs::TransferFilter transfer_filter(const Request& req) {
    return {.session_id = q(req, "session_id"),
            .trigger_type = q(req, "trigger_type"),
            .start = q(req, "start"),
            .end = q(req, "end")};
}

Response messages(Request& req) {
    logs::MessageFilter filter{.session_id = q(req, "session_id"),
                               .sender = q(req, "sender"),
                               .start = q(req, "start"),
                               .end = q(req, "end")};
    // Only the paged handlers take a page number, read from the page query parameter.
    return logs::message_page(req.app.db, scope(req), filter, logs::page_number(req.query("page")));
}

Response audit(Request& req) {
    return logs::audit_page(req.app.db, scope(req), audit_filter(req),
                            logs::page_number(req.query("page")));
}

// An export takes the filter but no page.
Response audit_export(Request& req) {
    return logs::audit_export(req.app.db, scope(req), audit_filter(req));
}

Response transfers(Request& req) {
    return logs::transfer_page(req.app.db, scope(req), transfer_filter(req),
                               logs::page_number(req.query("page")));
}

Response transfer_export(Request& req) {
    return logs::transfer_export(req.app.db, scope(req), transfer_filter(req));
}

// kAdmins admits both roles. The scope function then decides which companies' rows each caller
// sees.
void add_routes(Router& router) {
    router.add("GET", "/admin/logs", kAdmins, messages);
    router.add("GET", "/audit/logs", kAdmins, audit);
    router.add("GET", "/audit/export", kAdmins, audit_export);
    router.add("GET", "/audit/transfer-logs", kAdmins, transfers);
    router.add("GET", "/audit/transfer-export", kAdmins, transfer_export);
}

const RegisterArea logs_routes{{.name = "logs-routes", .order = 40, .routes = add_routes}};

// The daily job passes the current Unix time, so the retention cutoff is computed relative to the
// moment the job runs.
const RegisterDailyJob retention{"logs.retention", 3, 30,
                                 [](App& app) { logs::apply_retention(app.db, now_unix()); }};

} // namespace

} // namespace yanchu
