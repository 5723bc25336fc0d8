// Tables of the webhooks and their delivery log.
#include "db/areas.hpp"

namespace yanchu {

namespace {

// Defines two tables. webhooks rows belong to a tenant and are removed with it through the
// cascade. webhook_deliveries has no foreign key on webhook_id and copies the name and url, so log
// rows outlive a deleted webhook. The (tenant_id, id) index matches the newest-first log read and
// the id-bounded trim in webhooks.cpp.
constexpr const char* kSchemaV1 = R"sql(
-- A company's callback address.
--   secret  the signing secret, sealed (core/sealed_secrets.hpp); '' = notices are not signed
--   events  JSON list of event codes; [] = every event
CREATE TABLE webhooks (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    secret TEXT NOT NULL DEFAULT '',
    events TEXT NOT NULL DEFAULT '[]',
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE INDEX webhooks_tenant ON webhooks(tenant_id);

-- One delivery attempt (or test push); the newest 100 per company are kept.
--   status_code  the HTTP status answered, 0 when none came; error why not
--   response     the start of the answer's body
CREATE TABLE webhook_deliveries (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    webhook_id INTEGER NOT NULL,
    webhook_name TEXT NOT NULL,
    url TEXT NOT NULL,
    event TEXT NOT NULL,
    event_id TEXT NOT NULL,
    status_code INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    error TEXT NOT NULL,
    response TEXT NOT NULL,
    attempt INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX webhook_deliveries_tenant ON webhook_deliveries(tenant_id, id);
)sql";

// Registers the webhooks area at order 30 with this single schema step and no seed data or routes.
const RegisterArea webhooks_area{{
    .name = "webhooks",
    .order = 30,
    .schema = {kSchemaV1},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
