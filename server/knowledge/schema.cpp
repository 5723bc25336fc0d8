// Tables of the knowledge base the bot answers from, and of the questions it could not answer.
#include "db/areas.hpp"
#include "db/sql_time.hpp"
#include "knowledge/demo_knowledge.hpp"

#include <string>

namespace yanchu {

namespace {

// The same default expression is spliced into each timestamp column below, so created_at and
// updated_at are filled by the database whenever an insert leaves them out.
constexpr const char* kNow = db::kLocalNowDefault;

// The schema is one string assembled at static initialisation. It is defined before knowledge_area
// in this file, so it already exists when its c_str() is taken there. The two indexes lead with
// tenant_id, matching lookups that always name the tenant. The second index then narrows misses by
// status and creation time.
const std::string kSchemaV1 = std::string(R"sql(
-- One question-and-answer entry of a tenant's knowledge base.
--   question   one or more phrasings of the same question, one per line
--   answer     the standard answer the bot sends
--   category   free category name ('默认' by default)
--   attachment address of an attached file, or ''
--   bot_id     the bot that owns the entry; NULL = the tenant's global knowledge
--   hit_count  how often the entry answered a customer
--   active     0 = switched off, not used by the bot
CREATE TABLE knowledge (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT '默认',
    attachment TEXT NOT NULL DEFAULT '',
    bot_id INTEGER,
    hit_count INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(,
    updated_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE INDEX knowledge_tenant ON knowledge(tenant_id, active);

-- A customer question the bot found no knowledge for (it sent the fallback answer instead).
--   conversation_id the conversation it was asked in (conversations.id), NULL if unknown
--   agent_answer    how a human agent later answered it, ''
--   llm_answer      a reference answer written by an AI model, ''
--   status          pending while untreated; anything else = treated
--   learned         for a treated record: 1 when it became a knowledge entry
CREATE TABLE knowledge_misses (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    conversation_id INTEGER,
    question TEXT NOT NULL,
    agent_answer TEXT NOT NULL DEFAULT '',
    llm_answer TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    learned INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE INDEX knowledge_misses_tenant ON knowledge_misses(tenant_id, status, created_at);
)sql";

// Registers the knowledge tables as an area at static initialisation, holding a pointer into
// kSchemaV1, which lives as long as the program. With routes left null, main's loop over
// registered areas adds no routes for this area.
const RegisterArea knowledge_area{{
    .name = "knowledge",
    .order = 15,
    .schema = {kSchemaV1.c_str()},
    .seed = seed_demo_knowledge,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
