// Knowledge templates: the platform's built-in industry templates, and each company's own
// templates (a snapshot of its whole knowledge base when saved) that it may publish to the
// market, where every company can see and import them. Importing skips questions already
// present (knowledge/entries.hpp, add_entries). Every function names the caller's tenant: a
// template of another company that is not published is simply not found.
#pragma once

#include "knowledge/entries.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

// { items: [ { key, name, description, count, categories } ] }
nlohmann::json list_builtin_templates(db::Database& db);
// { items: [ { type: "shared", id, name, description, count, categories, industry, company,
//              mine } ] }, newest first
nlohmann::json list_market_templates(db::Database& db, std::int64_t tenant_id);
// { items: [ { id, name, industry, description, count, published, created_at } ] }
nlohmann::json list_own_templates(db::Database& db, std::int64_t tenant_id);

struct TemplateFields {
    std::string name;
    std::string industry;
    std::string description;
};
TemplateFields template_fields_from_json(const nlohmann::json& body);

// 422 when the knowledge base holds no entry with an answer.
std::int64_t save_own_template(db::Database& db, std::int64_t tenant_id, const TemplateFields& f);
// Answers the new publication state; 404 unknown or foreign.
bool toggle_own_template(db::Database& db, std::int64_t tenant_id, std::int64_t id);
void delete_own_template(db::Database& db, std::int64_t tenant_id, std::int64_t id);

// Imports into the caller's global knowledge, in the caller's transaction; 404 unknown.
AddResult apply_builtin_template(db::Database& db, std::int64_t tenant_id, const std::string& key);
// A published template of any company, or the caller's own; 404 otherwise.
AddResult apply_shared_template(db::Database& db, std::int64_t tenant_id, std::int64_t id);

} // namespace yanchu
