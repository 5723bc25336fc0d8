// Knowledge-optimisation suggestions of the administrator's own company: the list, the
// analysis run on demand, and apply / ignore. The record and the list shape are described in
// analytics/suggestions.hpp.
#include "analytics/suggestions.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

// One row per suggestion of a tenant.
//   question          the customer question as asked most recently
//   frequency         how often it was asked (unanswered) in the analysed period
//   period_start      first day (YYYY-MM-DD) of the analysed period
//   candidate_answer  an agent's or the AI model's answer to it; NULL when none is known
//   suggestion        the advice shown to the administrator
//   status            pending -> applied (written into the knowledge base) or ignored
//   knowledge_id      the knowledge entry that applying wrote
//   handled_at        when it was applied or ignored
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE knowledge_suggestions (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    question TEXT NOT NULL,
    frequency INTEGER NOT NULL DEFAULT 1,
    period_start TEXT NOT NULL,
    candidate_answer TEXT,
    suggestion TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'applied', 'ignored')),
    knowledge_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime')),
    handled_at TEXT
);
CREATE INDEX knowledge_suggestions_tenant_status ON knowledge_suggestions(tenant_id, status);
)sql";

// When each tenant's unanswered questions were last analysed (daily or on demand).
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE suggestion_analysis_runs (
    tenant_id INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    last_run_at TEXT NOT NULL
);
)sql";

Response list(Request& req) {
    std::int64_t tenant = req.user().tenant();
    // An empty status (the client sends empty values as they are) means every state.
    std::optional<std::string> status = req.query("status");
    if (status && status->empty()) status.reset();
    if (status && !analytics::valid_suggestion_status(*status))
        throw_invalid("状态只能是 pending、applied 或 ignored");
    db::Transaction tx(req.app.db);
    analytics::analyse_if_due(req.app.db, tenant, now_unix());
    tx.commit();
    return analytics::list_suggestions(req.app.db, tenant, status);
}

Response generate(Request& req) {
    std::int64_t tenant = req.user().tenant();
    db::Transaction tx(req.app.db);
    int created = analytics::generate_suggestions(req.app.db, tenant, now_unix());
    tx.commit();
    return nlohmann::json{{"created", created}};
}

Response apply(Request& req) {
    std::int64_t tenant = req.user().tenant();
    return analytics::apply_suggestion(req.app.db, tenant, req.param_id("id"));
}

Response ignore(Request& req) {
    std::int64_t tenant = req.user().tenant();
    analytics::ignore_suggestion(req.app.db, tenant, req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

void add_routes(Router& router) {
    router.add("GET", "/analytics/suggestions", kTenantAdmin, list);
    router.add("POST", "/analytics/suggestions/generate", kTenantAdmin, generate);
    router.add("POST", "/analytics/suggestions/{id}/apply", kTenantAdmin, apply);
    router.add("POST", "/analytics/suggestions/{id}/ignore", kTenantAdmin, ignore);
}

const RegisterArea suggestions_area{{
    .name = "suggestions",
    .order = 70,
    .schema = {kSchemaV1, kSchemaV2},
    .seed = nullptr,
    .routes = add_routes,
}};

} // namespace

} // namespace yanchu
