// Tables of the channels area: the company's platform accounts, which conversation belongs to
// which platform user, the message ids already taken (platforms resend a message they think was
// lost), and the one-time tickets of scan-to-authorise binding.
#include "core/usage.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Version 1 of the area's schema. The (channel_id, user_ref) index serves looking up a user's
// conversations on one channel. The (channel_id, msg_id) primary key makes a second insert of the
// same message id for the same channel a constraint conflict, while the same id on another channel
// is a separate row.
constexpr const char* kSchemaV1 = R"sql(
-- One platform account of a company.
--   channel_type  web, wechat_mp, miniapp, wecom, douyin
--   app_id        the platform's application id (CorpID for WeCom); '' for web
--   app_secret    sealed (core/sealed_secrets.hpp); never returned by any route
--   aes_key       sealed EncodingAESKey (WeCom); never returned
--   token         random verification token the administrator copies into the platform
--   status        1 enabled, 0 disabled (a disabled channel accepts no message)
--   bind_type     '' (entered by hand) or component (scan-to-authorise binding)
CREATE TABLE channels (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    channel_type TEXT NOT NULL
        CHECK (channel_type IN ('web', 'wechat_mp', 'miniapp', 'wecom', 'douyin')),
    app_id TEXT NOT NULL DEFAULT '',
    app_secret TEXT NOT NULL DEFAULT '',
    aes_key TEXT NOT NULL DEFAULT '',
    token TEXT NOT NULL,
    status INTEGER NOT NULL DEFAULT 1,
    bind_type TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX channels_tenant ON channels(tenant_id, id);

-- The conversation of a platform user on a channel. A user's messages continue the newest of
-- their conversations on that channel while it is open; after an agent closed it the next
-- message starts a new one (the same rule as the web chat).
CREATE TABLE channel_conversations (
    conversation_id INTEGER PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,
    channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    user_ref TEXT NOT NULL
);
CREATE INDEX channel_conversations_user ON channel_conversations(channel_id, user_ref);

-- Platform message ids already received (WeChat resends a message up to three times).
CREATE TABLE channel_inbound_ids (
    channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    msg_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (channel_id, msg_id)
);

-- Scan-to-authorise binding: a one-time ticket names the company, what is bound (auth_type 1
-- mini program, 3 official account, 2 both as the platform counts them) and the console page
-- to return to. Valid for ten minutes.
CREATE TABLE channel_bind_tickets (
    ticket TEXT PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    auth_type INTEGER NOT NULL,
    redirect TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
)sql";

// What a platform user's latest message left for addressing replies to them (JSON; e.g. the
// WeCom application's AgentID, the Douyin conversation and message ids).
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE channel_conversations ADD COLUMN reply_context TEXT NOT NULL DEFAULT '';
)sql";

// Counts every channel of the company, enabled or disabled alike. COUNT(*) always yields exactly
// one row, so the single step() needs no check.
std::int64_t channel_count(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT COUNT(*) FROM channels WHERE tenant_id = ?", tenant_id);
    st.step();
    return st.int64(0);
}

// Registered at namespace scope, so the counter is in place once static objects are built; it
// counts under the same name as the area.
const RegisterUsageCounter channels_counter{"channels", channel_count};

// The schema list is in version order: V2's ALTER TABLE needs the channel_conversations table
// created by V1. A further change belongs at the end as a new version rather than inside
// kSchemaV1. The area has no seed data and no routes of its own.
const RegisterArea channels_area{{
    .name = "channels",
    .order = 30,
    .schema = {kSchemaV1, kSchemaV2},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
