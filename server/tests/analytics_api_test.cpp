// GET /analytics/overview and /analytics/platform over HTTP: who may call what, the range
// parameter, the shape the dashboard reads, and tenant isolation against the demo data.
#include "access_table.hpp"
#include "analytics_db.hpp"

namespace yanchu::test {
namespace {

using nlohmann::json;

// The suggestion ids do not exist: callers who get past the role check meet 404.
INSTANTIATE_TEST_SUITE_P(
    Analytics, EndpointAccess,
    ::testing::Values(
        AccessRow{"GET", "/api/analytics/overview?days=7", "", "admin", 200},
        AccessRow{"GET", "/api/analytics/overview?days=7", "", "agent1", 403},
        AccessRow{"GET", "/api/analytics/overview?days=7", "", "super", 403},
        AccessRow{"GET", "/api/analytics/overview?days=7", "", "", 401},
        AccessRow{"GET", "/api/analytics/platform?days=7", "", "super", 200},
        AccessRow{"GET", "/api/analytics/platform?days=7", "", "admin", 403},
        AccessRow{"GET", "/api/analytics/platform?days=7", "", "agent1", 403},
        AccessRow{"GET", "/api/analytics/platform?days=7", "", "", 401},
        AccessRow{"GET", "/api/analytics/suggestions", "", "admin", 200},
        AccessRow{"GET", "/api/analytics/suggestions", "", "agent1", 403},
        AccessRow{"GET", "/api/analytics/suggestions", "", "super", 403},
        AccessRow{"GET", "/api/analytics/suggestions", "", "", 401},
        AccessRow{"POST", "/api/analytics/suggestions/generate", "", "admin", 200},
        AccessRow{"POST", "/api/analytics/suggestions/generate", "", "agent1", 403},
        AccessRow{"POST", "/api/analytics/suggestions/999999/apply", "", "admin", 404},
        AccessRow{"POST", "/api/analytics/suggestions/999999/apply", "", "agent1", 403},
        AccessRow{"POST", "/api/analytics/suggestions/999999/apply", "", "super", 403},
        AccessRow{"POST", "/api/analytics/suggestions/999999/apply", "", "", 401},
        AccessRow{"POST", "/api/analytics/suggestions/999999/ignore", "", "admin", 404},
        AccessRow{"POST", "/api/analytics/suggestions/999999/ignore", "", "agent1", 403},
        AccessRow{"POST", "/api/analytics/suggestions/999999/ignore", "", "", 401}));

using AnalyticsApi = ServiceTest;

// days must be 7, 30 or 90; any other number, a non-number, a trailing character or a sign is
// refused with 422 and the same detail, and leaving days out gives 7 daily rows.
TEST_F(AnalyticsApi, RangeIsOneOfTheDashboardsChoices) {
    std::string admin = token_for("admin");
    for (const char* bad : {"0", "1", "14", "365", "abc", "7x", "-7"}) {
        auto r = http().get(std::string("/api/analytics/overview?days=") + bad, admin);
        EXPECT_EQ(r.status, 422) << bad << ": " << r.body;
        EXPECT_EQ(r.detail(), "统计范围只能是 7、30 或 90 天");
    }
    auto r = http().get("/api/analytics/overview", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["daily"].size(), 7u);
}

// Each view, for each range, must have 24 hourly rows labelled 00:00 to 23:00, one daily row per
// day in ascending order ending today, and five rating rows from 5 stars down to 1 whose counts
// add up to rated_count.
TEST_F(AnalyticsApi, EveryViewHas24HoursEachDayOfTheRangeAndFiveStars) {
    struct View {
        const char* path;
        const char* user;
    };
    for (const View& v :
         {View{"/api/analytics/overview", "admin"}, View{"/api/analytics/platform", "super"}}) {
        for (int days : {7, 30, 90}) {
            SCOPED_TRACE(std::string(v.path) + " " + std::to_string(days));
            auto r = http().get(std::string(v.path) + "?days=" + std::to_string(days),
                                token_for(v.user));
            ASSERT_EQ(r.status, 200) << r.body;
            json o = r.json();
            ASSERT_EQ(o["hourly"].size(), 24u);
            for (int h = 0; h < 24; ++h) {
                // "23:00" needs 6 bytes with its terminator, so 8 is enough for every label.
                char label[8];
                std::snprintf(label, sizeof label, "%02d:00", h);
                EXPECT_EQ(o["hourly"][h]["hour"], label);
            }
            ASSERT_EQ(o["daily"].size(), static_cast<std::size_t>(days));
            for (std::size_t i = 1; i < o["daily"].size(); ++i)
                EXPECT_LT(o["daily"][i - 1]["day"].get<std::string>(),
                          o["daily"][i]["day"].get<std::string>());
            // The first 10 characters of the local time are its date, so the last day in the range
            // is today.
            EXPECT_EQ(o["daily"].back()["day"], iso_local_now().substr(0, 10));
            ASSERT_EQ(o["rating_dist"].size(), 5u);
            std::int64_t rated = 0;
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(o["rating_dist"][i]["star"], 5 - i);
                rated += o["rating_dist"][i]["count"].get<std::int64_t>();
            }
            EXPECT_EQ(o["summary"]["rated_count"], rated);
        }
    }
}

// The demo data must give a 30-day view with traffic, ratings, transfers, misses and at least five
// sources, and a platform view covering at least three companies on the pro, enterprise and free
// plans.
TEST_F(AnalyticsApi, DemoHistoryIsWorthLookingAt) {
    json o = http().get("/api/analytics/overview?days=30", token_for("admin")).json();
    EXPECT_GT(o["summary"]["total_sessions"].get<int>(), 300);
    EXPECT_GT(o["summary"]["rated_count"].get<int>(), 20);
    EXPECT_GT(o["summary"]["transfer_rate"].get<double>(), 0);
    EXPECT_GT(o["summary"]["miss_count"].get<int>(), 0);
    EXPECT_GE(o["sources"].size(), 5u);
    // Every past day has traffic (today may have none yet just after midnight).
    for (std::size_t i = 0; i + 1 < o["daily"].size(); ++i)
        EXPECT_GT(o["daily"][i]["sessions"].get<int>(), 0) << o["daily"][i];

    json p = http().get("/api/analytics/platform?days=30", token_for("super")).json();
    // The platform total covers every company, so it must exceed the demo company's own total.
    EXPECT_GT(p["summary"]["total_sessions"], o["summary"]["total_sessions"]);
    EXPECT_GE(p["summary"]["companies"].get<int>(), 3);
    std::set<std::string> plans;
    for (const auto& row : p["company_ranking"])
        plans.insert(row["plan"].get<std::string>());
    EXPECT_TRUE(plans.contains("pro") && plans.contains("enterprise") && plans.contains("free"));
}

// Writes one conversation in each of the states ai, waiting and closed for the second company,
// each with a message, plus a 1-star rating on the closed one, a knowledge entry and a miss,
// directly into the database; the demo company's 30-day overview must then be equal as a whole
// JSON value.
TEST_F(AnalyticsApi, AnotherTenantsActivityLeavesTheAnswerUnchanged) {
    std::string admin = token_for("admin");
    auto before = http().get("/api/analytics/overview?days=30", admin).json();

    std::int64_t b = tenant_id("乙方测试公司");
    std::string now = iso_local_now();
    for (const char* status : {"ai", "waiting", "closed"}) {
        db().execute(
            "INSERT INTO conversations(session_id, tenant_id, status, transferred, created_at,"
            " last_message_at) VALUES(?, ?, ?, ?, ?, ?)",
            std::string("iso-") + status, b, status, std::string(status) != "ai", now, now);
        std::int64_t id = db().last_insert_id();
        db().execute("INSERT INTO messages(conversation_id, tenant_id, sender, content) VALUES(?, "
                     "?, 'customer', 'x')",
                     id, b);
        if (std::string(status) == "closed")
            db().execute("INSERT INTO ratings(conversation_id, tenant_id, stars, created_at) "
                         "VALUES(?, ?, 1, ?)",
                         id, b, now);
    }
    db().execute("INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, 'q', 'a')", b);
    db().execute("INSERT INTO knowledge_misses(tenant_id, question) VALUES(?, 'q')", b);

    auto after = http().get("/api/analytics/overview?days=30", admin).json();
    EXPECT_EQ(after, before);
    // The second company's own 7-day summary counts exactly what was written: 3 sessions, of which
    // the 2 that are not closed are online, 1 knowledge entry, 1 miss and 1 rating.
    auto own = http().get("/api/analytics/overview?days=7", token_for("admin_b")).json()["summary"];
    EXPECT_EQ(own["total_sessions"], 3);
    EXPECT_EQ(own["online_sessions"], 2);
    EXPECT_EQ(own["kb_count"], 1);
    EXPECT_EQ(own["miss_count"], 1);
    EXPECT_EQ(own["rated_count"], 1);
}

} // namespace
} // namespace yanchu::test
