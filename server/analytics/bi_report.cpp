/*
 * Builds the BI report JSON for one tenant over an inclusive range of local dates, and turns its
 * daily and agent tables into CSV rows. report_range checks and defaults the requested dates, and
 * range_days expands a range into its days. bi_report first adds up the per-day totals from
 * day_totals into per-day, per-agent, per-hour and per-bot buckets. It then queries tickets, flow
 * runs, bots and users for the same range and sums the days into the summary. bi_csv_rows reads
 * only the daily, summary and agent_perf parts of what bi_report returns.
 */
#include "analytics/bi_report.hpp"

#include "analytics/calendar.hpp"
#include "analytics/day_totals.hpp"
#include "analytics/figures.hpp"
#include "analytics/forecast.hpp"
#include "analytics/rates.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"
#include "tickets/rules.hpp"
#include "transfer/transfer_log.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>

namespace yanchu::analytics {

namespace {

using nlohmann::json;

// The unresolved questions listed in top_misses are cut to this many after ranking.
constexpr std::size_t kTopMisses = 10;
// A default range covers this many days, counting both its first and its last day.
constexpr int kDefaultDays = 30;

// The length and dash checks come before parsing, so a form like "2026-3-5" is rejected even if
// the parser would accept it.
bool is_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto t = parse_iso_local(text);
    // parse_iso_local normalises 02-30 to March; the text must name a real day.
    return t && iso_local(*t).substr(0, 10) == text;
}

// Callers pass only dates already checked by is_date or produced by local_date, because the parse
// result is used without a check; midday of that date is the anchor for the day-offset arithmetic.
std::time_t noon_of(const std::string& date) {
    return *parse_iso_local(date + "T12:00:00");
}

// Records of a day, summed into the summary afterwards.
struct Day {
    std::int64_t sessions = 0, transferred = 0, messages = 0, rated = 0, stars = 0, misses = 0,
                 tickets = 0, flow_runs = 0;
};

// Totals of one user across the range, keyed by user id in bi_report; name stays empty until the
// users query finds the id.
struct Agent {
    std::string name;
    bool listed = false; // an agent of the company, shown even without sessions
    std::int64_t sessions = 0, transferred = 0, rated = 0, stars = 0;
};

// Sums values by display name, so two codes that map to the same label end up as one item.
struct Counter {
    std::vector<std::pair<std::string, std::int64_t>> items; // in first-seen order

    void add(const std::string& name, std::int64_t n) {
        for (auto& [k, v] : items)
            if (k == name) {
                v += n;
                return;
            }
        items.emplace_back(name, n);
    }
    // Most first; ties keep first-seen order.
    json as_list() const {
        auto sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        json out = json::array();
        for (const auto& [name, value] : sorted)
            out.push_back({{"name", name}, {"value", value}});
        return out;
    }
};

// Returns null for an unknown sender, so the caller can fall back to the raw code.
const char* sender_label(const std::string& sender) {
    if (sender == "customer") return "客户";
    if (sender == "ai") return "AI";
    if (sender == "agent") return "坐席";
    if (sender == "system") return "系统";
    return nullptr;
}

std::string priority_label(const std::string& priority) {
    if (priority == "urgent") return "紧急";
    if (priority == "high") return "高";
    if (priority == "normal") return "普通";
    if (priority == "low") return "低";
    return priority;
}

// Unknown statuses pass through unchanged rather than being dropped.
std::string run_status_label(const std::string& status) {
    if (status == "running") return "运行中";
    if (status == "pending_approval") return "待审批";
    if (status == "completed") return "已完成";
    if (status == "transferred") return "已转人工";
    if (status == "skipped") return "未执行动作";
    if (status == "failed") return "失败";
    return status;
}

// Monday = 0 … Sunday = 6 of a local date.
int weekday_of(const std::string& date) {
    std::time_t t = noon_of(date);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_wday + 6) % 7;
}

// Half-open bounds for created_at filters: first is the start date, after_last is the day after
// the end.
struct Bounds {
    std::string first;
    std::string after_last;
};

} // namespace

// Dates are compared as strings, which orders YYYY-MM-DD correctly, e.g. end 2026-03-31 with no
// start gives start 2026-03-02 (30 days).
ReportRange report_range(const std::string& start, const std::string& end, std::time_t now) {
    if (!start.empty() && !is_date(start)) throw_invalid("开始日期格式应为 YYYY-MM-DD");
    if (!end.empty() && !is_date(end)) throw_invalid("结束日期格式应为 YYYY-MM-DD");
    ReportRange r;
    r.end = end.empty() ? local_date(now) : end;
    r.start = start.empty() ? local_date(noon_of(r.end), kDefaultDays - 1) : start;
    if (r.start > r.end) throw_invalid("开始日期不能晚于结束日期");
    // The furthest end allowed is kMaxReportDays - 1 days after start, so a range of exactly
    // kMaxReportDays days passes and one day more is rejected.
    if (local_date(noon_of(r.start), -(kMaxReportDays - 1)) < r.end)
        throw_invalid("时间范围最多 " + std::to_string(kMaxReportDays) + " 天，请缩短范围");
    return r;
}

// Inclusive of today: days = 7 gives today and the six days before it.
ReportRange last_days_range(std::time_t now, int days) {
    return {local_date(now, days - 1), local_date(now)};
}

// Steps forward one day at a time from start until it passes end; a range with start after end
// yields no days.
std::vector<std::string> range_days(const ReportRange& range) {
    std::vector<std::string> out;
    std::time_t first = noon_of(range.start);
    for (int k = 0;; ++k) {
        std::string day = local_date(first, -k);
        if (day > range.end) break;
        out.push_back(day);
    }
    return out;
}

json bi_report(db::Database& db, std::int64_t tenant, const ReportRange& range, std::time_t now) {
    const std::vector<std::string> days = range_days(range);
    // after_last is the day after range.end, so created_at < after_last takes every timestamp of
    // the last day, e.g. end 2026-03-31 gives created_at < "2026-04-01".
    const Bounds b{range.start, local_date(noon_of(range.end), -1)};
    std::unordered_map<std::string, Day> by_day;
    std::map<std::int64_t, Agent> agents;
    // Rows are weekdays Monday first, matching the "weeks" labels in the output; columns are hours
    // 0 to 23.
    std::array<std::array<std::int64_t, 24>, 7> heat{};
    std::array<std::int64_t, 5> by_star{};
    std::map<std::string, std::int64_t> per_source;
    Counter senders, transfers;
    // Seeding the four known senders with 0 keeps them in this fixed order and present even when a
    // range has no messages; the stable sort in as_list keeps ties in this order.
    for (const char* s : {"customer", "ai", "agent", "system"})
        senders.add(sender_label(s), 0);
    std::map<std::string, MissTotals> misses;
    std::map<std::int64_t, std::int64_t> bot_sessions;

    // Conversations, ratings, messages, hand-overs, misses and bot answers: one set of totals
    // per day (analytics/day_totals.hpp), added up here.
    std::map<std::string, std::int64_t> trigger_counts;
    for (const auto& [date, t] : day_totals(db, tenant, days, now)) {
        Day& d = by_day[date];
        d.sessions = t.sessions;
        d.transferred = t.transferred;
        d.messages = t.messages();
        // Hours of a date are added to the row of its weekday, so two Mondays in the range land in
        // the same row.
        const auto weekday = static_cast<std::size_t>(weekday_of(date));
        for (std::size_t h = 0; h < 24; ++h)
            heat[weekday][h] += t.hours[h];
        for (const auto& [code, n] : t.sources)
            per_source[code] += n;
        for (const auto& [id, a] : t.agents) {
            Agent& agent = agents[id];
            agent.sessions += a.sessions;
            agent.transferred += a.transferred;
            agent.rated += a.rated;
            agent.stars += a.stars;
        }
        // Index star holds the count of (star + 1)-star ratings: three 4-star ratings sit at index
        // 3 and add 12 to stars.
        for (std::size_t star = 0; star < 5; ++star) {
            d.rated += t.ratings[star];
            d.stars += t.ratings[star] * static_cast<std::int64_t>(star + 1);
            by_star[star] += t.ratings[star];
        }
        for (const auto& [sender, n] : t.senders) {
            const char* label = sender_label(sender);
            senders.add(label ? label : sender, n);
        }
        for (const auto& [trigger, n] : t.triggers)
            trigger_counts[trigger] += n;
        for (const auto& [question, m] : t.misses) {
            d.misses += m.count;
            MissTotals& all = misses[question];
            // first_id keeps the smallest id seen for the question and breaks ties in the ranking
            // below.
            all.first_id = all.count == 0 ? m.first_id : std::min(all.first_id, m.first_id);
            all.count += m.count;
        }
        // A conversation the bot answered on several days of the range counts once.
        for (const auto& [bot, answers] : t.bots) {
            // Each earlier date on or after range.start in answered_before is one answer already
            // counted on that day, so it is subtracted here: a conversation answered on day 1 and
            // day 3 adds 1 on day 1 and 0 on day 3.
            std::int64_t again = 0;
            for (const std::string& before : answers.answered_before)
                if (before >= range.start) ++again;
            bot_sessions[bot] += answers.answered - again;
        }
    }
    // Iterating the std::map feeds triggers in code order, so equal counts keep that order in
    // transfer_dist.
    for (const auto& [trigger, n] : trigger_counts)
        transfers.add(transfer_trigger_label(trigger), n);
    json top_misses = json::array();
    {
        std::vector<std::pair<std::string, MissTotals>> ranked(misses.begin(), misses.end());
        // Higher count first; equal counts rank the question first seen (smaller first_id) higher.
        std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
            if (x.second.count != y.second.count) return x.second.count > y.second.count;
            return x.second.first_id < y.second.first_id;
        });
        for (std::size_t i = 0; i < ranked.size() && i < kTopMisses; ++i)
            top_misses.push_back(
                {{"question", ranked[i].first}, {"count", ranked[i].second.count}});
    }
    Counter ticket_status, ticket_priority;
    {
        // Each row carries a date, status and priority, so both counters below sum to the same
        // ticket total.
        auto st = db.query("SELECT substr(created_at, 1, 10), status, priority, COUNT(*)"
                           " FROM tickets WHERE tenant_id = ?1 AND created_at >= ?2"
                           " AND created_at < ?3 GROUP BY 1, 2, 3",
                           tenant, b.first, b.after_last);
        while (st.step()) {
            std::int64_t n = st.int64(3);
            by_day[st.text(0)].tickets += n;
            ticket_status.add(tickets::status_label(st.text(1)), n);
            ticket_priority.add(priority_label(st.text(2)), n);
        }
    }
    Counter flow_status, flow_ranking;
    {
        // ORDER BY flow_id makes flow_ranking's first-seen order, and so its tie order, follow
        // flow ids; flows sharing a name merge into one entry.
        auto st = db.query("SELECT substr(r.created_at, 1, 10), r.status, f.name, COUNT(*)"
                           " FROM flow_runs r JOIN flows f ON f.id = r.flow_id"
                           " WHERE r.tenant_id = ?1 AND r.created_at >= ?2 AND r.created_at < ?3"
                           " GROUP BY 1, 2, r.flow_id, f.name ORDER BY r.flow_id",
                           tenant, b.first, b.after_last);
        while (st.step()) {
            std::int64_t n = st.int64(3);
            by_day[st.text(0)].flow_runs += n;
            flow_status.add(run_status_label(st.text(1)), n);
            flow_ranking.add(st.text(2), n);
        }
    }
    json bot_dist = json::array();
    {
        std::vector<std::pair<std::string, std::int64_t>> bots;
        // Every bot of the tenant is listed, with 0 when it answered nothing in the range; bots
        // not in this table are left out even if they answered.
        auto all = db.query("SELECT id, name FROM bots WHERE tenant_id = ?1 ORDER BY id", tenant);
        while (all.step())
            bots.emplace_back(all.text(1), bot_sessions[all.int64(0)]);
        // Stable sort keeps bots with equal counts in id order.
        std::stable_sort(bots.begin(), bots.end(),
                         [](const auto& x, const auto& y) { return x.second > y.second; });
        for (const auto& [name, n] : bots)
            bot_dist.push_back({{"name", name}, {"sessions", n}});
    }
    {
        auto st = db.query("SELECT id, COALESCE(NULLIF(nickname, ''), username), role FROM users"
                           " WHERE tenant_id = ?1",
                           tenant);
        while (st.step()) {
            std::int64_t id = st.int64(0);
            bool is_agent = st.text(2) == "agent";
            auto it = agents.find(id);
            // Users with role agent are kept even without sessions; other users only when they
            // handled sessions in the range.
            if (it == agents.end() && !is_agent) continue;
            Agent& a = agents[id];
            a.name = st.text(1);
            a.listed = is_agent;
        }
    }

    Day total;
    json daily = json::array();
    // Only complete days feed the forecast: today's count is still growing.
    const std::string today = local_date(now);
    std::vector<double> series;
    std::vector<std::string> complete_days;
    for (const std::string& date : days) {
        // operator[] gives a zeroed Day for a date with no records, so every day of the range
        // appears in daily.
        const Day& d = by_day[date];
        total.sessions += d.sessions;
        total.transferred += d.transferred;
        total.messages += d.messages;
        total.rated += d.rated;
        total.stars += d.stars;
        total.misses += d.misses;
        total.tickets += d.tickets;
        total.flow_runs += d.flow_runs;
        if (date < today) {
            series.push_back(static_cast<double>(d.sessions));
            complete_days.push_back(date);
        }
        // A day without sessions has no rate: the trend line leaves a gap there, not a 0 %.
        daily.push_back(
            {{"date", date},
             {"sessions", d.sessions},
             {"messages", d.messages},
             {"ai_rate", d.sessions == 0 ? json(nullptr)
                                         : json(percent(d.sessions - d.transferred, d.sessions))},
             {"transfer_rate", percent(d.transferred, d.sessions)},
             {"transferred", d.transferred},
             {"rated", d.rated},
             {"avg_rating", average(d.stars, d.rated)},
             {"misses", d.misses},
             {"tickets", d.tickets},
             {"flow_runs", d.flow_runs}});
    }

    std::vector<std::pair<std::int64_t, Agent>> ranked(agents.begin(), agents.end());
    std::int64_t agent_active = 0;
    // Counted before the unnamed entries are skipped below, so agent_active also includes ids with
    // sessions that the users query did not find.
    for (const auto& [id, a] : ranked)
        if (a.sessions > 0) ++agent_active;
    // More sessions first, then higher average rating; the stable sort leaves full ties in user id
    // order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        if (x.second.sessions != y.second.sessions) return x.second.sessions > y.second.sessions;
        return average(x.second.stars, x.second.rated) > average(y.second.stars, y.second.rated);
    });
    json agent_perf = json::array();
    for (const auto& [id, a] : ranked) {
        if (a.name.empty()) continue; // a user since removed from the company
        agent_perf.push_back({{"agent_id", id},
                              {"name", a.name},
                              {"sessions", a.sessions},
                              {"transferred", a.transferred},
                              {"rated", a.rated},
                              {"avg_rating", average(a.stars, a.rated)}});
    }

    json heat_rows = json::array(), hours = json::array();
    for (const auto& row : heat)
        heat_rows.push_back(row);
    for (int h = 0; h < 24; ++h) {
        // Two digits and the terminator fit in four bytes, giving "00" to "23".
        char label[4];
        std::snprintf(label, sizeof label, "%02d", h);
        hours.push_back(label);
    }
    json rating_dist = json::array();
    // Stars run 1 to 5 while by_star is indexed 0 to 4.
    for (int star = 1; star <= 5; ++star)
        rating_dist.push_back(
            {{"star", star}, {"count", by_star[static_cast<std::size_t>(star - 1)]}});

    json summary = {
        {"total_sessions", total.sessions},
        {"total_messages", total.messages},
        {"ai_rate", total.sessions == 0
                        ? json(nullptr)
                        : json(percent(total.sessions - total.transferred, total.sessions))},
        {"transfer_rate", percent(total.transferred, total.sessions)},
        {"transferred", total.transferred},
        {"avg_rating", average(total.stars, total.rated)},
        {"rating_rate", percent(total.rated, total.sessions)},
        {"rated_count", total.rated},
        {"miss_count", total.misses},
        {"ticket_count", total.tickets},
        {"flow_runs", total.flow_runs},
        {"agent_active", agent_active}};

    return {{"range", {{"start", range.start}, {"end", range.end}}},
            {"summary", summary},
            {"daily", daily},
            {"heatmap",
             {{"matrix", heat_rows},
              {"weeks", {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}},
              {"hours", hours}}},
            {"forecast", forecast_sessions(series, complete_days, range.end)},
            {"sources", sources_list(per_source)},
            {"bot_dist", bot_dist},
            {"transfer_dist", transfers.as_list()},
            {"sender_dist", senders.as_list()},
            {"rating_dist", rating_dist},
            {"ticket_status", ticket_status.as_list()},
            {"ticket_priority", ticket_priority.as_list()},
            {"flow_status", flow_status.as_list()},
            {"top_misses", top_misses},
            {"flow_ranking", flow_ranking.as_list()},
            {"agent_perf", agent_perf}};
}

// The column order matches the daily rows built in bi_csv_rows.
std::vector<std::string> bi_daily_csv_header() {
    return {"日期",   "会话数",     "消息数", "AI 解决率(%)", "转人工率(%)", "转人工会话",
            "评价数", "平均满意度", "未命中", "工单数",       "流程运行"};
}

std::vector<std::vector<std::string>> bi_csv_rows(const json& report) {
    // Null becomes an empty cell, integers print as is, other numbers print with one decimal, and
    // a non-number prints as 0.0.
    auto num = [](const json& v) {
        if (v.is_null()) return std::string(); // no rate on a day without sessions
        if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v.is_number() ? v.get<double>() : 0.0);
        return std::string(buf);
    };
    std::vector<std::vector<std::string>> rows;
    for (const json& d : report["daily"])
        rows.push_back({d["date"].get<std::string>(), num(d["sessions"]), num(d["messages"]),
                        num(d["ai_rate"]), num(d["transfer_rate"]), num(d["transferred"]),
                        num(d["rated"]), num(d["avg_rating"]), num(d["misses"]), num(d["tickets"]),
                        num(d["flow_runs"])});
    // A blank row separates the daily table from the agent table.
    rows.push_back({});
    rows.push_back({"坐席", "处理会话", "转人工", "评价数", "平均满意度", "占比(%)"});
    // The share column divides each agent's sessions by the range's total sessions.
    std::int64_t total = report["summary"]["total_sessions"].get<std::int64_t>();
    for (const json& a : report["agent_perf"])
        rows.push_back({a["name"].get<std::string>(), num(a["sessions"]), num(a["transferred"]),
                        num(a["rated"]), num(a["avg_rating"]),
                        num(json(percent(a["sessions"].get<std::int64_t>(), total)))});
    return rows;
}

} // namespace yanchu::analytics
