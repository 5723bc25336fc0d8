// Tables of the transfer-to-human rules and of the hand-overs they (and everything else that
// hands a conversation to a person) caused. The routes are in routes/transfer_rules.cpp.
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/sql_time.hpp"

namespace yanchu {

void add_transfer_rule_routes(Router& router);

namespace {

constexpr const char* kNow = db::kLocalNowDefault;

// transfer_rules: one rule of a company (see transfer/rules.hpp).
//   keywords   JSON list of text
//   builtin    1 for the rules every company gets; they cannot be deleted
// transfer_logs: one hand-over (see transfer/transfer_log.hpp).
//   session_id the conversation's public id (conversations.session_id)
//   rule_id    the rule that triggered it, NULL for other causes
const std::string kSchemaV1 = std::string(R"sql(
CREATE TABLE transfer_rules (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    builtin INTEGER NOT NULL DEFAULT 0,
    rule_type TEXT NOT NULL
        CHECK (rule_type IN ('explicit_request', 'negative_emotion', 'emergency_safety')),
    keywords TEXT NOT NULL DEFAULT '[]',
    threshold REAL NOT NULL DEFAULT 0.5 CHECK (threshold >= 0 AND threshold <= 1),
    priority INTEGER NOT NULL DEFAULT 100,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(
);
CREATE INDEX transfer_rules_tenant ON transfer_rules(tenant_id, priority, id);

CREATE TABLE transfer_logs (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    conversation_id INTEGER REFERENCES conversations(id) ON DELETE SET NULL,
    session_id TEXT NOT NULL,
    trigger_type TEXT NOT NULL,
    trigger_detail TEXT NOT NULL DEFAULT '',
    rule_id INTEGER REFERENCES transfer_rules(id) ON DELETE SET NULL,
    context_snapshot TEXT NOT NULL DEFAULT '{}',
    context_summary TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE INDEX transfer_logs_tenant ON transfer_logs(tenant_id, created_at);
)sql";

// A company's hand-overs newest first, a page or an export batch at a time, without sorting them
// all for every page.
constexpr const char* kSchemaV2 =
    "CREATE INDEX transfer_logs_tenant_id ON transfer_logs(tenant_id, id);";

const RegisterArea transfer_rules_area{{
    .name = "transfer_rules",
    .order = 30,
    .schema = {kSchemaV1.c_str(), kSchemaV2},
    .seed = nullptr,
    .routes = add_transfer_rule_routes,
}};

} // namespace

} // namespace yanchu
