// Tables of intent recognition. The routes are in routes/intents.cpp.
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/sql_time.hpp"

namespace yanchu {

void add_intent_routes(Router& router);

namespace {

constexpr const char* kNow = db::kLocalNowDefault;

// intent_categories: a company's intents; flows route on `name`.
//   keywords   JSON list of text, the keyword fallback's dictionary (from a template)
//   industry   the template that added it, '' when added by hand
// intent_samples: labelled sentences.
//   source     manual, template or knowledge (added from a knowledge entry, see training)
// intent_models: the trained model of a company (see intents/model_store.hpp).
//   model      the classifier as JSON text; report: its training report as JSON text
//   active     1 for the model that answers
const std::string kSchemaV1 = std::string(R"sql(
CREATE TABLE intent_categories (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    keywords TEXT NOT NULL DEFAULT '[]',
    industry TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(,
    UNIQUE (tenant_id, name)
);

CREATE TABLE intent_samples (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    intent_id INTEGER NOT NULL REFERENCES intent_categories(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual' CHECK (source IN ('manual', 'template', 'knowledge')),
    knowledge_id INTEGER,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(,
    UNIQUE (intent_id, text)
);
CREATE INDEX intent_samples_tenant ON intent_samples(tenant_id, intent_id);

CREATE TABLE intent_models (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    backend TEXT NOT NULL,
    model TEXT NOT NULL,
    report TEXT NOT NULL DEFAULT '{}',
    active INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX intent_models_tenant ON intent_models(tenant_id, active);
)sql";

const RegisterArea intents_area{{
    .name = "intents",
    .order = 30,
    .schema = {kSchemaV1.c_str()},
    .seed = nullptr,
    .routes = add_intent_routes,
}};

} // namespace

} // namespace yanchu
