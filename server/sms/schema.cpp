// Tables of the SMS verification codes and of the demo provider's outbox.
#include "db/areas.hpp"
#include "db/sql_time.hpp"

#include <string>

namespace yanchu {

namespace {

// Spliced into the created_at DEFAULT of sms_outbox, so a new row gets the local-time expression
// that db::kLocalNowDefault holds.
constexpr const char* kNow = db::kLocalNowDefault;

// Built with std::string because it is put together around kNow, so it cannot be constexpr. The
// area keeps its c_str(), which is valid as long as this namespace-scope string lives.
const std::string kSchemaV1 = std::string(R"sql(
-- Every SMS the service sent. The demo provider delivers nothing: this table is its phone.
--   tenant_id  the company on whose behalf it was sent; NULL for platform messages
--              (self-service registration)
--   mobile     destination number; text the full message; provider the provider's name
--   purpose    verify_code, notify, ...
--   status     sent or failed
CREATE TABLE sms_outbox (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    mobile TEXT NOT NULL,
    purpose TEXT NOT NULL,
    text TEXT NOT NULL,
    provider TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'sent',
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(
);
CREATE INDEX sms_outbox_tenant ON sms_outbox(tenant_id, id);

-- Verification codes. Only a salted hash of the code is kept.
--   scope      what the code is for: a conversation's session_id, or 'register'
--   tenant_id  the conversation's company; NULL for 'register'
--   sent_at / expires_at  Unix seconds
--   attempts   wrong tries so far; the code dies after the limit
--   consumed   1 once used or invalidated (a newer code, too many wrong tries)
CREATE TABLE sms_codes (
    id INTEGER PRIMARY KEY,
    mobile TEXT NOT NULL,
    scope TEXT NOT NULL,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    salt BLOB NOT NULL,
    code_hash BLOB NOT NULL,
    sent_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    consumed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX sms_codes_mobile ON sms_codes(mobile, sent_at);
)sql";

// Runs as the second schema step, after V1. The primary key (tenant_id, code) is the ON CONFLICT
// target of the upsert in sync_sms_templates. The new template_code column is written by every
// OutboxProvider::send insert.
constexpr const char* kTemplatesV2 = R"sql(
-- The templates the provider approved for a company, as last synchronised from it.
--   variables  JSON list of {key, name}
CREATE TABLE sms_templates (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    content TEXT NOT NULL,
    variables TEXT NOT NULL,
    synced_at TEXT NOT NULL,
    PRIMARY KEY (tenant_id, code)
);
-- The template a message was sent with ('' for free text such as verification codes).
ALTER TABLE sms_outbox ADD COLUMN template_code TEXT NOT NULL DEFAULT '';
)sql";

// The schema steps go in list order. kTemplatesV2 alters sms_outbox, which kSchemaV1 creates, so
// it must come after it.
const RegisterArea sms_area{{
    .name = "sms",
    .order = 15,
    .schema = {kSchemaV1.c_str(), kTemplatesV2},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
