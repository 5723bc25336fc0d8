// A company's knowledge entries and the questions the bot could not answer (misses). Every
// function names the tenant, so another tenant's entry is simply not found. Writes that add
// entries check the plan's knowledge quota (core/quotas.hpp).
//
// The entry record (GET /admin/knowledge): id, question (phrasings one per line), answer,
// category, attachment, bot_id (null: global), hit_count, active, created_at, updated_at.
// The miss record (GET /admin/knowledge/miss): id, question, agent_answer, llm_answer,
// created_at, status (pending, resolved), learned.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

struct EntryFields {
    std::string question;
    std::string answer;
    std::string category = "默认";
    std::string attachment;
    std::optional<std::int64_t> bot_id;
};

// Checks a record sent by the console (422 naming the field); the owner must be a bot of the
// tenant. `active` is read separately by the caller when present.
EntryFields entry_fields_from_json(db::Database& db, std::int64_t tenant_id,
                                   const nlohmann::json& body);
// The same checks for fields that came from a file or a template; throws 422 with `where`
// ("第 3 行：") in front of the problem.
void check_entry_fields(EntryFields& fields, const std::string& where = "");

nlohmann::json list_entries(db::Database& db, std::int64_t tenant_id);
std::int64_t create_entry(db::Database& db, std::int64_t tenant_id, const EntryFields& fields,
                          bool active = true);
// 404 for an unknown or foreign id; `active` unset keeps the entry's state.
void update_entry(db::Database& db, std::int64_t tenant_id, std::int64_t id,
                  const EntryFields& fields, std::optional<bool> active);
void delete_entry(db::Database& db, std::int64_t tenant_id, std::int64_t id);

struct AddResult {
    int imported = 0;
    int skipped = 0; // questions already present for the same owner, or earlier in the batch
};

// Adds many entries at once, in the caller's transaction: an entry one of whose phrasings (after
// normalisation) is already present for the same owner, or earlier in the batch, is skipped and
// counted. The quota is checked for the entries actually added, before any is written.
AddResult add_entries(db::Database& db, std::int64_t tenant_id,
                      const std::vector<EntryFields>& entries);

// CSV import (see README, "Knowledge import"): all or nothing.
AddResult import_knowledge_csv(db::Database& db, std::int64_t tenant_id, const std::string& bytes);

// Number of the tenant's entries, the plan's `kb` usage.
std::int64_t count_entries(db::Database& db, std::int64_t tenant_id);

nlohmann::json list_misses(db::Database& db, std::int64_t tenant_id);
// Records a question no knowledge answered (cut to a sane length).
void record_miss(db::Database& db, std::int64_t tenant_id,
                 std::optional<std::int64_t> conversation_id, const std::string& question);
// Writes the miss as an entry (the agent's answer, else the AI's reference answer, else a
// switched-off entry whose answer is still to be written), marks it resolved and learned.
// Answers the new entry's id; 404 unknown or foreign, 409 when it is no longer pending.
std::int64_t resolve_miss(db::Database& db, std::int64_t tenant_id, std::int64_t miss_id);

} // namespace yanchu
