// Knowledge-optimisation suggestions: frequent customer questions the bot could not answer,
// each with how often it came up, a candidate answer when one is known and an advice text.
// Every function names the tenant, so another tenant's suggestion is simply not found.
//
// The list answer, read the same way by the dashboard and the suggestions page:
//   { "items": [ { "id", "question", "frequency", "period_start", "candidate_answer",
//                  "suggestion", "status", "created_at", "handled_at" } ], "total": N }
// `candidate_answer` is null when none is known; `handled_at` null while pending.
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

// pending, applied or ignored
bool valid_suggestion_status(const std::string& status);

// Newest analysis first, then most frequent; `status` none lists every state.
nlohmann::json list_suggestions(db::Database& db, std::int64_t tenant_id,
                                const std::optional<std::string>& status);

struct NewSuggestion {
    std::string question;
    std::int64_t frequency = 1;
    std::string period_start; // YYYY-MM-DD
    std::optional<std::string> candidate_answer;
    std::string suggestion;
    std::optional<std::string> created_at; // default: now
};

std::int64_t add_suggestion(db::Database& db, std::int64_t tenant_id, const NewSuggestion& s);

// Writes the question with its candidate answer into the tenant's knowledge base (without a
// candidate answer: a switched-off entry whose answer is still to be written), marks the
// suggestion applied and the matching waiting misses learned. Answers `msg` and
// `knowledge_id`. 404 for an unknown or foreign id, 409 when it is no longer pending.
nlohmann::json apply_suggestion(db::Database& db, std::int64_t tenant_id, std::int64_t id);

// Marks a pending suggestion ignored; 404 / 409 as for apply.
void ignore_suggestion(db::Database& db, std::int64_t tenant_id, std::int64_t id);

// The analysis: waiting misses of the 7 days ending today, grouped by their question text; a
// question asked at least twice becomes a pending suggestion unless one for the same question
// is still pending or was made within those 7 days (then applied or ignored). Answers the
// number of new suggestions and records the run. Runs in the caller's transaction.
int generate_suggestions(db::Database& db, std::int64_t tenant_id, std::time_t now);

// The daily analysis at 03:00 local time, run when it is due: when the tenant's last run
// (daily or on demand) was before the latest 03:00. The service has no scheduler, so the list
// request runs it before answering; a tenant nobody looks at is analysed when next looked at,
// over the 7 days before that moment. Answers whether it ran. Runs in the caller's transaction.
bool analyse_if_due(db::Database& db, std::int64_t tenant_id, std::time_t now);

} // namespace analytics
} // namespace yanchu
