// The BI report of one company over a range of local calendar days, computed from its
// conversations, messages, ratings, hand-overs, unanswered questions, tickets, flow runs and
// bots. An area without records yields zeros and empty lists.
//
// What is counted (a record belongs to the local day its created_at falls on):
//   session          a conversation created in the range
//   ai_rate          sessions never handed to a human / sessions, as a percentage (the page's
//                    "未转人工会话占比"); null in the summary and on a day without sessions
//   transfer_rate    sessions handed to a human at least once / sessions
//   ratings          the ratings of the range's sessions (rating_rate = rated / sessions)
//   transfer_dist    hand-over records of the range by trigger
//   miss_count       unanswered questions asked in the range, treated or not
//   ticket_*         tickets opened in the range, by their current status and priority
//   flow_*           flow runs started in the range
//   bot_dist         every bot of the company: the conversations in which it answered from its
//                    own knowledge during the range
//   agent_active     agents who held at least one of the range's sessions
//   agent_perf       every agent of the company plus anyone else who held a session, by
//                    sessions, then average rating, then id
//   heatmap          sessions per weekday (周一 first) and local hour
// Rates and averages carry one decimal (analytics/rates.hpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

// The longest range a report covers, in days.
constexpr int kMaxReportDays = 366;

struct ReportRange {
    std::string start; // YYYY-MM-DD, first day
    std::string end;   // YYYY-MM-DD, last day (included)
};

// The range a request asks for: both dates inclusive; without `end` today, without `start` the
// 30 days that end with `end`. A date that is not YYYY-MM-DD, a start after the end or more
// than kMaxReportDays days answer 422.
ReportRange report_range(const std::string& start, const std::string& end, std::time_t now);

// The range of `days` days that ends with the day holding `now`.
ReportRange last_days_range(std::time_t now, int days);

// Every local date of the range, oldest first.
std::vector<std::string> range_days(const ReportRange& range);

// The report record (see the comment above); `daily` items also carry the day's transferred,
// rated, avg_rating, misses, tickets and flow_runs for the CSV export.
nlohmann::json bi_report(db::Database& db, std::int64_t tenant_id, const ReportRange& range,
                         std::time_t now);

// The report as CSV rows: one row per day, a blank row, then the agent table.
std::vector<std::string> bi_daily_csv_header();
std::vector<std::vector<std::string>> bi_csv_rows(const nlohmann::json& report);

} // namespace analytics
} // namespace yanchu
