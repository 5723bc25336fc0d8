// Tables of the system settings record, the sensitive-word lists and the log of messages that
// hit a sensitive word.
#include "core/accounts.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Settings are loose key and text pairs, so adding a field in settings.cpp needs no new column.
// Checking values and turning them into types is left to settings.cpp, not to the table.
constexpr const char* kSettingsV1 = R"sql(
-- A tenant's system settings record (GET/PUT /admin/settings), one row per field:
-- key is the record's field name (welcome_zh, welcome_en, quick_questions_zh,
-- quick_questions_en, fallback_zh, fallback_en, ai_enabled, widget_*, log_retention_days),
-- value its text ("true"/"false" for switches, decimal text for numbers, quick questions one
-- per line). A missing row means the service's built-in default.
CREATE TABLE tenant_settings (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (tenant_id, key)
);
)sql";

// sensitive_hits.conversation_id has no foreign key, so hits stay after their conversation is
// gone. The hits list still returns them through its LEFT JOIN, with an empty session id.
constexpr const char* kSensitiveV2 = R"sql(
-- A company's own sensitive words (the built-in general list is in the code).
--   action  block: a visitor message containing it is refused; flag: delivered and logged
CREATE TABLE sensitive_words (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    word TEXT NOT NULL,
    action TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (tenant_id, word)
);

-- Every visitor message that hit a sensitive word.
--   message_id  the stored message (flag); NULL when the message was refused (block)
--   words       the words found, as a JSON list; text the message, cut
CREATE TABLE sensitive_hits (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    conversation_id INTEGER NOT NULL,
    message_id INTEGER,
    action TEXT NOT NULL,
    words TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX sensitive_hits_tenant ON sensitive_hits(tenant_id, id);
)sql";

constexpr const char* kHitsByMessageV3 = R"sql(
-- The conversation log marks flagged messages by looking their hit up.
CREATE INDEX sensitive_hits_message ON sensitive_hits(message_id);
)sql";

// The demo company's chat texts; its quick questions are the first lines of demo knowledge
// entries (knowledge/demo_knowledge.cpp), so each gets a real answer.
struct DemoSetting {
    const char* key;
    const char* value;
};

// These keys must match field keys in settings.cpp, because stored rows with other keys are
// ignored when settings are read. Each language gets four quick questions, one per line.
constexpr DemoSetting kSettings[] = {
    {"ai_enabled", "true"},
    {"welcome_zh", "您好，欢迎咨询砚川演示公司！我是智能客服小砚，请问有什么可以帮您？"},
    {"welcome_en", "Hello! Welcome to Yanchuan Demo. I'm your AI assistant. How can I help you?"},
    {"quick_questions_zh",
     "营业时间是什么时候？\n如何申请退款？\n产品怎么收费？\n公司地址在哪里？"},
    {"quick_questions_en",
     "Business hours?\nHow do I get a refund?\nHow much does it cost?\nWhere is your address?"},
    {"fallback_zh", "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。"},
    {"fallback_en",
     "Sorry, I cannot answer this accurately at the moment. Please contact a human agent."},
};

// Does nothing when there is no default tenant. ON CONFLICT DO NOTHING keeps any value the company
// has already saved, so running the seed again only fills keys that are missing and never
// overwrites an edit.
void seed_demo_chat_settings(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    for (const DemoSetting& s : kSettings)
        db.execute("INSERT INTO tenant_settings(tenant_id, key, value) VALUES(?, ?, ?) ON CONFLICT DO NOTHING",
                   *tenant, s.key, s.value);
}

// The scripts are listed in this order: the settings table, then the word tables, then the index
// on sensitive_hits, which needs that table to exist.
const RegisterArea settings_area{{
    .name = "settings",
    .order = 15,
    .schema = {kSettingsV1, kSensitiveV2, kHitsByMessageV3},
    .seed = seed_demo_chat_settings,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
