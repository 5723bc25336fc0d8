#include "analytics/bi_report.hpp"

#include "analytics/calendar.hpp"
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

constexpr std::size_t kTopMisses = 10;
constexpr int kDefaultDays = 30;

bool is_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto t = parse_iso_local(text);
    // parse_iso_local normalises 02-30 to March; the text must name a real day.
    return t && iso_local(*t).substr(0, 10) == text;
}

std::time_t noon_of(const std::string& date) {
    return *parse_iso_local(date + "T12:00:00");
}

// Records of a day, summed into the summary afterwards.
struct Day {
    std::int64_t sessions = 0, transferred = 0, messages = 0, rated = 0, stars = 0, misses = 0,
                 tickets = 0, flow_runs = 0;
};

struct Agent {
    std::string name;
    bool listed = false; // an agent of the company, shown even without sessions
    std::int64_t sessions = 0, transferred = 0, rated = 0, stars = 0;
};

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

struct Bounds {
    std::string first;
    std::string after_last;
};

} // namespace

ReportRange report_range(const std::string& start, const std::string& end, std::time_t now) {
    if (!start.empty() && !is_date(start)) throw_invalid("开始日期格式应为 YYYY-MM-DD");
    if (!end.empty() && !is_date(end)) throw_invalid("结束日期格式应为 YYYY-MM-DD");
    ReportRange r;
    r.end = end.empty() ? local_date(now) : end;
    r.start = start.empty() ? local_date(noon_of(r.end), kDefaultDays - 1) : start;
    if (r.start > r.end) throw_invalid("开始日期不能晚于结束日期");
    if (local_date(noon_of(r.start), -(kMaxReportDays - 1)) < r.end)
        throw_invalid("时间范围最多 " + std::to_string(kMaxReportDays) + " 天，请缩短范围");
    return r;
}

ReportRange last_days_range(std::time_t now, int days) {
    return {local_date(now, days - 1), local_date(now)};
}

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

json bi_report(db::Database& db, std::int64_t tenant, const ReportRange& range, std::time_t) {
    const std::vector<std::string> days = range_days(range);
    const Bounds b{range.start, local_date(noon_of(range.end), -1)};
    std::unordered_map<std::string, Day> by_day;
    std::map<std::int64_t, Agent> agents;
    std::array<std::array<std::int64_t, 24>, 7> heat{};
    std::array<std::int64_t, 5> by_star{};

    // Conversations: per day and hour (heat map) and per agent, in one pass over the range.
    {
        auto st = db.query(
            "SELECT substr(created_at, 1, 13), agent_id, SUM(transferred != 0), COUNT(*)"
            " FROM conversations WHERE tenant_id = ?1 AND created_at >= ?2 AND created_at < ?3"
            " GROUP BY 1, 2",
            tenant, b.first, b.after_last);
        std::map<std::string, int> weekday;
        while (st.step()) {
            std::string hour_key = st.text(0);
            std::int64_t transferred = st.int64(2), n = st.int64(3);
            std::string date = hour_key.substr(0, 10);
            Day& d = by_day[date];
            d.sessions += n;
            d.transferred += transferred;
            int hour = hour_key.size() >= 13 ? std::atoi(hour_key.c_str() + 11) : 0;
            auto w = weekday.find(date);
            if (w == weekday.end()) w = weekday.emplace(date, weekday_of(date)).first;
            if (hour >= 0 && hour < 24)
                heat[static_cast<std::size_t>(w->second)][static_cast<std::size_t>(hour)] += n;
            if (!st.is_null(1)) {
                Agent& a = agents[st.int64(1)];
                a.sessions += n;
                a.transferred += transferred;
            }
        }
    }
    // Ratings of the range's sessions, to the rated agent (else the one who held it).
    {
        auto st =
            db.query("SELECT substr(c.created_at, 1, 10), COALESCE(r.agent_id, c.agent_id),"
                     " r.stars FROM conversations c JOIN ratings r ON r.conversation_id = c.id"
                     " WHERE c.tenant_id = ?1 AND c.created_at >= ?2 AND c.created_at < ?3",
                     tenant, b.first, b.after_last);
        while (st.step()) {
            int stars = st.int32(2);
            if (stars < 1 || stars > 5) continue;
            Day& d = by_day[st.text(0)];
            d.rated += 1;
            d.stars += stars;
            by_star[static_cast<std::size_t>(stars - 1)] += 1;
            if (!st.is_null(1)) {
                Agent& a = agents[st.int64(1)];
                a.rated += 1;
                a.stars += stars;
            }
        }
    }
    Counter senders;
    {
        auto st = db.query("SELECT substr(created_at, 1, 10), sender, COUNT(*) FROM messages"
                           " WHERE tenant_id = ?1 AND created_at >= ?2 AND created_at < ?3"
                           " GROUP BY 1, 2",
                           tenant, b.first, b.after_last);
        for (const char* s : {"customer", "ai", "agent", "system"})
            senders.add(sender_label(s), 0);
        while (st.step()) {
            by_day[st.text(0)].messages += st.int64(2);
            const char* label = sender_label(st.text(1));
            senders.add(label ? label : st.text(1), st.int64(2));
        }
    }
    Counter transfers;
    {
        auto st = db.query("SELECT trigger_type, COUNT(*) FROM transfer_logs WHERE tenant_id = ?1"
                           " AND created_at >= ?2 AND created_at < ?3 GROUP BY 1 ORDER BY 1",
                           tenant, b.first, b.after_last);
        while (st.step())
            transfers.add(transfer_trigger_label(st.text(0)), st.int64(1));
    }
    json top_misses = json::array();
    {
        auto st = db.query("SELECT substr(created_at, 1, 10), COUNT(*) FROM knowledge_misses"
                           " WHERE tenant_id = ?1 AND created_at >= ?2 AND created_at < ?3"
                           " GROUP BY 1",
                           tenant, b.first, b.after_last);
        while (st.step())
            by_day[st.text(0)].misses += st.int64(1);
        auto top = db.query("SELECT TRIM(question), COUNT(*), MIN(id) FROM knowledge_misses"
                            " WHERE tenant_id = ?1 AND created_at >= ?2 AND created_at < ?3"
                            " GROUP BY 1 ORDER BY 2 DESC, 3 LIMIT ?4",
                            tenant, b.first, b.after_last, static_cast<std::int64_t>(kTopMisses));
        while (top.step())
            top_misses.push_back({{"question", top.text(0)}, {"count", top.int64(1)}});
    }
    Counter ticket_status, ticket_priority;
    {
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
        auto st = db.query("SELECT substr(r.created_at, 1, 10), r.status, f.name, COUNT(*)"
                           " FROM flow_runs r JOIN flows f ON f.id = r.flow_id"
                           " WHERE r.tenant_id = ?1 AND r.created_at >= ?2 AND r.created_at < ?3"
                           " GROUP BY 1, 2, r.flow_id ORDER BY r.flow_id",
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
        std::map<std::int64_t, std::int64_t> answered;
        auto st = db.query("SELECT k.bot_id, COUNT(DISTINCT m.conversation_id) FROM messages m"
                           " JOIN knowledge k ON k.id = m.knowledge_id"
                           " WHERE m.tenant_id = ?1 AND m.created_at >= ?2 AND m.created_at < ?3"
                           " AND m.knowledge_id IS NOT NULL AND k.tenant_id = ?1"
                           " AND k.bot_id IS NOT NULL GROUP BY 1",
                           tenant, b.first, b.after_last);
        while (st.step())
            answered[st.int64(0)] = st.int64(1);
        std::vector<std::pair<std::string, std::int64_t>> bots;
        auto all = db.query("SELECT id, name FROM bots WHERE tenant_id = ?1 ORDER BY id", tenant);
        while (all.step())
            bots.emplace_back(all.text(1), answered[all.int64(0)]);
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
            if (it == agents.end() && !is_agent) continue;
            Agent& a = agents[id];
            a.name = st.text(1);
            a.listed = is_agent;
        }
    }

    Day total;
    json daily = json::array();
    std::vector<double> series;
    for (const std::string& date : days) {
        const Day& d = by_day[date];
        total.sessions += d.sessions;
        total.transferred += d.transferred;
        total.messages += d.messages;
        total.rated += d.rated;
        total.stars += d.stars;
        total.misses += d.misses;
        total.tickets += d.tickets;
        total.flow_runs += d.flow_runs;
        series.push_back(static_cast<double>(d.sessions));
        daily.push_back({{"date", date},
                         {"sessions", d.sessions},
                         {"messages", d.messages},
                         {"ai_rate", percent(d.sessions - d.transferred, d.sessions)},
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
    for (const auto& [id, a] : ranked)
        if (a.sessions > 0) ++agent_active;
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
        char label[4];
        std::snprintf(label, sizeof label, "%02d", h);
        hours.push_back(label);
    }
    json rating_dist = json::array();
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
            {"forecast", forecast_sessions(series, days)},
            {"sources", tenant_sources(db, tenant, b.first, b.after_last)},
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

std::vector<std::string> bi_daily_csv_header() {
    return {"日期",   "会话数",     "消息数", "AI 解决率(%)", "转人工率(%)", "转人工会话",
            "评价数", "平均满意度", "未命中", "工单数",       "流程运行"};
}

std::vector<std::vector<std::string>> bi_csv_rows(const json& report) {
    auto num = [](const json& v) {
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
    rows.push_back({});
    rows.push_back({"坐席", "处理会话", "转人工", "评价数", "平均满意度", "占比(%)"});
    std::int64_t total = report["summary"]["total_sessions"].get<std::int64_t>();
    for (const json& a : report["agent_perf"])
        rows.push_back({a["name"].get<std::string>(), num(a["sessions"]), num(a["transferred"]),
                        num(a["rated"]), num(a["avg_rating"]),
                        num(json(percent(a["sessions"].get<std::int64_t>(), total)))});
    return rows;
}

} // namespace yanchu::analytics
