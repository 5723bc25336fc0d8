// The BI report over a small fixture whose every figure is worked out by hand below; the
// forecast on known series; the question interpreter as a table; the language-model path
// against a fake model on loopback.
#include "analytics/bi_push.hpp"
#include "analytics/bi_questions.hpp"
#include "analytics/bi_report.hpp"
#include "analytics/forecast.hpp"
#include "analytics_db.hpp"
#include "core/auth.hpp"
#include "core/http_error.hpp"
#include "loopback_server.hpp"

#include <vector>

namespace yanchu::test {
namespace {

using nlohmann::json;

// "Today" is Wednesday 2026-03-18; the report covers Monday 16th to today.
constexpr const char* kNow = "2026-03-18T15:40:00";

class BiReport : public AnalyticsDbTest {
  protected:
    void SetUp() override {
        AnalyticsDbTest::SetUp();
        a = create_tenant(db(), "甲公司", "pro");
        b = create_tenant(db(), "乙公司", "pro");
        empty = create_tenant(db(), "丙公司", "pro");
        // Every range in these tests resolves against this moment, so "today" is 2026-03-18 and
        // the default thirty days run from 2026-02-17 to 2026-03-18.
        now = at(kNow);
        fill_a();
        fill_b();
    }

    // The username gets the tenant id appended so that equal names stay distinct across tenants,
    // while the nickname keeps the plain name; the report shows that plain name, for example "小王"
    // in agent_perf.
    std::int64_t user(std::int64_t tenant, const std::string& name, const std::string& role) {
        db().execute("INSERT INTO users(tenant_id, username, password_hash, role, nickname)"
                     " VALUES(?, ?, 'x', ?, ?)",
                     tenant, name + std::to_string(tenant), role, name);
        return db().last_insert_id();
    }
    std::int64_t conv(std::int64_t tenant, const std::string& at, const std::string& source,
                      bool transferred, std::optional<std::int64_t> agent = std::nullopt) {
        // A transferred session is stored as closed and the rest as still with the AI, so ai_rate
        // and transfer_rate split every session between them.
        auto id = conversation(tenant, {at, transferred ? "closed" : "ai", transferred, source});
        // agent_id is set only when an agent is given, and only such sessions count towards that
        // agent's row in agent_perf.
        if (agent) db().execute("UPDATE conversations SET agent_id = ? WHERE id = ?", *agent, id);
        return id;
    }
    // Every rating carries the same created_at of the 18th at noon, yet the rating on the January
    // session is left out of the report. So a rating counts by its session's date: (5+3+4)/3 =
    // 4.0, where counting the 1-star rating too would give 3.25.
    void rate(std::int64_t c, std::int64_t tenant, int stars, std::optional<std::int64_t> agent) {
        db().execute("INSERT INTO ratings(conversation_id, tenant_id, agent_id, stars, created_at)"
                     " VALUES(?, ?, ?, ?, ?)",
                     c, tenant, agent, stars, "2026-03-18T12:00:00");
    }
    // A knowledge_id ties an AI message to a knowledge entry and through it to a bot, which is how
    // bot_dist finds its sessions.
    void msg(std::int64_t c, std::int64_t tenant, const std::string& sender, const std::string& at,
             std::optional<std::int64_t> knowledge_id = std::nullopt) {
        db().execute("INSERT INTO messages(conversation_id, tenant_id, sender, content, created_at,"
                     " knowledge_id) VALUES(?, ?, ?, 'x', ?, ?)",
                     c, tenant, sender, at, knowledge_id);
    }
    // Every log has the session id 's' and no conversation link, so transfer_dist rests on each
    // log's own time and trigger, not on the conversations.
    void transfer(std::int64_t tenant, const std::string& trigger, const std::string& at) {
        db().execute("INSERT INTO transfer_logs(tenant_id, session_id, trigger_type, created_at)"
                     " VALUES(?, 's', ?, ?)",
                     tenant, trigger, at);
    }
    // SLA due time, creation and update all take the same timestamp; the creation date decides
    // which day a ticket counts on.
    void ticket(std::int64_t tenant, const std::string& status, const std::string& priority,
                const std::string& at) {
        db().execute("INSERT INTO tickets(tenant_id, title, priority, status, sla_due_at,"
                     " created_at, updated_at) VALUES(?, 't', ?, ?, ?, ?, ?)",
                     tenant, priority, status, at, at, at);
    }
    std::int64_t flow(std::int64_t tenant, const std::string& name) {
        db().execute("INSERT INTO flows(tenant_id, name, created_at, updated_at)"
                     " VALUES(?, ?, '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                     tenant, name);
        return db().last_insert_id();
    }
    void run(std::int64_t tenant, std::int64_t flow_id, const std::string& status,
             const std::string& at) {
        db().execute("INSERT INTO flow_runs(tenant_id, flow_id, trigger_text, graph, state, status,"
                     " created_at, updated_at) VALUES(?, ?, 'x', '{}', '{}', ?, ?, ?)",
                     tenant, flow_id, status, at, at);
    }
    std::int64_t bot(std::int64_t tenant, const std::string& name) {
        db().execute("INSERT INTO bots(tenant_id, name, created_at, updated_at)"
                     " VALUES(?, ?, '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                     tenant, name);
        return db().last_insert_id();
    }

    // Records outside the range lie on 2026-01-10 (also outside the last 30 days) or on
    // 2026-03-19 (after today).
    void fill_a() {
        // Two agents hold sessions, one holds none and the admin holds none; agent_perf lists only
        // the agent role.
        wang = user(a, "小王", "agent");
        li = user(a, "小李", "agent");
        user(a, "小赵", "agent"); // no sessions: listed last with zeros
        // The admin is never listed in agent_perf, even though it is a user of tenant a.
        user(a, "管理员", "admin");

        // Monday 16th: 2 sessions (1 transferred). Tuesday 17th: 3 (2 transferred).
        // Wednesday 18th: 1 (none). Hours: 09 ×3 (16th ×2, 18th), 10 ×2 (17th), 14 (17th).
        auto c1 = conv(a, "2026-03-16T09:10:00", "web", true, wang);
        // The only WeChat session: it has no agent and is not transferred.
        conv(a, "2026-03-16T09:40:00", "wechat", false);
        auto c3 = conv(a, "2026-03-17T10:05:00", "web", true, li);
        // This untransferred Douyin session gets a knowledge-backed AI answer below, which makes
        // it one of the sales bot's two sessions.
        auto c4 = conv(a, "2026-03-17T10:30:00", "douyin", false);
        auto c5 = conv(a, "2026-03-17T14:00:00", "web", true, wang);
        auto c6 = conv(a, "2026-03-18T09:15:00", "", false); // empty source counts as web
        // This January session is outside the three-day range and also outside the thirty days
        // before today, so neither the report nor the question rules count it.
        auto before = conv(a, "2026-01-10T09:00:00", "web", true, li);
        // This session lies past today, so no range that ends today or earlier includes it.
        conv(a, "2026-03-19T00:00:00", "web", false);

        // 小王's two ratings, 5 and 4, give his 4.5. Tuesday's ratings come from c3 and c5 (3 and 4)
        // and give its 3.5.
        rate(c1, a, 5, wang);
        rate(c3, a, 3, li);
        rate(c5, a, 4, wang);
        // This is 小李's only other rating. Leaving it out keeps his thirty-day average at 3.0 from
        // one rating.
        rate(before, a, 1, li); // its session is outside the range

        auto sales = bot(a, "售前机器人");
        // This bot has no knowledge entries, so it is listed with 0 sessions rather than dropped.
        bot(a, "售后机器人");
        db().execute(
            "INSERT INTO knowledge(tenant_id, question, answer, bot_id) VALUES(?, 'q', 'a', ?)", a,
            sales);
        // The entry belongs to the sales bot. The two messages that cite it (in c4 and c6) make
        // bot_dist show 2 sessions for it.
        auto k = db().last_insert_id();
        // 16th: 4 messages, 17th: 3, 18th: 2. Senders: customer 3, ai 3, agent 2, system 1.
        msg(c1, a, "customer", "2026-03-16T09:10:00");
        msg(c1, a, "ai", "2026-03-16T09:10:01");
        msg(c1, a, "system", "2026-03-16T09:11:00");
        msg(c1, a, "agent", "2026-03-16T09:12:00");
        msg(c3, a, "customer", "2026-03-17T10:05:00");
        msg(c3, a, "agent", "2026-03-17T10:06:00");
        msg(c4, a, "ai", "2026-03-17T10:30:01", k);
        msg(c6, a, "customer", "2026-03-18T09:15:00");
        msg(c6, a, "ai", "2026-03-18T09:15:01", k);
        // This message is out of range, which keeps total_messages at 9: four on the 16th, three
        // on the 17th and two on the 18th.
        msg(before, a, "customer", "2026-01-10T09:00:00");

        // In range there are two explicit requests and one negative emotion. The manual trigger on
        // January 10th is left out, so transfer_dist has only two entries.
        transfer(a, "explicit_request", "2026-03-16T09:11:00");
        transfer(a, "negative_emotion", "2026-03-17T10:05:30");
        transfer(a, "explicit_request", "2026-03-17T14:00:30");
        transfer(a, "manual", "2026-01-10T09:00:30");

        miss(a, "能开发票吗", "2026-03-16T09:20:00");
        // This question differs only by surrounding spaces and is marked resolved, yet top_misses
        // counts it with the first one as 2. So questions are trimmed before grouping, and
        // resolved misses still count.
        miss(a, " 能开发票吗 ", "2026-03-17T10:31:00", {}, "resolved");
        miss(a, "退货地址", "2026-03-18T09:16:00");
        miss(a, "旧问题", "2026-01-10T09:00:00");

        // Three tickets fall in the range: two open and one resolved, with normal, urgent and high
        // priority. The closed January ticket is outside it.
        ticket(a, "open", "normal", "2026-03-16T10:00:00");
        ticket(a, "resolved", "urgent", "2026-03-17T11:00:00");
        ticket(a, "open", "high", "2026-03-18T11:00:00");
        ticket(a, "closed", "low", "2026-01-10T11:00:00");

        auto refund = flow(a, "退款流程");
        auto booking = flow(a, "预约流程");
        // The refund flow runs three times in range, once each as completed, failed and
        // transferred. The booking flow runs once in range, because its run on the 19th is past
        // today.
        run(a, refund, "completed", "2026-03-16T12:00:00");
        run(a, refund, "failed", "2026-03-17T12:00:00");
        run(a, refund, "transferred", "2026-03-18T12:00:00");
        run(a, booking, "completed", "2026-03-18T13:00:00");
        run(a, booking, "completed", "2026-03-19T13:00:00");
    }

    // Tenant b gets exactly one record of each kind, dated inside tenant a's range, so any leak
    // between tenants would show up in either report.
    void fill_b() {
        auto agent = user(b, "乙坐席", "agent");
        auto c = conv(b, "2026-03-17T09:00:00", "wecom", true, agent);
        rate(c, b, 1, agent);
        msg(c, b, "customer", "2026-03-17T09:00:00");
        transfer(b, "manual", "2026-03-17T09:00:10");
        miss(b, "乙的问题", "2026-03-17T09:01:00");
        ticket(b, "open", "low", "2026-03-17T09:02:00");
        run(b, flow(b, "乙流程"), "completed", "2026-03-17T09:03:00");
        bot(b, "乙机器人");
    }

    // The default arguments give the three days Monday to Wednesday that every figure in fill_a is
    // worked out for.
    json report(std::int64_t tenant, const char* start = "2026-03-16",
                const char* end = "2026-03-18") {
        return analytics::bi_report(db(), tenant, {start, end}, now);
    }

    std::int64_t a = 0, b = 0, empty = 0, wang = 0, li = 0;
    std::time_t now = 0;
};

// The report's distributions are arrays of {name, value} in a fixed order, and json arrays compare
// in order. So the pairs here must be listed in the order the report emits them.
json named(std::initializer_list<std::pair<const char*, int>> items) {
    json out = json::array();
    for (const auto& [name, value] : items)
        out.push_back({{"name", name}, {"value", value}});
    return out;
}

TEST_F(BiReport, EveryFieldOverThreeDays) {
    json r = report(a);
    EXPECT_EQ(r["range"], json({{"start", "2026-03-16"}, {"end", "2026-03-18"}}));
    // 3 of the 6 sessions are transferred, so ai_rate and transfer_rate are both 50.0. The 3 rated
    // sessions make rating_rate 50.0. agent_active is 2 because only 小王 and 小李 hold sessions.
    EXPECT_EQ(r["summary"], json({{"total_sessions", 6},
                                  {"total_messages", 9},
                                  {"ai_rate", 50.0},
                                  {"transfer_rate", 50.0},
                                  {"transferred", 3},
                                  {"avg_rating", 4.0},
                                  {"rating_rate", 50.0},
                                  {"rated_count", 3},
                                  {"miss_count", 3},
                                  {"ticket_count", 3},
                                  {"flow_runs", 4},
                                  {"agent_active", 2}}));

    // There is one entry per calendar day, both ends included.
    ASSERT_EQ(r["daily"].size(), 3u);
    const json& tue = r["daily"][1];
    EXPECT_EQ(tue["date"], "2026-03-17");
    EXPECT_EQ(tue["sessions"], 3);
    EXPECT_EQ(tue["messages"], 3);
    // Rates are percentages rounded to one decimal: one untransferred session of three gives 33.3,
    // and two transferred give 66.7.
    EXPECT_EQ(tue["ai_rate"], 33.3);
    EXPECT_EQ(tue["transfer_rate"], 66.7);
    EXPECT_EQ(tue["rated"], 2);
    EXPECT_EQ(tue["avg_rating"], 3.5);
    EXPECT_EQ(tue["misses"], 1);
    EXPECT_EQ(tue["tickets"], 1);
    EXPECT_EQ(tue["flow_runs"], 1);
    // Wednesday's only session, c6, was not transferred, so its rate is 100.0.
    EXPECT_EQ(r["daily"][2]["ai_rate"], 100.0);
    EXPECT_EQ(r["daily"][0]["messages"], 4);

    const json& heat = r["heatmap"];
    EXPECT_EQ(heat["weeks"][0], "周一");
    EXPECT_EQ(heat["hours"][9], "09");
    // Rows are weekdays starting on Monday and columns are hours. c1 and c2 both start in Monday's
    // 09 hour.
    EXPECT_EQ(heat["matrix"][0][9], 2); // Monday 09:00
    EXPECT_EQ(heat["matrix"][1][10], 2);
    EXPECT_EQ(heat["matrix"][1][14], 1);
    EXPECT_EQ(heat["matrix"][2][9], 1);
    // Each session lands in exactly one cell, so the cells add up to total_sessions.
    std::int64_t cells = 0;
    for (const json& row : heat["matrix"])
        for (const json& v : row)
            cells += v.get<std::int64_t>();
    EXPECT_EQ(cells, 6);

    EXPECT_TRUE(r["forecast"].is_null()) << "three days are too few";
    // Web counts 4: c1, c3, c5 and c6, the last one with an empty source. WeChat and Douyin make
    // up the three sources.
    EXPECT_EQ(r["sources"][0]["name"], "网页");
    EXPECT_EQ(r["sources"][0]["value"], 4);
    EXPECT_EQ(r["sources"].size(), 3u);
    EXPECT_EQ(r["bot_dist"], json::parse(R"([{"name":"售前机器人","sessions":2},
                                             {"name":"售后机器人","sessions":0}])"));
    EXPECT_EQ(r["transfer_dist"], named({{"明确要求", 2}, {"负面情绪", 1}}));
    // Customer 3 (c1, c3, c6), AI 3 (c1, c4, c6), agent 2 (c1, c3) and system 1. Only the in-range
    // messages count.
    EXPECT_EQ(r["sender_dist"], named({{"客户", 3}, {"AI", 3}, {"坐席", 2}, {"系统", 1}}));
    // All five star levels appear, the empty ones with count 0, unlike the other distributions,
    // which leave out absent values.
    EXPECT_EQ(r["rating_dist"], json::parse(R"([{"star":1,"count":0},{"star":2,"count":0},
        {"star":3,"count":1},{"star":4,"count":1},{"star":5,"count":1}])"));
    EXPECT_EQ(r["ticket_status"], named({{"待处理", 2}, {"已解决", 1}}));
    EXPECT_EQ(r["ticket_priority"], named({{"普通", 1}, {"紧急", 1}, {"高", 1}}));
    EXPECT_EQ(r["flow_status"], named({{"已完成", 2}, {"失败", 1}, {"已转人工", 1}}));
    EXPECT_EQ(r["flow_ranking"], named({{"退款流程", 3}, {"预约流程", 1}}));
    // Both spellings of the invoice question merge into one entry after trimming, and it shows in
    // its trimmed form.
    EXPECT_EQ(r["top_misses"], json::parse(R"([{"question":"能开发票吗","count":2},
                                               {"question":"退货地址","count":1}])"));

    json names = json::array();
    for (const json& p : r["agent_perf"])
        names.push_back(p["name"]);
    EXPECT_EQ(names, json({"小王", "小李", "小赵"})) << "the administrator held no session";
    // 小王 holds c1 and c5; both were transferred and were rated 5 and 4.
    EXPECT_EQ(r["agent_perf"][0], json({{"agent_id", wang},
                                        {"name", "小王"},
                                        {"sessions", 2},
                                        {"transferred", 2},
                                        {"rated", 2},
                                        {"avg_rating", 4.5}}));
}

// Tenant "empty" has no records at all, but the date range still yields three daily rows.
TEST_F(BiReport, AnEmptyCompanyGetsZerosAndEmptyLists) {
    json r = report(empty);
    const json& s = r["summary"];
    EXPECT_EQ(s["total_sessions"], 0);
    // With no sessions the AI rate is null rather than 0, while the other rates and counts fall
    // back to 0.
    EXPECT_TRUE(s["ai_rate"].is_null());
    for (const char* field :
         {"total_messages", "transfer_rate", "avg_rating", "rating_rate", "rated_count",
          "miss_count", "ticket_count", "flow_runs", "agent_active"})
        EXPECT_EQ(s[field], 0) << field;
    for (const char* list :
         {"sources", "bot_dist", "transfer_dist", "ticket_status", "ticket_priority", "flow_status",
          "top_misses", "flow_ranking", "agent_perf"})
        EXPECT_EQ(r[list], json::array()) << list;
    EXPECT_EQ(r["daily"].size(), 3u);
    EXPECT_TRUE(r["daily"][0]["ai_rate"].is_null()) << "a day without sessions has no rate";
    // In the CSV the null AI rate becomes an empty cell, while a zero rate prints as "0.0".
    EXPECT_EQ(analytics::bi_csv_rows(r)[0],
              (std::vector<std::string>{"2026-03-16", "0", "0", "", "0.0", "0", "0", "0.0", "0",
                                        "0", "0"}));
}

// Tenant b's figures come only from fill_b. Its bot is listed with 0 sessions because no message
// cites a knowledge entry.
TEST_F(BiReport, SeesOnlyTheCompanysOwnRecords) {
    json r = report(b);
    EXPECT_EQ(r["summary"]["total_sessions"], 1);
    EXPECT_EQ(r["summary"]["total_messages"], 1);
    EXPECT_EQ(r["summary"]["avg_rating"], 1.0);
    EXPECT_EQ(r["summary"]["miss_count"], 1);
    EXPECT_EQ(r["summary"]["ticket_count"], 1);
    EXPECT_EQ(r["summary"]["flow_runs"], 1);
    EXPECT_EQ(r["bot_dist"], json::parse(R"([{"name":"乙机器人","sessions":0}])"));
    EXPECT_EQ(r["flow_ranking"], named({{"乙流程", 1}}));
    ASSERT_EQ(r["agent_perf"].size(), 1u);
    EXPECT_EQ(r["agent_perf"][0]["name"], "乙坐席");
}

struct RangeCase {
    const char* start;
    const char* end;
    // An empty want_start marks a case where report_range must throw HttpError.
    const char* want_start; // "" = refused with 422
    const char* want_end;
};

class BiRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BiRange, ReadsStartAndEnd) {
    const RangeCase& c = GetParam();
    std::time_t now = *parse_iso_local(kNow);
    // An empty want_start means this case expects a refusal.
    if (!*c.want_start) {
        EXPECT_THROW(analytics::report_range(c.start, c.end, now), HttpError);
        return;
    }
    auto r = analytics::report_range(c.start, c.end, now);
    EXPECT_EQ(r.start, c.want_start);
    EXPECT_EQ(r.end, c.want_end);
}

// No dates give the thirty days ending today, and an end alone gives the thirty days ending there
// (02-09 to 03-10). A reversed range, an impossible date and a slash-separated date are refused.
// 2025-03-18 to 2026-03-18 is accepted, but starting one day earlier is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiRange,
    ::testing::Values(RangeCase{"", "", "2026-02-17", "2026-03-18"},
                      RangeCase{"2026-03-01", "", "2026-03-01", "2026-03-18"},
                      RangeCase{"", "2026-03-10", "2026-02-09", "2026-03-10"},
                      RangeCase{"2026-03-10", "2026-03-10", "2026-03-10", "2026-03-10"},
                      RangeCase{"2026-03-11", "2026-03-10", "", ""},
                      RangeCase{"2026-02-30", "", "", ""}, RangeCase{"2026/03/01", "", "", ""},
                      RangeCase{"2025-03-17", "2026-03-18", "", ""},
                      RangeCase{"2025-03-18", "2026-03-18", "2025-03-18", "2026-03-18"}));

// The series starts at noon, so that adding 86400 seconds always lands on the next calendar date
// even across a 23- or 25-hour day.
std::vector<std::string> dates(int n) {
    std::vector<std::string> out;
    std::time_t t = *parse_iso_local("2026-03-01T12:00:00");
    for (int i = 0; i < n; ++i)
        out.push_back(iso_local(t + i * 86400).substr(0, 10));
    return out;
}

// The series 10, 12, …, 50 ends on 03-21. The seven forecast days start the next day, and the
// trend continues exactly with 52 … 64 and no error.
TEST(BiForecast, FollowsALinearSeriesExactly) {
    std::vector<double> y;
    for (int i = 0; i < 21; ++i)
        y.push_back(10 + 2 * i);
    json f = analytics::forecast_sessions(y, dates(21));
    ASSERT_TRUE(f.is_object());
    EXPECT_EQ(f["mae"], 0.0);
    EXPECT_EQ(f["direction"], "上升");
    EXPECT_EQ(f["dates"], json({"2026-03-22", "2026-03-23", "2026-03-24", "2026-03-25",
                                "2026-03-26", "2026-03-27", "2026-03-28"}));
    EXPECT_EQ(f["values"][0], 52.0);
    EXPECT_EQ(f["values"][6], 64.0);
}

// 14 days at 10 followed by 7 days at 13.
TEST(BiForecast, MeasuresTheErrorOnTheHeldBackWeek) {
    // Fourteen flat days, then a week at 13: the flat forecast misses each held-back day by 3.
    std::vector<double> y(14, 10.0);
    y.insert(y.end(), 7, 13.0);
    // The error is measured by forecasting the last week from the days before it. A flat 10
    // against the actual 13 gives an MAE of 3.
    json f = analytics::forecast_sessions(y, dates(21));
    ASSERT_TRUE(f.is_object());
    EXPECT_EQ(f["mae"], 3.0);
    EXPECT_EQ(f["direction"], "上升");
}

// A steady ten sessions a day, and at 01:00 the one session today has so far.
class BiForecastToday : public AnalyticsDbTest {};

// Each of the 29 days before today has ten sessions, from 01:00 to 02:30. Today has a single
// session at 00:30.
TEST_F(BiForecastToday, FitsOnlyCompleteDays) {
    std::int64_t tenant = create_tenant(db(), "甲公司", "pro");
    std::time_t now = at("2026-03-18T01:00:00");
    for (int back = 1; back < 30; ++back)
        for (int i = 0; i < 10; ++i)
            conversation(tenant, {iso_local(now - back * 86400 + i * 600)});
    conversation(tenant, {"2026-03-18T00:30:00"});

    // Whether the range ends today or yesterday, the forecast is the same flat 10. So today's
    // partial count of 1 is left out of the fit.
    for (const char* end : {"2026-03-18", "2026-03-17"}) {
        SCOPED_TRACE(end);
        json f = analytics::bi_report(db(), tenant, {"2026-02-17", end}, now)["forecast"];
        ASSERT_TRUE(f.is_object());
        EXPECT_EQ(f["direction"], "平稳");
        EXPECT_EQ(f["values"], json(std::vector<double>(7, 10.0)));
        EXPECT_EQ(f["mae"], 0.0);
    }
    json f = analytics::bi_report(db(), tenant, {"2026-02-17", "2026-03-18"}, now)["forecast"];
    // With the range ending today, the first forecast day is tomorrow.
    EXPECT_EQ(f["dates"][0], "2026-03-19") << "the forecast starts after the range shown";
}

TEST(BiForecast, FlatFallingAndTooShort) {
    EXPECT_EQ(analytics::forecast_sessions(std::vector<double>(20, 5.0), dates(20))["direction"],
              "平稳");
    std::vector<double> falling;
    // The series 60, 57, …, 3 falls by 3 a day.
    for (int i = 0; i < 20; ++i)
        falling.push_back(60 - 3 * i);
    json f = analytics::forecast_sessions(falling, dates(20));
    EXPECT_EQ(f["direction"], "下降");
    // Continuing the fall would go negative within the week, and the values are clamped at zero.
    EXPECT_EQ(f["values"][6], 0.0) << "never below zero";
    // 13 days give no forecast and 20 days do, so a forecast needs at least 14 data points. An
    // all-zero series still gets one.
    EXPECT_TRUE(analytics::forecast_sessions(std::vector<double>(13, 5.0), dates(13)).is_null());
    EXPECT_TRUE(analytics::forecast_sessions(std::vector<double>(20, 0.0), dates(20)).is_object());
}

struct QuestionCase {
    const char* question;
    const char* answer; // exact, or the beginning when `prefix`
    bool prefix = false;
};

// The question table runs against tenant a's fixture, so the expected figures are the ones worked
// out in fill_a.
class BiQuestions : public BiReport, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(BiQuestions, AnswersFromTheReport) {
    const QuestionCase& c = GetParam();
    // The rules parse the question into a range relative to now, build the report for that range
    // through the callback, and phrase the answer from it.
    auto answer = analytics::answer_by_rules(
        c.question,
        [&](const analytics::ReportRange& r) { return analytics::bi_report(db(), a, r, now); },
        now);
    EXPECT_EQ(answer.source, "rule");
    if (c.prefix)
        EXPECT_EQ(answer.answer.rfind(c.answer, 0), 0u) << answer.answer;
    else
        EXPECT_EQ(answer.answer, c.answer);
}

// This is the prefix of every answer whose question names no period: the thirty days ending today.
#define D30 "近30天（2026-02-17 ~ 2026-03-18）"
// Last week runs Monday to Sunday before this week, 03-09 to 03-15. Last month is all of February.
// Web has 4 of 6 sessions (66.7%) and Douyin 1 of 6 (16.7%). The 09 hour holds 3 of 6 sessions. 小李
// has one 3.0 rating in thirty days because his January session is outside them.
INSTANTIATE_TEST_SUITE_P(
    Table, BiQuestions,
    ::testing::Values(
        QuestionCase{"昨天有多少会话", "昨天（2026-03-17）共有 3 个会话。"},
        QuestionCase{"今天有多少会话？", "今天（2026-03-18）共有 1 个会话。"},
        QuestionCase{"前天的消息有多少条", "前天（2026-03-16）共有 4 条消息。"},
        QuestionCase{"本周转人工率是多少",
                     "本周（2026-03-16 ~ 2026-03-18）转人工率为 50.0%（3 / 6 个会话）。"},
        QuestionCase{
            "本周 AI 解决率",
            "本周（2026-03-16 ~ 2026-03-18）AI 解决率（未转人工的会话占比）为 50.0%（3 / 6 "
            "个会话）。"},
        QuestionCase{"上周有多少会话", "上周（2026-03-09 ~ 2026-03-15）共有 0 个会话。"},
        QuestionCase{"上个月满意度怎么样", "上月（2026-02-01 ~ 2026-02-28）还没有收到评价。"},
        QuestionCase{"满意度最高的坐席是谁",
                     D30 "满意度最高的坐席是小王，平均 4.5 分（2 次评价）。"},
        QuestionCase{"满意度最低的坐席", D30 "满意度最低的坐席是小李，平均 3.0 分（1 次评价）。"},
        QuestionCase{"接待会话最多的坐席是谁",
                     D30 "接待会话最多的坐席是小王，处理会话 2 个，其中转人工 2 个，收到评价 2 "
                         "次，平均满意度 4.5 分。"},
        QuestionCase{"小李处理了多少会话",
                     D30 "坐席小李处理会话 1 个，其中转人工 1 个，收到评价 1 次，平均满意度 3.0 "
                         "分。"},
        QuestionCase{"哪天咨询最多", D30 "最多的一天是 2026-03-17，共 3 个会话。"},
        QuestionCase{"哪天消息最多", D30 "最多的一天是 2026-03-16，共 4 条消息。"},
        QuestionCase{"未命中最多的问题是什么",
                     D30 "未命中最多的问题：1. 能开发票吗（2 次）；2. 退货地址（1 次）。"},
        QuestionCase{"昨天未命中多少次", "昨天（2026-03-17）知识库未命中的咨询共 1 次。"},
        QuestionCase{"哪个渠道咨询量最多？", D30 "咨询量最多的渠道是网页，共 4 个会话，占 66.7%。"},
        QuestionCase{"抖音有多少会话", D30 "抖音渠道共 1 个会话，占全部会话的 16.7%。"},
        QuestionCase{"平均满意度如何？",
                     D30 "平均满意度 4.0 分（满分 5 分），共 3 次评价，评价率 50.0%。"},
        QuestionCase{"咨询高峰在什么时段？",
                     D30 "咨询高峰在 09:00–10:00，共 3 个会话，占全部 6 个会话的 50.0%。"},
        QuestionCase{"转人工的原因有哪些",
                     D30 "转人工原因：1. 明确要求（2 次）；2. 负面情绪（1 次）。"},
        QuestionCase{
            "近7天工单有多少",
            "近7天（2026-03-12 ~ 2026-03-18）新开工单 3 个，其中待处理 2 个，已解决 1 个。"},
        QuestionCase{"流程运行最多的是哪个",
                     D30 "运行最多的流程：1. 退款流程（3 次）；2. 预约流程（1 次）。"},
        QuestionCase{"哪个机器人接待最多", D30 "接待会话最多的机器人是售前机器人，共 2 个会话。"},
        QuestionCase{"有多少坐席活跃", D30 "有 2 名坐席接待过会话。"},
        QuestionCase{"最近 14 天转人工多少次",
                     "近14天（2026-03-05 ~ 2026-03-18）共有 3 个会话转人工。"},
        QuestionCase{"未来一周会话量趋势？",
                     "根据" D30 "的每日会话数（Holt 线性平滑）预测未来 7 天：03-19 约 ", true},
        QuestionCase{"今天的会话量预测",
                     "今天（2026-03-18）只有 1 天数据，至少需要 14 天才能预测，暂无预测。"},
        // Declined: a time the report cannot cover, a filter it does not have, no metric.
        QuestionCase{"去年有多少会话", "报表只能按天统计", true},
        QuestionCase{"退款相关的会话有多少", "报表只按日期、渠道、坐席和机器人统计", true},
        QuestionCase{"销售额是多少", "报表只按日期、渠道、坐席和机器人统计", true},
        QuestionCase{"今天天气怎么样", "抱歉，我没能理解这个问题。我只根据报表里的真实数据回答",
                     true},
        QuestionCase{"会话最多", "这个问题要比较的对象不明确", true},
        QuestionCase{"近几天有多少会话", "报表只能按天统计", true},
        // Declined: a subject or a period the grammar does not read, next to words it does.
        QuestionCase{"火星上的会话数是多少？",
                     "报表只统计本公司的会话、消息、渠道、坐席、机器人、工单和流程，没有「火星上」"
                     "的数据。我只根据报表里的真实数据回答",
                     true},
        QuestionCase{"我家猫的转人工率是多少？",
                     "报表只统计本公司的会话、消息、渠道、坐席、机器人、"
                     "工单和流程，没有「我家猫」的数据。",
                     true},
        QuestionCase{"2099年有多少会话？", "报表只能按天统计", true},
        QuestionCase{"上个世纪的满意度如何？", "报表只能按天统计", true},
        QuestionCase{"3月5日有多少会话", "报表只能按天统计", true},
        QuestionCase{"平均每天有多少会话", "报表只能按天统计", true}));

// These are the example questions offered to users; none of them may fall through to the decline
// text.
TEST_F(BiReport, EveryExampleAndSuggestionIsAnswered) {
    for (const char* q : {"昨天有多少会话？", "本周转人工率是多少？", "满意度最高的坐席是谁？",
                          "哪天咨询最多？", "未命中最多的问题是什么？", "哪个渠道咨询量最多？",
                          "咨询高峰在什么时段？", "未来一周会话量趋势？", "平均满意度如何？",
                          "请问小王接待了多少会话？", "近 90 天的评价率"}) {
        auto answer = analytics::answer_by_rules(
            q,
            [&](const analytics::ReportRange& r) {
                return report(a, r.start.c_str(), r.end.c_str());
            },
            now);
        EXPECT_EQ(answer.answer.find("我只根据报表里的真实数据回答"), std::string::npos)
            << q << ": " << answer.answer;
    }
}

TEST_F(BiReport, ADeclineOffersExampleQuestions) {
    auto answer = analytics::answer_by_rules(
        "帮我写首诗",
        [&](const analytics::ReportRange& r) { return report(a, r.start.c_str(), r.end.c_str()); },
        now);
    EXPECT_NE(answer.answer.find("昨天有多少会话？"), std::string::npos) << answer.answer;
    // The example questions in a decline must contain no digits, or this check would fail.
    EXPECT_EQ(answer.answer.find_first_of("0123456789"), std::string::npos)
        << "no figure in a decline: " << answer.answer;
}

TEST_F(BiReport, CsvHasOneRowPerDayThenTheAgentTable) {
    auto rows = analytics::bi_csv_rows(report(a));
    // There are three day rows with no header, one blank separator row, the agent header, and one
    // row for each of the three agents.
    ASSERT_EQ(rows.size(), 3u + 1 + 1 + 3);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2026-03-17", "3", "3", "33.3", "66.7", "2", "2",
                                                 "3.5", "1", "1", "1"}));
    EXPECT_TRUE(rows[3].empty());
    EXPECT_EQ(rows[4][0], "坐席");
    // The last column is 小王's share of all sessions: 2 of 6 gives 33.3.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"小王", "2", "2", "2", "4.5", "33.3"}));
}

TEST_F(BiReport, PushSendsYesterdaysSummaryToEveryMember) {
    // With no member ids saved, sending is refused with this message.
    EXPECT_EQ(analytics::send_daily_summary(db(), a, now), "未推送：请先填写企微成员 ID");
    // Member ids are trimmed, split on both ASCII and full-width commas, deduplicated in
    // first-seen order, and emptied of blanks.
    analytics::save_push_settings(db(), a, {"1", " ZhangSan，LiSi,ZhangSan ,"});
    EXPECT_EQ(analytics::read_push_settings(db(), a).wecom_user, "ZhangSan,LiSi");
    // The summary is for yesterday, 03-17, which had 3 sessions in tenant a.
    std::string result = analytics::send_daily_summary(db(), a, now);
    EXPECT_EQ(result.rfind("已推送", 0), 0u) << result;
    // One outbox row is written per member, in the saved order; body keeps the last row's text for
    // the checks below.
    auto st = db().query("SELECT recipient, body FROM provider_outbox WHERE provider = 'wecom'"
                         " AND tenant_id = ? ORDER BY id",
                         a);
    std::vector<std::string> to;
    std::string body;
    while (st.step()) {
        to.push_back(st.text(0));
        body = st.text(1);
    }
    EXPECT_EQ(to, (std::vector<std::string>{"ZhangSan", "LiSi"}));
    EXPECT_NE(body.find("2026-03-17"), std::string::npos) << body;
    EXPECT_NE(body.find("会话 3 个"), std::string::npos) << body;

    // A "1" with no members is refused, and so are a first field of "2" and an id with a space and
    // "!".
    EXPECT_THROW(analytics::save_push_settings(db(), a, {"1", ""}), HttpError);
    EXPECT_THROW(analytics::save_push_settings(db(), a, {"2", "x"}), HttpError);
    EXPECT_THROW(analytics::save_push_settings(db(), a, {"0", "bad id!"}), HttpError);
}

// The demo history is written the way live traffic writes it: every hand-over has its record
// with its trigger and time, and every answer from knowledge names its entry.
TEST(BiDemoHistory, HandOversAndKnowledgeAnswersAreRecorded) {
    // The seeded data directory holds the demo history that these queries check.
    std::filesystem::path dir = make_seeded_data_dir();
    {
        db::Database db(database_location(dir));
        auto count = [&](const char* sql) {
            auto st = db.query(sql);
            st.step();
            return st.int64(0);
        };
        EXPECT_GT(count("SELECT COUNT(*) FROM conversations WHERE transferred = 1"), 100);
        // Each transferred conversation needs a log with the same tenant, trigger and time as the
        // conversation records.
        EXPECT_EQ(count("SELECT COUNT(*) FROM conversations c WHERE transferred = 1 AND NOT EXISTS"
                        " (SELECT 1 FROM transfer_logs t WHERE t.conversation_id = c.id"
                        " AND t.trigger_type = c.transfer_trigger"
                        " AND t.created_at = c.transferred_at AND t.tenant_id = c.tenant_id)"),
                  0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM transfer_logs t JOIN conversations c"
                        " ON c.id = t.conversation_id WHERE t.context_snapshot NOT LIKE"
                        " '%\"sender\":\"customer\"%'"),
                  0)
            << "the hand-over keeps the customer's words";

        EXPECT_GT(count("SELECT COUNT(*) FROM messages WHERE sender = 'ai' AND knowledge_id IS NOT"
                        " NULL"),
                  100);
        // Every AI reply except the fallback, which starts with "抱歉", must equal the answer of the
        // knowledge entry it cites in the same tenant.
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages m WHERE m.sender = 'ai' AND m.content NOT"
                        " LIKE '抱歉%' AND NOT EXISTS (SELECT 1 FROM knowledge k WHERE"
                        " k.id = m.knowledge_id AND k.tenant_id = m.tenant_id"
                        " AND k.answer = m.content)"),
                  0)
            << "every answer but the fallback names the entry that gave it";
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sender = 'ai' AND content LIKE '抱歉%'"
                        " AND knowledge_id IS NOT NULL"),
                  0);
        // The hit counts kept on knowledge entries must add up to the messages that cite an entry.
        EXPECT_EQ(count("SELECT SUM(hit_count) FROM knowledge"),
                  count("SELECT COUNT(*) FROM messages WHERE knowledge_id IS NOT NULL"));

        // The report's hand-over reasons account for every transferred session.
        auto tenant = default_tenant_id(db);
        ASSERT_TRUE(tenant);
        std::time_t now = now_unix();
        json r = analytics::bi_report(db, *tenant, analytics::last_days_range(now, 60), now);
        std::int64_t reasons = 0;
        for (const json& t : r["transfer_dist"])
            reasons += t["value"].get<std::int64_t>();
        // Every transferred session in the sixty days must have a hand-over reason, so the reasons
        // sum to the transferred count.
        EXPECT_EQ(reasons, r["summary"]["transferred"].get<std::int64_t>());
        EXPECT_GT(reasons, 0);
    }
    std::error_code ec;
    drop_test_database(dir);

    // The error_code overload keeps a failed removal from throwing during cleanup.
    std::filesystem::remove_all(dir, ec);
}

// The service with a fake language model on loopback.
class BiAskWithModel : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_seeded_data_dir();
        // The service is started as its own process, with its language-model URL pointing at the
        // loopback fake.
        service = std::make_unique<ServiceProcess>(
            dir, std::vector<std::string>{"--llm-url", model.url("/v1"), "--llm-model", "fake",
                                          "--allow-private-targets"});
        service->start();
        http = std::make_unique<HttpClient>(service->base_url());
        db::Database db(database_location(dir));
        // The questions are asked as the admin user, with a session token issued straight into the
        // database.
        token = issue_session(db, *user_id_by_name(db, "admin"), 3600);
    }
    // Teardown goes in order: the client is released first, then the service process, and only
    // then are the database and directory removed.
    void TearDown() override {
        http.reset();
        service.reset();
        std::error_code ec;
        drop_test_database(dir);

        std::filesystem::remove_all(dir, ec);
    }

    // model is declared first, so it outlives the service that calls it when the fixture is
    // destroyed.
    LoopbackServer model;
    std::filesystem::path dir;
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<HttpClient> http;
    std::string token;
};

TEST_F(BiAskWithModel, TheModelGetsTheQuestionAndTheReport) {
    model.route("/v1/chat/completions",
                {200,
                 R"({"choices":[{"message":{"content":"近30天会话量平稳。"}}]})",
                 {{"Content-Type", "application/json"}}});
    // The question is sent padded with spaces.
    auto r = http->post_json("/api/analytics/bi/ask", {{"question", "  会话量怎么样？ "}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["answer"], "近30天会话量平稳。");
    EXPECT_EQ(r.json()["source"], "llm");
    ASSERT_EQ(model.seen().size(), 1u);
    json sent = json::parse(model.seen()[0].body);
    std::string user = sent["messages"].back()["content"];
    // The model receives the question trimmed, after "问题：", and the report JSON in the same last
    // message.
    EXPECT_NE(user.find("问题：会话量怎么样？"), std::string::npos) << user;
    // The report's field names reach the model as JSON text.
    EXPECT_NE(user.find("\"total_sessions\""), std::string::npos) << user;
}

TEST_F(BiAskWithModel, AFailedModelFallsBackToTheRules) {
    // The fake model answers with a 500 error.
    model.route("/v1/chat/completions", {500, R"({"error":{"message":"overloaded"}})"});
    auto r = http->post_json("/api/analytics/bi/ask", {{"question", "今天有多少会话"}}, token);
    // A model failure still returns 200 to the caller, with the rule-based answer in place of the
    // model's.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["source"], "rule");
    EXPECT_EQ(r.json()["answer"].get<std::string>().rfind("今天（", 0), 0u) << r.body;
}

} // namespace
} // namespace yanchu::test
