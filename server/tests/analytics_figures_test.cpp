// The dashboard figures over a small fixture whose every figure is worked out by hand below.
#include "analytics/figures.hpp"
#include "analytics/rates.hpp"
#include "analytics_db.hpp"

#include <vector>

namespace yanchu::test {
namespace {

using nlohmann::json;

// "Today" is Wednesday 2026-03-18, 15:40; a bot conversation idle since before 15:10 has ended.
constexpr const char* kNow = "2026-03-18T15:40:00";

// Three tenants share one database. A and B get traffic from the fill helpers, and C is created
// disabled and stays empty. All figures are taken at kNow.
class Figures : public AnalyticsDbTest {
  protected:
    void SetUp() override {
        AnalyticsDbTest::SetUp();
        // A fourth argument is given only for C; PlatformAddsUpEveryTenant shows that C is still
        // counted in companies but left out of active_companies.
        a = create_tenant(db(), "甲公司", "pro");
        b = create_tenant(db(), "乙公司", "enterprise");
        c = create_tenant(db(), "丙公司", "free", "disabled");
        now = at(kNow);
    }

    // Tenant A. Per conversation: ended? AI-resolved? transferred? online?
    void fill_tenant_a() {
        // 1: today 09:10, closed after a transfer: ended, transferred; rated 5.
        auto c1 = conversation(a, {"2026-03-18T09:10:00", "closed", true, "wechat"});
        rating(c1, a, 5, "2026-03-18T09:30:00");
        // 2: today 09:45, bot only, quiet since 09:50: ended and AI-resolved.
        auto c2 =
            conversation(a, {"2026-03-18T09:45:00", "ai", false, "web", "2026-03-18T09:50:00"});
        // 3: today 15:20, bot answering, last message 15:25: online, not ended. Empty source = web.
        conversation(a, {"2026-03-18T15:20:00", "ai", false, "", "2026-03-18T15:25:00"});
        // 4: today 15:30, queued for a human: online, transferred, not ended.
        conversation(a, {"2026-03-18T15:30:00", "waiting", true, "douyin"});
        // 5: yesterday, bot only but it missed the question: ended, NOT AI-resolved.
        auto c5 =
            conversation(a, {"2026-03-17T10:00:00", "ai", false, "miniapp", "2026-03-17T10:05:00"});
        // This miss, linked to conversation 5, is what keeps that ended bot-only conversation from
        // counting as AI-resolved.
        miss(a, "能开专票吗？", "2026-03-17T10:01:00", c5);
        // 6: yesterday, bot only: ended, AI-resolved.
        conversation(a, {"2026-03-17T11:00:00", "ai", false, "web"});
        // 7: yesterday, transferred and closed; rated 2.
        auto c7 = conversation(a, {"2026-03-17T20:00:00", "closed", true, "wecom"});
        rating(c7, a, 2, "2026-03-17T20:30:00");
        // 8 and 9: six days ago (first day of the 7-day range).
        conversation(a, {"2026-03-12T08:00:00", "ai", false, "wechat"});
        auto c9 = conversation(a, {"2026-03-12T12:00:00", "closed", true, "web"});
        rating(c9, a, 4, "2026-03-12T12:30:00");
        // 10: seven days ago: only in the 30- and 90-day ranges; rated 1.
        auto c10 = conversation(a, {"2026-03-11T12:00:00", "closed", true, "web"});
        rating(c10, a, 1, "2026-03-11T12:30:00");
        // 11: forty days ago: only in the 90-day range.
        conversation(a, {"2026-02-06T12:00:00", "ai", false, "web"});

        // Pending and unlinked, so it adds to miss_count without touching any conversation's
        // AI-resolved state.
        miss(a, "怎么开发票", "2026-03-16T10:00:00");             // pending
        miss(a, "旧问题", "2026-03-01T10:00:00", {}, "resolved"); // treated: not counted
        // Three entries, one of them inactive. kb_count is 3, so it counts every entry whatever
        // its active flag.
        knowledge(a, "营业时间");
        knowledge(a, "退款");
        knowledge(a, "待补充", false);
        // Three messages for A. Together with B's two, these make the platform's total_messages of
        // 5.
        message(c1, a, "2026-03-18T09:10:00");
        message(c1, a, "2026-03-18T09:11:00");
        message(c2, a, "2026-03-18T09:45:00");
    }

    // B's day: b1 is bot-only and quiet since 10:02, so it is ended and AI-resolved. b2 was handed
    // over and closed, and is rated 1. b3 is active and online. B also has one pending miss and
    // one entry.
    void fill_tenant_b() {
        conversation(b, {"2026-03-18T10:00:00", "ai", false, "web", "2026-03-18T10:02:00"});
        auto b2 = conversation(b, {"2026-03-18T11:00:00", "closed", true, "wechat"});
        rating(b2, b, 1, "2026-03-18T11:30:00");
        conversation(b, {"2026-03-18T15:35:00", "active", true, "web"});
        miss(b, "乙的问题", "2026-03-18T10:01:00");
        knowledge(b, "乙的知识");
        message(b2, b, "2026-03-18T11:00:00");
        message(b2, b, "2026-03-18T11:05:00");
    }

    std::int64_t a = 0, b = 0, c = 0;
    std::time_t now = 0;
};

// Pulls the "sessions" count out of each hourly item, in order, so a whole chart compares as one
// vector.
std::vector<std::int64_t> sessions_of(const json& items) {
    std::vector<std::int64_t> out;
    for (const auto& i : items)
        out.push_back(i["sessions"]);
    return out;
}

TEST_F(Figures, TenantSummaryOverEachRange) {
    fill_tenant_a();
    fill_tenant_b();
    struct Expected {
        int days;
        std::int64_t sessions;
        double ai_rate, transfer_rate, avg_rating;
        std::int64_t rated;
    };
    // 7 days:  9 sessions; ended 1,2,5,6,7,8,9 = 7; AI-resolved 2,6,8 = 3 -> 42.9;
    //          transferred 1,4,7,9 = 4/9 -> 44.4; ratings 5,2,4 -> 3.7.
    // 30 days: + conversation 10: 10 sessions; 3/8 -> 37.5; 5/10 -> 50; ratings +1 -> 3.0.
    // 90 days: + conversation 11: 11 sessions; 4/9 -> 44.4; 5/11 -> 45.5; ratings as 30 days.
    for (const Expected& e :
         {Expected{7, 9, 42.9, 44.4, 3.7, 3}, Expected{30, 10, 37.5, 50.0, 3.0, 4},
          Expected{90, 11, 44.4, 45.5, 3.0, 4}}) {
        // Labels any failure with the range, in days, that produced it.
        SCOPED_TRACE(e.days);
        json s = analytics::tenant_overview(db(), a, e.days, now)["summary"];
        EXPECT_EQ(s["total_sessions"], e.sessions);
        EXPECT_DOUBLE_EQ(s["ai_rate"].get<double>(), e.ai_rate);
        EXPECT_DOUBLE_EQ(s["transfer_rate"].get<double>(), e.transfer_rate);
        EXPECT_DOUBLE_EQ(s["avg_rating"].get<double>(), e.avg_rating);
        EXPECT_EQ(s["rated_count"], e.rated);
        // These three stay the same in every range: 2 online conversations, 2 pending misses and 3
        // entries.
        EXPECT_EQ(s["online_sessions"], 2); // conversations 3 and 4
        EXPECT_EQ(s["miss_count"], 2);      // the two pending misses
        EXPECT_EQ(s["kb_count"], 3);        // switched-off entries count too
    }
}

TEST_F(Figures, TenantChartsOfTheWeek) {
    fill_tenant_a();
    json o = analytics::tenant_overview(db(), a, 7, now);

    // Only today's conversations appear. Yesterday's 10:00 and 11:00 conversations leave hours 10
    // and 11 at zero.
    std::vector<std::int64_t> hourly(24, 0);
    hourly[9] = 2;  // conversations 1 and 2
    hourly[15] = 2; // conversations 3 and 4
    ASSERT_EQ(o["hourly"].size(), 24u);
    EXPECT_EQ(sessions_of(o["hourly"]), hourly);
    EXPECT_EQ(o["hourly"][0]["hour"], "00:00");
    EXPECT_EQ(o["hourly"][23]["hour"], "23:00");

    json expected_daily = json::array();
    struct Day {
        const char* date;
        int sessions;
        double ai_rate;
    };
    // Per day, ai_rate is resolved over ended. 03-12: 8 and 9 are both ended and only 8 is
    // resolved, so 1/2 = 50. 03-17: 5, 6 and 7 are ended and only 6 is resolved, so 1/3 = 33.3.
    // 03-18: 1 and 2 are ended and only 2 is resolved, so 50. Days with no sessions show 0.
    for (const Day& d :
         {Day{"03-12", 2, 50.0}, Day{"03-13", 0, 0}, Day{"03-14", 0, 0}, Day{"03-15", 0, 0},
          Day{"03-16", 0, 0}, Day{"03-17", 3, 33.3}, Day{"03-18", 4, 50.0}})
        expected_daily.push_back({{"date", d.date},
                                  {"day", std::string("2026-") + d.date},
                                  {"sessions", d.sessions},
                                  {"ai_rate", d.ai_rate}});
    EXPECT_EQ(o["daily"], expected_daily);

    // Stars run from 5 down to 1 over the 7-day ratings 5, 2 and 4. Conversation 10's 1 is older,
    // so star 1 stays at 0.
    EXPECT_EQ(o["rating_dist"], json::parse(R"([{"star":5,"count":1},{"star":4,"count":1},
        {"star":3,"count":0},{"star":2,"count":1},{"star":1,"count":0}])"));

    // Most sessions first; ties in the channel order web, wechat, miniapp, douyin, wecom.
    EXPECT_EQ(o["sources"], json::parse(R"([
        {"name":"网页","source":"web","value":4},
        {"name":"公众号","source":"wechat","value":2},
        {"name":"小程序","source":"miniapp","value":1},
        {"name":"抖音","source":"douyin","value":1},
        {"name":"企业微信","source":"wecom","value":1}])"));
}

TEST_F(Figures, AnotherTenantsDataNeverChangesATenantsFigures) {
    fill_tenant_a();
    // Snapshots are taken before B exists. After B is filled, A's whole overview must compare
    // equal in both ranges.
    json before7 = analytics::tenant_overview(db(), a, 7, now);
    json before90 = analytics::tenant_overview(db(), a, 90, now);
    fill_tenant_b();
    EXPECT_EQ(analytics::tenant_overview(db(), a, 7, now), before7);
    EXPECT_EQ(analytics::tenant_overview(db(), a, 90, now), before90);

    json only_b = analytics::tenant_overview(db(), b, 7, now)["summary"];
    EXPECT_EQ(only_b["total_sessions"], 3);
    // Only b3 is online. b1 is quiet since 10:02, which is before 15:10.
    EXPECT_EQ(only_b["online_sessions"], 1);
    EXPECT_EQ(only_b["miss_count"], 1);
    EXPECT_EQ(only_b["kb_count"], 1);
    EXPECT_EQ(only_b["rated_count"], 1);
}

// C has no sessions, so ai_rate has no ended sessions to divide by and comes out null.
// transfer_rate and avg_rating still come out 0, and every chart list keeps its full length.
TEST_F(Figures, EmptyTenantHasNullAiRateAndFullLists) {
    json o = analytics::tenant_overview(db(), c, 30, now);
    EXPECT_TRUE(o["summary"]["ai_rate"].is_null());
    EXPECT_EQ(o["summary"]["total_sessions"], 0);
    EXPECT_EQ(o["summary"]["transfer_rate"], 0);
    EXPECT_EQ(o["summary"]["avg_rating"], 0);
    EXPECT_EQ(o["hourly"].size(), 24u);
    EXPECT_EQ(o["daily"].size(), 30u);
    // A day with no sessions shows ai_rate 0, not null.
    EXPECT_EQ(o["daily"][0]["ai_rate"], 0);
    EXPECT_EQ(o["rating_dist"].size(), 5u);
    EXPECT_TRUE(o["sources"].empty());
}

// No data is filled: the daily list's dates depend only on the range and on now.
TEST_F(Figures, DailyCoversEachRangeInDateOrderEndingToday) {
    struct Range {
        int days;
        const char* first;
    };
    for (const Range& r :
         {Range{7, "2026-03-12"}, Range{30, "2026-02-17"}, Range{90, "2025-12-19"}}) {
        SCOPED_TRACE(r.days);
        json daily = analytics::tenant_overview(db(), a, r.days, now)["daily"];
        ASSERT_EQ(daily.size(), static_cast<std::size_t>(r.days));
        // The first day is today minus (days - 1). For 7 days that is 18 - 6 = the 12th.
        EXPECT_EQ(daily.front()["day"], r.first);
        EXPECT_EQ(daily.back()["day"], "2026-03-18");
        // Comparing ISO dates as strings with strict less-than checks both ascending order and
        // that no day repeats.
        for (std::size_t i = 1; i < daily.size(); ++i)
            EXPECT_LT(daily[i - 1]["day"].get<std::string>(), daily[i]["day"].get<std::string>());
    }
}

TEST_F(Figures, PlatformAddsUpEveryTenant) {
    fill_tenant_a();
    fill_tenant_b();
    json o = analytics::platform_overview(db(), 7, now);
    json s = o["summary"];
    // A: 9 sessions, 7 ended, 3 resolved; B: 3 sessions, 2 ended (b1, b2), 1 resolved (b1).
    EXPECT_EQ(s["total_sessions"], 12);
    // A resolves 3 of its 7 ended sessions and B resolves 1 of its 2, giving 4 of 9 ended.
    EXPECT_DOUBLE_EQ(s["ai_rate"].get<double>(), 44.4);   // 4 / 9
    EXPECT_DOUBLE_EQ(s["avg_rating"].get<double>(), 3.0); // 5 + 2 + 4 + 1 over 4
    EXPECT_EQ(s["online_sessions"], 3);                   // A's 3 and 4, B's active one
    EXPECT_EQ(s["companies"], 3);
    EXPECT_EQ(s["active_companies"], 2);
    EXPECT_EQ(s["total_messages"], 5);

    std::vector<std::int64_t> hourly(24, 0);
    hourly[9] = 2;
    hourly[10] = 1;
    hourly[11] = 1;
    // A's 09:10, 09:45, 15:20 and 15:30, plus B's 10:00, 11:00 and 15:35.
    hourly[15] = 3;
    EXPECT_EQ(sessions_of(o["hourly"]), hourly);
    // B's rating of 1 fills star 1, the last item, which A's week alone left at 0.
    EXPECT_EQ(o["rating_dist"][4], (json{{"star", 1}, {"count", 1}}));

    // Every tenant appears, including empty C with zero figures. B has 2 ended sessions and
    // resolves b1, so its ai_rate is 1/2 = 50.
    EXPECT_EQ(o["company_ranking"], (json::array({
                                        {{"company_id", a},
                                         {"name", "甲公司"},
                                         {"plan", "pro"},
                                         {"sessions", 9},
                                         {"ai_rate", 42.9},
                                         {"avg_rating", 3.7}},
                                        {{"company_id", b},
                                         {"name", "乙公司"},
                                         {"plan", "enterprise"},
                                         {"sessions", 3},
                                         {"ai_rate", 50.0},
                                         {"avg_rating", 1.0}},
                                        {{"company_id", c},
                                         {"name", "丙公司"},
                                         {"plan", "free"},
                                         {"sessions", 0},
                                         {"ai_rate", 0},
                                         {"avg_rating", 0}},
                                    })));
}

TEST_F(Figures, PlatformRankingAlwaysCoversTheLastWeek) {
    fill_tenant_a();
    json ranking = analytics::platform_overview(db(), 90, now)["company_ranking"];
    // Ranking rows use the last 7 days whatever range is asked for, so A shows 9 sessions rather
    // than its 90-day 11.
    EXPECT_EQ(ranking[0]["sessions"], 9); // not 11: the 90-day range does not widen it
}

TEST(Rates, RoundHalfAwayFromZeroToOneDecimal) {
    struct Case {
        std::int64_t part, whole;
        double percent;
    };
    // Worked cases: 1/16 = 6.25 rounds up to 6.3, and 1/160 = 0.625 gives 0.6. A whole of 0 yields
    // 0 instead of dividing by zero.
    for (const Case& c : {Case{1, 3, 33.3}, Case{2, 3, 66.7}, Case{1, 8, 12.5}, Case{1, 16, 6.3},
                          Case{1, 160, 0.6}, Case{0, 5, 0}, Case{5, 5, 100}, Case{3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.whole));
        EXPECT_DOUBLE_EQ(analytics::percent(c.part, c.whole), c.percent);
    }
    // 11/3 = 3.67 gives 3.7, and 0/0 gives 0.
    EXPECT_DOUBLE_EQ(analytics::average(11, 3), 3.7);
    EXPECT_DOUBLE_EQ(analytics::average(9, 2), 4.5);
    EXPECT_DOUBLE_EQ(analytics::average(0, 0), 0);
}

} // namespace
} // namespace yanchu::test
