// Tables of the open platform's applications.
#include "db/areas.hpp"

namespace yanchu {

namespace {

// Deleting a tenant removes its applications; the UNIQUE app_id lets admission match at most one
// row.
constexpr const char* kSchemaV1 = R"sql(
-- An application of a company that calls the open interfaces.
--   app_id       public id, sent as X-App-Id
--   secret_hash  BLAKE2b-256 of the secret (X-App-Secret); the secret itself is never stored
--   day / day_count  the local day (YYYY-MM-DD) the count belongs to, and calls admitted then
CREATE TABLE open_apps (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    app_id TEXT NOT NULL UNIQUE,
    secret_hash BLOB NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    qps_limit INTEGER NOT NULL,
    day_limit INTEGER NOT NULL,
    day_count INTEGER NOT NULL DEFAULT 0,
    day TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX open_apps_tenant ON open_apps(tenant_id);
)sql";

// Registers this area's schema list with order 30; it supplies no seed data and no routes.
const RegisterArea open_platform_area{{
    .name = "openplatform",
    .order = 30,
    .schema = {kSchemaV1},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
