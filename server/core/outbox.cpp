/*
 * Defines the provider_outbox table that demo providers write to, and the one function that writes
 * to it. The schema is handed to a RegisterArea at order 1 with no seed data and no routes.
 * put_in_outbox stores an OutboxItem's fields, its body as JSON text and the local time as
 * created_at, then answers the new row's id.
 */
#include "core/outbox.hpp"

#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Deleting a tenant cascades to its outbox rows, and the index on (tenant_id, provider, id) serves
// listing one company's rows for one provider in id order.
const RegisterArea outbox_area{{
    .name = "provider-outbox",
    .order = 1,
    .schema = {R"sql(
-- What the demo providers "sent" (see core/outbox.hpp); they deliver nothing.
--   provider   sms, payments, messaging, telephony, wecom, ...
--   tenant_id  the company it was sent for; NULL for platform-level sends
--   channel    e.g. wechat_mp, wecom; '' when not applicable
--   recipient  phone, openid, user_ref, member id
--   kind       what was sent: text, template, order, report, ...
--   body       JSON of the message as the real provider would have received it
CREATE TABLE provider_outbox (
    id INTEGER PRIMARY KEY,
    provider TEXT NOT NULL,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    channel TEXT NOT NULL DEFAULT '',
    recipient TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE INDEX provider_outbox_tenant ON provider_outbox(tenant_id, provider, id);
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

std::int64_t put_in_outbox(db::Database& db, const OutboxItem& item) {
    // body.dump() gives compact JSON text, so the column always holds serialised JSON and never
    // the json object itself.
    db.execute("INSERT INTO provider_outbox(provider, tenant_id, channel, recipient, kind, body,"
               " created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
               item.provider, item.tenant_id, item.channel, item.recipient, item.kind,
               item.body.dump(), iso_local_now());
    // The id is read on the same handle directly after the insert, so it is this row's id as long
    // as nothing else writes in between.
    return db.last_insert_id();
}

} // namespace yanchu
