/*
 * Stores knowledge templates with their entries in order. Built-in templates are written by a
 * schema step and carry a template_key. A company's own templates are copied from its answered
 * knowledge and belong to its tenant_id. The list functions build the built-in, market and own
 * views, counting entries and categories with one query per listed template. Only the owner can
 * toggle publishing or delete a template, checked by require_own. Applying any template reads its
 * entries in position order and hands them to add_entries for the company.
 */
#include "templates/templates.hpp"

#include "core/clock.hpp"
#include "core/field_labels.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "templates/builtin_templates.hpp"


namespace yanchu {

namespace {

// Templates of knowledge entries.
//   template_key  a built-in template's key (used in its apply path); NULL for a company's own
//   tenant_id     the company that saved it; NULL for a built-in template
//   published     a company's template listed in the market for every company
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE knowledge_templates (
    id INTEGER PRIMARY KEY,
    template_key TEXT UNIQUE,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    industry TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    published INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX knowledge_templates_tenant ON knowledge_templates(tenant_id);
-- The entries of a template, in their order.
CREATE TABLE knowledge_template_entries (
    template_id INTEGER NOT NULL REFERENCES knowledge_templates(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    category TEXT NOT NULL,
    PRIMARY KEY (template_id, position)
);
)sql";

// Runs as a schema step, so each built-in template is written together with the schema. All share
// one created_at, and entry positions count from 1 in the order the entries are listed.
void write_builtin_templates(db::Database& db) {
    std::string now = iso_local_now();
    for (const auto& t : builtin_templates()) {
        db.execute("INSERT INTO knowledge_templates(template_key, name, industry, description,"
                   " created_at) VALUES(?, ?, ?, ?, ?)",
                   t.key, t.name, t.industry, t.description, now);
        // Read right after the template insert, before the entry inserts run.
        std::int64_t id = db.last_insert_id();
        int position = 0;
        for (const auto& e : t.entries)
            db.execute("INSERT INTO knowledge_template_entries(template_id, position, question,"
                       " answer, category) VALUES(?, ?, ?, ?, ?)",
                       id, ++position, e.question, e.answer, e.category);
    }
}

const RegisterArea templates_area{{
    .name = "templates",
    .order = 17,
    .schema = {kSchemaV1, SchemaStep(write_builtin_templates)},
    .seed = nullptr,
    .routes = nullptr,
}};

// Called once per listed template, so a listing makes one extra query per row.
std::int64_t entry_count(db::Database& db, std::int64_t id) {
    auto st = db.query("SELECT COUNT(*) FROM knowledge_template_entries WHERE template_id = ?", id);
    st.step();
    return st.int64(0);
}

// Categories in the order they first appear.
nlohmann::json categories_of(db::Database& db, std::int64_t id) {
    nlohmann::json out = nlohmann::json::array();
    // Each category is placed by its lowest position. Example: entries A at 1, B at 2 and A at 3
    // give [A, B].
    auto st = db.query("SELECT category FROM knowledge_template_entries WHERE template_id = ?"
                       " GROUP BY category ORDER BY MIN(position)",
                       id);
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

// The template id is not checked here; each caller checks it first. The entries go in position
// order to add_entries, and its AddResult is returned unchanged.
AddResult apply_template(db::Database& db, std::int64_t tenant_id, std::int64_t template_id) {
    std::vector<EntryFields> entries;
    auto st = db.query("SELECT question, answer, category FROM knowledge_template_entries"
                       " WHERE template_id = ? ORDER BY position",
                       template_id);
    while (st.step()) {
        EntryFields f;
        f.question = st.text(0);
        f.answer = st.text(1);
        f.category = st.text(2);
        entries.push_back(std::move(f));
    }
    return add_entries(db, tenant_id, entries);
}

// Another company's template and one that does not exist get the same not-found error.
void require_own(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    if (!db.query("SELECT 1 FROM knowledge_templates WHERE id = ? AND tenant_id = ?", id, tenant_id)
             .step())
        throw_not_found("模板不存在或已被删除");
}

} // namespace

nlohmann::json list_builtin_templates(db::Database& db) {
    nlohmann::json items = nlohmann::json::array();
    // Only built-in templates have a template_key, so this lists exactly them, in the order they
    // were written.
    auto st = db.query("SELECT id, template_key, name, description FROM knowledge_templates"
                       " WHERE template_key IS NOT NULL ORDER BY id");
    while (st.step())
        items.push_back({{"key", st.text(1)},
                         {"name", st.text(2)},
                         {"description", st.text(3)},
                         {"count", entry_count(db, st.int64(0))},
                         {"categories", categories_of(db, st.int64(0))}});
    return {{"items", items}};
}

nlohmann::json list_market_templates(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json items = nlohmann::json::array();
    // The inner join on tenants leaves out built-ins, whose tenant_id is NULL. Published templates
    // of every company appear, newest first, and "mine" marks the caller's own.
    auto st = db.query("SELECT t.id, t.name, t.description, t.industry, n.name, t.tenant_id"
                       " FROM knowledge_templates t JOIN tenants n ON n.id = t.tenant_id"
                       " WHERE t.published = 1 ORDER BY t.id DESC");
    while (st.step())
        items.push_back({{"type", "shared"},
                         {"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"description", st.text(2)},
                         {"count", entry_count(db, st.int64(0))},
                         {"categories", categories_of(db, st.int64(0))},
                         {"industry", st.text(3)},
                         {"company", st.text(4)},
                         {"mine", st.int64(5) == tenant_id}});
    return {{"items", items}};
}

nlohmann::json list_own_templates(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json items = nlohmann::json::array();
    // Unpublished templates are listed too, newest first.
    auto st = db.query("SELECT id, name, industry, description, published, created_at"
                       " FROM knowledge_templates WHERE tenant_id = ? ORDER BY id DESC",
                       tenant_id);
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"industry", st.text(2)},
                         {"description", st.text(3)},
                         {"count", entry_count(db, st.int64(0))},
                         {"published", st.int64(4) != 0},
                         {"created_at", st.text(5)}});
    return {{"items", items}};
}

TemplateFields template_fields_from_json(const nlohmann::json& body) {
    // A missing or null field reads as "", and a field that is not a string raises a
    // malformed-field error.
    auto text = [&](const char* field) -> std::string {
        auto it = body.find(field);
        if (it == body.end() || it->is_null()) return "";
        if (!it->is_string()) throw_malformed_field(field);
        return it->get<std::string>();
    };
    TemplateFields f{text("name"), text("industry"), text("description")};
    // Only the name is required; industry and description may stay empty as long as they keep
    // within their limits.
    if (trimmed(f.name).empty()) throw_invalid("请填写模板名称");
    if (utf8_length(f.name) > 50) throw_invalid("模板名称不能超过 50 个字");
    if (utf8_length(f.industry) > 30) throw_invalid("行业不能超过 30 个字");
    if (utf8_length(f.description) > 200) throw_invalid("描述不能超过 200 个字");
    return f;
}

std::int64_t save_own_template(db::Database& db, std::int64_t tenant_id, const TemplateFields& f) {
    db.execute("INSERT INTO knowledge_templates(tenant_id, name, industry, description,"
               " created_at) VALUES(?, ?, ?, ?, ?)",
               tenant_id, f.name, f.industry, f.description, iso_local_now());
    std::int64_t id = db.last_insert_id();
    // Entries still waiting for their answer are drafts, not knowledge to hand on.
    int written = db.execute(
        "INSERT INTO knowledge_template_entries(template_id, position, question, answer, category)"
        " SELECT ?, ROW_NUMBER() OVER (ORDER BY id), question, answer, category FROM knowledge"
        " WHERE tenant_id = ? AND TRIM(answer) <> ''",
        id, tenant_id);
    // written is the row count execute returns. It is zero when the company has no entry with a
    // non-blank answer.
    if (written == 0) throw_invalid("当前知识库还没有可用的知识，无法保存为模板");
    return id;
}

bool toggle_own_template(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    require_own(db, tenant_id, id);
    // 1 − published turns 0 into 1 and 1 into 0. The new value is then read back, not worked out
    // here.
    db.execute("UPDATE knowledge_templates SET published = 1 - published WHERE id = ?"
               " AND tenant_id = ?",
               id, tenant_id);
    auto st = db.query("SELECT published FROM knowledge_templates WHERE id = ?", id);
    st.step();
    return st.int64(0) != 0;
}

void delete_own_template(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    require_own(db, tenant_id, id);
    // The entries reference their template with ON DELETE CASCADE.
    db.execute("DELETE FROM knowledge_templates WHERE id = ? AND tenant_id = ?", id, tenant_id);
}

AddResult apply_builtin_template(db::Database& db, std::int64_t tenant_id,
                                 const std::string& key) {
    // Built-in templates are looked up by key, not by id.
    auto st = db.query("SELECT id FROM knowledge_templates WHERE template_key = ?", key);
    if (!st.step()) throw_not_found("模板不存在");
    return apply_template(db, tenant_id, st.int64(0));
}

AddResult apply_shared_template(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    // tenant_id IS NOT NULL keeps built-ins out of this path. A company may apply another
    // company's template only while it is published, and its own at any time.
    if (!db.query("SELECT 1 FROM knowledge_templates WHERE id = ? AND tenant_id IS NOT NULL"
                  " AND (published = 1 OR tenant_id = ?)",
                  id, tenant_id)
             .step())
        throw_not_found("模板不存在或已下架");
    return apply_template(db, tenant_id, id);
}

} // namespace yanchu
