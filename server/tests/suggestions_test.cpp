// Knowledge-optimisation suggestions: the analysis of unanswered questions, apply and ignore,
// and the per-tenant list over HTTP.
#include "analytics/suggestions.hpp"
#include "analytics_db.hpp"
#include "core/http_error.hpp"

#include <set>

namespace yanchu::test {
namespace {

using nlohmann::json;

// A fixed clock for analysis: the seven-day window runs back from here, so period_start below is
// the day six days before it.
constexpr const char* kNow = "2026-03-18T15:40:00";

// Two fresh tenants, a and b, keep every test's misses and suggestions apart; pending returns only
// the items of a tenant's pending list.
class SuggestionStore : public AnalyticsDbTest {
  protected:
    void SetUp() override {
        AnalyticsDbTest::SetUp();
        a = create_tenant(db(), "甲公司", "pro");
        b = create_tenant(db(), "乙公司", "free");
    }
    json pending(std::int64_t tenant) {
        return analytics::list_suggestions(db(), tenant, std::string("pending"))["items"];
    }
    std::int64_t a = 0, b = 0;
};

TEST_F(SuggestionStore, AnalysisGroupsRecentWaitingMissesAskedTwiceOrMore) {
    // Same question up to blanks and closing punctuation: three times, newest wording kept.
    miss(a, "能开专票吗", "2026-03-13T09:00:00", {}, "pending", "", "LLM：可以开");
    // The sixth argument of miss is read as an agent's answer and the seventh as the LLM's, as the
    // candidate_answer check below shows.
    miss(a, " 能开专票吗？", "2026-03-16T09:00:00", {}, "pending", "坐席：可以，选择专票即可");
    miss(a, "能开专票吗?", "2026-03-17T09:00:00");
    // Asked twice, but once before the 7-day window and once already treated: no suggestion.
    miss(a, "支持分期吗", "2026-03-11T09:00:00");
    miss(a, "支持分期吗", "2026-03-17T09:00:00");
    miss(a, "支持分期吗", "2026-03-17T10:00:00", {}, "resolved");
    // Asked twice without any answer: suggestion without candidate answer.
    miss(a, "有发票吗", "2026-03-14T09:00:00");
    miss(a, "有发票吗", "2026-03-15T09:00:00");
    // Another tenant's misses never feed A's suggestions.
    miss(b, "能开专票吗", "2026-03-17T09:00:00");
    miss(b, "能开专票吗", "2026-03-17T09:10:00");

    // Two suggestions result: the special-invoice question, counted 3 times, and the invoice
    // question, counted 2; the instalment question has one ask outside the window and one already
    // resolved, and tenant b's misses are ignored.
    EXPECT_EQ(analytics::generate_suggestions(db(), a, at(kNow)), 2);
    json items = pending(a);
    ASSERT_EQ(items.size(), 2u) << items.dump();
    // Of the three wordings, the newest one (with a half-width question mark) is the one kept.
    EXPECT_EQ(items[0]["question"], "能开专票吗?");
    EXPECT_EQ(items[0]["frequency"], 3);
    EXPECT_EQ(items[0]["period_start"], "2026-03-12");
    EXPECT_EQ(items[0]["candidate_answer"],
              "坐席：可以，选择专票即可"); // an agent's beats the LLM's
    EXPECT_EQ(items[0]["status"], "pending");
    EXPECT_EQ(items[1]["question"], "有发票吗");
    // A question with no answer gets a null candidate rather than an empty string.
    EXPECT_TRUE(items[1]["candidate_answer"].is_null());
    for (const char* field : {"id", "suggestion", "created_at"})
        EXPECT_TRUE(items[0].contains(field)) << field;

    // A second run adds nothing while those suggestions are pending, nor once one is ignored.
    EXPECT_EQ(analytics::generate_suggestions(db(), a, at(kNow)), 0);
    // Ignoring one pending suggestion still does not let a third run recreate it.
    analytics::ignore_suggestion(db(), a, items[0]["id"]);
    EXPECT_EQ(analytics::generate_suggestions(db(), a, at(kNow)), 0);
    EXPECT_TRUE(pending(b).empty());
}

TEST_F(SuggestionStore, DailyAnalysisRunsOnceAfterEach3AM) {
    struct Step {
        const char* now;
        bool runs;
    };
    // Never analysed: due at once. Then again only once the clock has passed the next 03:00.
    for (const Step& step : {Step{"2026-03-18T15:40:00", true}, Step{"2026-03-18T23:59:00", false},
                             Step{"2026-03-19T02:59:59", false}, Step{"2026-03-19T03:00:00", true},
                             Step{"2026-03-19T03:01:00", false}, Step{"2026-03-21T01:00:00", true},
                             Step{"2026-03-21T02:00:00", false}}) {
        // SCOPED_TRACE tags any failure with the step's time.
        SCOPED_TRACE(step.now);
        // Trace: the first call ever runs; 23:59 and 02:59:59 the next night are before the next
        // 03:00, so no; 03:00:00 exactly runs; 03:01 no; two days later at 01:00 runs, because
        // 03:00 passed in between; 02:00 no.
        EXPECT_EQ(analytics::analyse_if_due(db(), a, at(step.now)), step.runs);
    }
    // An analysis on demand counts as the day's run.
    analytics::generate_suggestions(db(), b, at("2026-03-18T04:00:00"));
    // The on-demand run at 04:00 marks that day as analysed, so 20:00 the same day is not due.
    EXPECT_FALSE(analytics::analyse_if_due(db(), b, at("2026-03-18T20:00:00")));

    // A due run really analyses: a question asked twice since becomes a suggestion.
    miss(a, "新问题", "2026-03-21T09:00:00");
    miss(a, "新问题", "2026-03-21T10:00:00");
    // The previous run was at 01:00 the day before, so an 03:00 lies between it and 03:30 and the
    // run is due; it sees the two new misses.
    EXPECT_TRUE(analytics::analyse_if_due(db(), a, at("2026-03-22T03:30:00")));
    EXPECT_EQ(pending(a).size(), 1u);
}

TEST_F(SuggestionStore, ApplyWritesKnowledgeAndLearnsTheMatchingMisses) {
    auto m1 = miss(a, "能开专票吗？", "2026-03-16T09:00:00");
    auto m2 = miss(a, "能开专票吗", "2026-03-17T09:00:00");
    auto other = miss(a, "别的问题", "2026-03-17T09:00:00");
    auto with_answer = analytics::add_suggestion(
        db(), a, {"能开专票吗？", 2, "2026-03-12", std::string("可以开专票"), "建议采纳"});
    auto without =
        analytics::add_suggestion(db(), a, {"有发票吗", 2, "2026-03-12", std::nullopt, "建议补充"});

    // The knowledge entry keeps the suggestion's question verbatim, takes the candidate as answer
    // and starts active.
    json answer = analytics::apply_suggestion(db(), a, with_answer);
    auto entry =
        db().query("SELECT tenant_id, question, answer, active FROM knowledge WHERE id = ?",
                   answer["knowledge_id"].get<std::int64_t>());
    ASSERT_TRUE(entry.step());
    EXPECT_EQ(entry.int64(0), a);
    EXPECT_EQ(entry.text(1), "能开专票吗？");
    EXPECT_EQ(entry.text(2), "可以开专票");
    EXPECT_EQ(entry.int64(3), 1);
    EXPECT_FALSE(answer["msg"].get<std::string>().empty());

    // Formats a miss as "status/learned" for compact comparison.
    auto state = [&](std::int64_t id) {
        auto st = db().query("SELECT status, learned FROM knowledge_misses WHERE id = ?", id);
        st.step();
        return st.text(0) + "/" + std::to_string(st.int64(1));
    };
    // Both misses whose wording matches up to the full-width question mark become resolved and
    // learned, while the unrelated miss stays pending.
    EXPECT_EQ(state(m1), "resolved/1");
    EXPECT_EQ(state(m2), "resolved/1");
    EXPECT_EQ(state(other), "pending/0");

    // Without a candidate answer: a switched-off entry whose answer is still to be written.
    json second = analytics::apply_suggestion(db(), a, without);
    auto blank = db().query("SELECT answer, active FROM knowledge WHERE id = ?",
                            second["knowledge_id"].get<std::int64_t>());
    ASSERT_TRUE(blank.step());
    EXPECT_EQ(blank.text(0), "");
    EXPECT_EQ(blank.int64(1), 0);

    // Both suggestions are listed as applied, and handled_at is set.
    json applied = analytics::list_suggestions(db(), a, std::string("applied"))["items"];
    EXPECT_EQ(applied.size(), 2u);
    EXPECT_FALSE(applied[0]["handled_at"].is_null());
}

TEST_F(SuggestionStore, OnlyPendingSuggestionsOfTheOwnTenantCanBeTreated) {
    auto mine = analytics::add_suggestion(db(), a, {"问题", 2, "2026-03-12", std::nullopt, "建议"});
    // Runs fn and returns the HttpError status it throws, or 200 when nothing is thrown.
    auto code_of = [](auto&& fn) {
        try {
            fn();
        } catch (const HttpError& e) {
            return e.status();
        }
        return 200;
    };
    // Another tenant's suggestion, and an id that does not exist in this fresh database, both
    // answer 404.
    EXPECT_EQ(code_of([&] { analytics::apply_suggestion(db(), b, mine); }), 404);
    EXPECT_EQ(code_of([&] { analytics::ignore_suggestion(db(), b, mine); }), 404);
    EXPECT_EQ(code_of([&] { analytics::ignore_suggestion(db(), a, mine + 100); }), 404);
    EXPECT_EQ(code_of([&] { analytics::ignore_suggestion(db(), a, mine); }), 200);
    // Once ignored, a suggestion is no longer pending, so applying it or ignoring it again gives
    // 409.
    EXPECT_EQ(code_of([&] { analytics::apply_suggestion(db(), a, mine); }), 409);
    EXPECT_EQ(code_of([&] { analytics::ignore_suggestion(db(), a, mine); }), 409);

    auto count = db().query("SELECT COUNT(*) FROM knowledge");
    count.step();
    EXPECT_EQ(count.int64(0), 0); // nothing was written by the refused calls
}

// Over HTTP, against the demo data.
class SuggestionApi : public ServiceTest {
  protected:
    // Adds a pending suggestion with frequency 3 and candidate "候选" to the named demo company.
    std::int64_t add(const std::string& tenant_name, const std::string& question) {
        return analytics::add_suggestion(db(), tenant_id(tenant_name),
                                         {question, 3, "2026-03-12", std::string("候选"), "建议"});
    }
    // Lists suggestions with the given query string and returns their ids; total must equal the
    // number of items returned.
    std::set<std::int64_t> ids(const std::string& user, const std::string& query) {
        auto r = http().get("/api/analytics/suggestions" + query, token_for(user));
        EXPECT_EQ(r.status, 200) << r.body;
        std::set<std::int64_t> out;
        json body = r.json();
        EXPECT_EQ(body["total"], body["items"].size());
        for (const auto& item : body["items"])
            out.insert(item["id"].get<std::int64_t>());
        return out;
    }
};

TEST_F(SuggestionApi, ListApplyAndIgnoreStayInsideTheTenant) {
    auto a1 = add("砚川演示公司", "甲的问题一");
    auto a2 = add("砚川演示公司", "甲的问题二");
    auto b1 = add("乙方测试公司", "乙的问题");

    // admin sees its own suggestions and not those of the other company, whose admin sees only b1.
    EXPECT_TRUE(ids("admin", "?status=pending").contains(a1));
    EXPECT_FALSE(ids("admin", "?status=pending").contains(b1));
    EXPECT_EQ(ids("admin_b", "?status=pending"), std::set<std::int64_t>{b1});

    // Another tenant's suggestion is answered as if it did not exist.
    for (const char* action : {"apply", "ignore"}) {
        // Both actions are sent by the other company's admin on a1.
        auto r = http().request("POST",
                                "/api/analytics/suggestions/" + std::to_string(a1) + "/" + action,
                                "", "", token_for("admin_b"));
        EXPECT_EQ(r.status, 404) << action << ": " << r.body;
    }

    auto applied =
        http().request("POST", "/api/analytics/suggestions/" + std::to_string(a1) + "/apply", "",
                       "", token_for("admin"));
    ASSERT_EQ(applied.status, 200) << applied.body;
    {
        // Scoped: an open statement keeps a read snapshot that would block this test's writes.
        auto knowledge = db().query(
            "SELECT question, answer FROM knowledge WHERE id = ? AND tenant_id = ?",
            applied.json()["knowledge_id"].get<std::int64_t>(), tenant_id("砚川演示公司"));
        ASSERT_TRUE(knowledge.step());
        EXPECT_EQ(knowledge.text(0), "甲的问题一");
        EXPECT_EQ(knowledge.text(1), "候选");
    }

    auto ignored =
        http().request("POST", "/api/analytics/suggestions/" + std::to_string(a2) + "/ignore", "",
                       "", token_for("admin"));
    ASSERT_EQ(ignored.status, 200) << ignored.body;

    // After apply and ignore, neither a1 nor a2 is pending; each is found under its own status,
    // and no filter lists both.
    auto pending = ids("admin", "?status=pending");
    EXPECT_FALSE(pending.contains(a1));
    EXPECT_FALSE(pending.contains(a2));
    EXPECT_TRUE(ids("admin", "?status=applied").contains(a1));
    EXPECT_TRUE(ids("admin", "?status=ignored").contains(a2));
    auto all = ids("admin", "");
    EXPECT_TRUE(all.contains(a1) && all.contains(a2));
    EXPECT_EQ(ids("admin", "?status="), all); // an empty value is the "全部" tab
    EXPECT_EQ(ids("admin_b", "?status=pending"), std::set<std::int64_t>{b1});

    auto again =
        http().request("POST", "/api/analytics/suggestions/" + std::to_string(a1) + "/apply", "",
                       "", token_for("admin"));
    EXPECT_EQ(again.status, 409) << again.body;
    // Applying a1 again gives 409, and an unknown status value is refused with 422.
    EXPECT_EQ(http().get("/api/analytics/suggestions?status=done", token_for("admin")).status, 422);
}

TEST_F(SuggestionApi, DemoSeedsPendingSuggestionsForTheDemoCompany) {
    auto r = http().get("/api/analytics/suggestions?status=pending", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    // The demo seed provides at least five pending suggestions for the demo company.
    EXPECT_GE(r.json()["items"].size(), 5u);
    auto generated =
        http().request("POST", "/api/analytics/suggestions/generate", "", "", token_for("admin"));
    ASSERT_EQ(generated.status, 200) << generated.body;
    EXPECT_EQ(generated.json()["created"], 0); // the seed already analysed the same misses
}

} // namespace
} // namespace yanchu::test
