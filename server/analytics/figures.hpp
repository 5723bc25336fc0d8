// The dashboard figures, computed from the stored conversations, messages, ratings, knowledge
// entries and misses. Plain functions over the database so they can be checked against a
// hand-made fixture.
//
// What is counted (all days are local calendar days; `now` fixes "today"):
//   range            the `days` days ending today, today included; a conversation belongs to
//                    the day its created_at falls on, a rating to the day it was given
//   session          one conversation
//   ended            status `closed` (an agent closed it), or status `ai` with no message for
//                    30 minutes (the bot answered and the visitor went away)
//   AI-resolved      ended, never handed to a human (`transferred` = 0) and without a
//                    question the bot found no answer for (no knowledge_misses row)
//   transferred      handed to a human at least once (`transferred` = 1), whatever the trigger
//                    and whether or not an agent took it yet
//   online           status `waiting` or `active`, or status `ai` with a message in the last
//                    30 minutes; not limited to the range
//   ai_rate          AI-resolved / ended sessions of the range, as a percentage
//   transfer_rate    transferred / all sessions of the range, as a percentage
//   avg_rating       mean stars of the ratings given in the range
//   miss_count       unanswered questions still waiting for treatment (not limited to the range)
//   kb_count         knowledge entries, active or not (not limited to the range)
// Rates and averages have one decimal, rounded half away from zero (see rates.hpp). With no
// ended session the summary's ai_rate is null (the dashboard then shows its default); a day or
// tenant without ended sessions has ai_rate 0, and no ratings give avg_rating 0.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

// The ranges the dashboard offers; any other `days` is refused.
bool valid_range(int days);

// A tenant's own figures: summary, hourly, daily, rating_dist, sources.
nlohmann::json tenant_overview(db::Database& db, std::int64_t tenant_id, int days, std::time_t now);

// A conversation's source code as the figures count it: an empty source is `web`, and the
// official account's `wechat_mp` (channel records) is `wechat` (the chat page).
inline constexpr const char* kSourceCodeSql =
    "CASE WHEN source IN ('', 'web') THEN 'web' WHEN source = 'wechat_mp' THEN 'wechat'"
    " ELSE source END";

// Sessions per source code as the list the pages show (`name` label, `source`, `value`), most
// first (ties in the order web, wechat, miniapp, douyin, wecom, then by code); sources without
// sessions are left out.
nlohmann::json sources_list(const std::map<std::string, std::int64_t>& per_source);

// Figures over every tenant: summary (with companies, active_companies, total_messages),
// hourly, daily, rating_dist, sources and company_ranking (always over the last 7 days).
nlohmann::json platform_overview(db::Database& db, int days, std::time_t now);

} // namespace analytics
} // namespace yanchu
