// Tables of the conversation engine: conversations, their messages and ratings, and the web
// channel keys that tell which tenant a visitor of the chat page belongs to.
//
// Times are ISO-8601 local date-times ("2026-05-01T08:30:00"), like every other table of the
// service, so julianday()/strftime() work on them directly.
#include "conversations/demo_seed.hpp"
#include "db/areas.hpp"
#include "db/sql_time.hpp"

#include <string>

namespace yanchu {

namespace {

constexpr const char* kNow = db::kLocalNowDefault;

const std::string kSchemaV1 = std::string(R"sql(
-- Which tenant a visitor of the web chat page belongs to: the page address carries
-- ?channel=<channel_key>. Stands in for the web channel records until channels get their own
-- area; an unknown or missing key means the service's default tenant.
CREATE TABLE web_channel_keys (
    channel_key TEXT PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(
);

-- One customer conversation.
--   session_id      opaque random id used on the wire (paths, socket frames); never reused
--   tenant_id       the company the conversation belongs to
--   client_id       the visitor's browser id (ycy_client_id); a conversation is continued
--                   only for the same client_id
--   customer_name   display name ("访客 1234" for web visitors)
--   customer_phone  mobile number bound by SMS code, or given when the chat started
--   source          channel: web, wechat, miniapp, douyin, wecom
--   source_url      the chat page address the visitor opened (web), else empty
--   status          ai (bot answering) -> waiting (queued for a human) -> active (an agent
--                   holds it) -> closed (the agent ended it). A closed conversation that asks
--                   for a human again goes back to waiting.
--   agent_id        the agent (users.id) who accepted it; NULL while none did
--   transferred     1 once the conversation was ever handed to a human
--   transfer_trigger why it was handed over: explicit_request (visitor asked), manual
--                   (AI answering switched off in the settings), negative_emotion,
--                   emergency_safety; NULL when never transferred
--   transferred_at  when it entered the queue (the latest time, if queued again)
--   accepted_at     when an agent accepted it (wait time = accepted_at - transferred_at)
--   created_at      start of the conversation
--   closed_at       when the agent closed it; NULL while open
--   last_message_at time of the newest message (for ordering lists)
--   summary         the agent's closing summary ("售前咨询：..." )
--   lang            zh or en, the visitor page's language
CREATE TABLE conversations (
    id INTEGER PRIMARY KEY,
    session_id TEXT NOT NULL UNIQUE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    client_id TEXT NOT NULL DEFAULT '',
    customer_name TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'web',
    source_url TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'ai' CHECK (status IN ('ai', 'waiting', 'active', 'closed')),
    agent_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    transferred INTEGER NOT NULL DEFAULT 0,
    transfer_trigger TEXT,
    transferred_at TEXT,
    accepted_at TEXT,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(,
    closed_at TEXT,
    last_message_at TEXT,
    summary TEXT NOT NULL DEFAULT '',
    lang TEXT NOT NULL DEFAULT 'zh'
);
CREATE INDEX conversations_tenant_status ON conversations(tenant_id, status);
CREATE INDEX conversations_tenant_created ON conversations(tenant_id, created_at);
CREATE INDEX conversations_agent ON conversations(agent_id, status);

-- One message of a conversation.
--   sender       customer, ai (the bot), agent or system (status lines such as a transfer)
--   agent_id     the agent who wrote it (sender agent only)
--   content      text; for media the caption
--   media_type   '' for text, else image, video, audio, file or link
--   media_url    address of the media or link; file_name, file_size (bytes) of a file
--   knowledge_id for ai messages: the knowledge entry that answered; NULL for the fallback
--                answer and for every other sender
--   is_read      customer messages: 0 until an agent fetched the history (unread count);
--                every other sender is stored as read
--   created_at   when the service received it
CREATE TABLE messages (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    sender TEXT NOT NULL CHECK (sender IN ('customer', 'ai', 'agent', 'system')),
    agent_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    content TEXT NOT NULL DEFAULT '',
    media_type TEXT NOT NULL DEFAULT '',
    media_url TEXT NOT NULL DEFAULT '',
    file_name TEXT NOT NULL DEFAULT '',
    file_size INTEGER NOT NULL DEFAULT 0,
    knowledge_id INTEGER,
    is_read INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE INDEX messages_conversation ON messages(conversation_id, id);
CREATE INDEX messages_tenant_created ON messages(tenant_id, created_at);

-- The visitor's rating of a closed conversation; at most one per conversation (a later rating
-- of the same conversation replaces it). stars 1..5, note up to 120 characters.
CREATE TABLE ratings (
    conversation_id INTEGER PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    agent_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    stars INTEGER NOT NULL CHECK (stars BETWEEN 1 AND 5),
    note TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE INDEX ratings_tenant_created ON ratings(tenant_id, created_at);
)sql";

// Live sequence numbers, retried sends and the indexes the agent's lists read in order.
//   conversations.seq   the tenant's sequence number of the conversation's latest change; the
//                       workbench's poll asks for the conversations changed after its cursor
//   messages.client_msg_id  the id the sending page gave the message; a retry with the same id
//                       stores nothing new ('' for messages from the bot and the service)
//   conversation_sequences  the last sequence number given out per tenant
//   visitor_events      every frame sent to a conversation's visitor, under its sequence number,
//                       so a chat page that lost its socket replays what it missed
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE conversations ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN client_msg_id TEXT NOT NULL DEFAULT '';
CREATE UNIQUE INDEX messages_client_msg ON messages(conversation_id, client_msg_id)
    WHERE client_msg_id <> '';
CREATE INDEX messages_unread ON messages(conversation_id) WHERE is_read = 0;
DROP INDEX conversations_tenant_status;
DROP INDEX conversations_agent;
CREATE INDEX conversations_tenant_status ON conversations(tenant_id, status, closed_at);
CREATE INDEX conversations_agent ON conversations(agent_id, status, closed_at);
CREATE INDEX conversations_tenant_seq ON conversations(tenant_id, seq);
CREATE TABLE conversation_sequences (
    tenant_id INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL
);
CREATE TABLE visitor_events (
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    frame TEXT NOT NULL,
    PRIMARY KEY (conversation_id, seq)
);
)sql";

const RegisterArea conversations_area{{
    .name = "conversations",
    .order = 20,
    .schema = {kSchemaV1.c_str(), kSchemaV2},
    .seed = seed_demo_conversations,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
