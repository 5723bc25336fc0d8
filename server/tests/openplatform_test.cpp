// Open platform: credentials (secret shown once and stored only as a hash, wrong secret,
// disabled application, another company's data), the limits with a pinned clock, and the open
// interfaces answering only their application's company.
#include "conversation_helpers.hpp"
#include "core/http_error.hpp"
#include "facility_db.hpp"
#include "openplatform/apps.hpp"
#include "openplatform/limits.hpp"
#include "saas/payments.hpp"

namespace yanchu::test {
namespace {

// Helpers for calling the open platform. create() posts as a signed-in user and expects 201.
// call() authenticates only through the X-App-Id and X-App-Secret headers, passing an empty
// session token. apps() returns the "items" list.
class OpenPlatform : public ConversationTest {
  protected:
    nlohmann::json create(const std::string& user, const nlohmann::json& body) {
        auto r = http().post_json("/api/openapi/apps", body, token_for(user));
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json();
    }
    HttpResult call(const std::string& path, const std::string& app_id, const std::string& secret,
                    const nlohmann::json& body) {
        return http().request("POST", "/api/openapi/" + path, body.dump(), "application/json", "",
                              {{"X-App-Id", app_id}, {"X-App-Secret", secret}});
    }
    nlohmann::json apps(const std::string& user) {
        return http().get("/api/openapi/apps", token_for(user)).json()["items"];
    }
};

// The secret is at least 64 characters long, is absent from the list answer, and appears in no
// stored hash.
TEST_F(OpenPlatform, TheSecretIsShownOnceAndStoredOnlyAsAHash) {
    auto cred = create("admin", {{"name", "ERP 订单查询"}, {"qps_limit", 5}, {"day_limit", 100}});
    std::string secret = cred["secret"];
    EXPECT_GE(secret.size(), 64u);
    auto list = apps("admin");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].contains("secret"));
    EXPECT_EQ(list[0]["app_id"], cred["app_id"]);
    EXPECT_EQ(list[0]["qps_limit"], 5);
    // Every stored hash is scanned, and the plain secret must not occur in any of them, even as a
    // substring.
    auto st = db().query("SELECT secret_hash FROM open_apps");
    while (st.step())
        EXPECT_EQ(st.text(0).find(secret), std::string::npos);
}

TEST_F(OpenPlatform, CredentialsAreChecked) {
    auto cred = create("admin", {{"name", "订单系统"}});
    std::string session = start_chat("c-open")["session_id"];
    nlohmann::json body = {{"session_id", session}};
    auto ok = call("conversations/query", cred["app_id"], cred["secret"], body);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["session_id"], session);

    // A wrong secret, an unknown app id, both fields empty, and an empty secret are each refused
    // with 401 and a non-empty detail.
    struct Case {
        std::string app_id, secret;
        int status;
    } cases[] = {{cred["app_id"], "ycs_wrong", 401},
                 {"ycapp_unknown", cred["secret"], 401},
                 {"", "", 401},
                 {cred["app_id"], "", 401}};
    for (const Case& c : cases) {
        auto r = call("conversations/query", c.app_id, c.secret, body);
        EXPECT_EQ(r.status, c.status) << c.app_id << " / " << c.secret << ": " << r.body;
        EXPECT_FALSE(r.detail().empty());
    }

    // Toggling disables the application. A disabled application gets 403, which tells it apart
    // from bad credentials, which get 401.
    std::int64_t id = apps("admin")[0]["id"];
    auto toggled = http().post_json("/api/openapi/apps/" + std::to_string(id) + "/toggle",
                                    nlohmann::json::object(), token_for("admin"));
    ASSERT_EQ(toggled.status, 200) << toggled.body;
    auto disabled = call("conversations/query", cred["app_id"], cred["secret"], body);
    EXPECT_EQ(disabled.status, 403) << disabled.body;

    // The second toggle re-enables the application so the reset below is tried on a working one.
    // Its status is not checked.
    http().post_json("/api/openapi/apps/" + std::to_string(id) + "/toggle",
                     nlohmann::json::object(), token_for("admin"));
    // A reset keeps the app_id and issues a new secret. Only the new secret is accepted
    // afterwards.
    auto reset = http().post_json("/api/openapi/apps/" + std::to_string(id) + "/reset-secret",
                                  nlohmann::json::object(), token_for("admin"));
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.json()["app_id"], cred["app_id"]);
    EXPECT_EQ(call("conversations/query", cred["app_id"], cred["secret"], body).status, 401)
        << "the old secret died with the reset";
    EXPECT_EQ(call("conversations/query", cred["app_id"], reset.json()["secret"], body).status,
              200);

    // Once the application is deleted, its last valid secret gets 401, as an unknown application
    // does.
    auto removed = http().request("DELETE", "/api/openapi/apps/" + std::to_string(id), "", "",
                                  token_for("admin"));
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(call("conversations/query", cred["app_id"], reset.json()["secret"], body).status,
              401);
}

// admin_b's application asks for a session of the demo company and gets 404.
TEST_F(OpenPlatform, AnApplicationSeesOnlyItsOwnCompany) {
    std::string session = start_chat("c-a")["session_id"]; // the demo company's
    auto other = create("admin_b", {{"name", "乙方系统"}});
    auto r =
        call("conversations/query", other["app_id"], other["secret"], {{"session_id", session}});
    EXPECT_EQ(r.status, 404) << r.body;

    auto ticket = http().post_json("/api/tickets",
                                   {{"title", "发票未收到"}, {"customer_phone", "13800138000"}},
                                   token_for("admin"));
    ASSERT_EQ(ticket.status, 200) << ticket.body;
    std::int64_t ticket_id = ticket.json()["id"];
    auto own = create("admin", {{"name", "甲方系统"}});
    auto mine = call("tickets/get", own["app_id"], own["secret"], {{"ticket_id", ticket_id}});
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.json()["title"], "发票未收到");
    EXPECT_TRUE(mine.json()["logs"].is_array());
    // The search by phone number finds exactly one ticket for the owning company and none for the
    // other company's application.
    auto found = call("tickets/query", own["app_id"], own["secret"], {{"q", "13800138000"}});
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json()["total"], 1);
    auto foreign_ticket =
        call("tickets/get", other["app_id"], other["secret"], {{"ticket_id", ticket_id}});
    EXPECT_EQ(foreign_ticket.status, 404) << foreign_ticket.body;
    auto none = call("tickets/query", other["app_id"], other["secret"], {{"q", "13800138000"}});
    EXPECT_EQ(none.json()["total"], 0) << none.body;

    // The demo company's admin tries to change or delete admin_b's application and gets 404. The
    // admin's own list still holds only the one application created above.
    std::int64_t id = apps("admin_b")[0]["id"];
    for (const char* method : {"PUT", "DELETE"}) {
        auto foreign = http().request(method, "/api/openapi/apps/" + std::to_string(id),
                                      R"({"name":"x"})", "application/json", token_for("admin"));
        EXPECT_EQ(foreign.status, 404) << method << " " << foreign.body;
    }
    EXPECT_EQ(apps("admin").size(), 1u);
}

// The expected amount 29700 is 9900 × 3, from the plan's monthly price and the 3 passed to
// create_order.
TEST_F(OpenPlatform, AnOrderIsFoundByItsNumberOnlyByItsOwnCompany) {
    nlohmann::json plan = {{"code", "pro"}, {"name", "专业版"}, {"price_monthly", 9900}};
    std::string order_no =
        create_order(db(), tenant_id("砚川演示公司"), plan, 3, "alipay", "demo", true).order_no;
    auto own = create("admin", {{"name", "订单系统"}});
    auto found = call("orders/query", own["app_id"], own["secret"], {{"order_no", order_no}});
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json()["amount"], 29700);
    EXPECT_EQ(found.json()["status"], "paid");

    auto other = create("admin_b", {{"name", "乙方系统"}});
    // A real order number from another company and a number that does not exist get the same 404.
    for (const std::string& number : {order_no, std::string("NO-SUCH-ORDER")}) {
        auto r = call("orders/query", other["app_id"], other["secret"], {{"order_no", number}});
        EXPECT_EQ(r.status, 404) << number << " " << r.body;
    }
}

// Each case pairs a body with a word the 422 detail must contain. A name of only spaces is
// refused, qps_limit 0 and 1001 are both refused, and a day_limit of 0 or of a non-number is
// refused.
TEST_F(OpenPlatform, FormFieldsAreChecked) {
    struct Case {
        nlohmann::json body;
        const char* named;
    } cases[] = {{{{"name", "  "}}, "名称"},
                 {{{"name", "a"}, {"qps_limit", 0}}, "QPS"},
                 {{{"name", "a"}, {"qps_limit", 1001}}, "QPS"},
                 {{{"name", "a"}, {"day_limit", 0}}, "日调用"},
                 {{{"name", "a"}, {"day_limit", "many"}}, "日调用"}};
    for (const Case& c : cases) {
        auto r = http().post_json("/api/openapi/apps", c.body, token_for("admin"));
        EXPECT_EQ(r.status, 422) << c.body.dump() << ": " << r.body;
        EXPECT_NE(r.detail().find(c.named), std::string::npos) << r.detail();
    }
}

// The exported paths lack the "/api" prefix, so it is added before each call. Every listed path
// must answer a credential-less POST with 401, which shows the route exists and asks for
// credentials.
TEST_F(OpenPlatform, ExportListsEveryOpenRoute) {
    auto r = http().get("/api/openapi/export", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto doc = r.json();
    EXPECT_EQ(doc["openapi"].get<std::string>().substr(0, 2), "3.");
    for (auto& [path, item] : doc["paths"].items()) {
        auto answer = http().request("POST", "/api" + path, "{}", "application/json");
        EXPECT_EQ(answer.status, 401) << path << " is routed and asks for credentials";
    }
    for (const char* path : {"/openapi/conversations/query", "/openapi/tickets/get",
                             "/openapi/tickets/query", "/openapi/orders/query"})
        EXPECT_TRUE(doc["paths"].contains(path)) << path;
}

// The limits, in process with the clock pinned.
class OpenLimits : public FacilityTest {
  protected:
    // Creates an enabled tenant directly in the database so applications can be made without HTTP.
    void SetUp() override {
        FacilityTest::SetUp();
        db().execute("INSERT INTO tenants(name, status) VALUES('甲', 'enabled')");
        tenant_ = db().last_insert_id();
    }
    Credentials make(std::int64_t qps, std::int64_t per_day) {
        return create_app(db(), tenant_, {"系统", qps, per_day});
    }
    // 0 when admitted, else the Retry-After of the 429.
    long attempt(const Credentials& c) {
        try {
            admit_open_call(app(), c.app_id, c.secret);
            return 0;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), 429) << e.detail();
            return e.retry_after();
        }
    }
    std::int64_t tenant_ = 0;
};

// With qps 3 the bucket holds 3 calls, and the fourth in the same second waits 1 s. advance(1)
// refills all three. After advance(60) only 3 calls pass again, because the bucket never holds
// more than its size.
TEST_F(OpenLimits, TheBucketHoldsOneSecondOfCallsAndRefills) {
    Credentials c = make(3, 1000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt(c), 0) << "call " << i;
    EXPECT_EQ(attempt(c), 1) << "the fourth call in the same second waits a second";
    advance(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt(c), 0) << "refilled, call " << i;
    EXPECT_GT(attempt(c), 0);
    advance(60);
    EXPECT_EQ(attempt(c), 0) << "never more than a full bucket after a pause";
    EXPECT_EQ(attempt(c), 0);
    EXPECT_EQ(attempt(c), 0);
    EXPECT_GT(attempt(c), 0);
}

// With a limit of 2 at 23:59:00, the third call waits the 60 s until midnight. day_count is judged
// by the current day when read: at 00:00:01 it shows 0 before any call and 1 after one.
TEST_F(OpenLimits, TheDayLimitRestartsAtLocalMidnight) {
    set_clock("2026-03-02T23:59:00");
    Credentials c = make(100, 2);
    EXPECT_EQ(attempt(c), 0);
    EXPECT_EQ(attempt(c), 0);
    EXPECT_EQ(attempt(c), 60) << "refused until midnight, which is 60 s away";
    auto list = list_apps(db(), tenant_);
    EXPECT_EQ(list[0]["day_count"], 2);
    set_clock("2026-03-03T00:00:01");
    EXPECT_EQ(list_apps(db(), tenant_)[0]["day_count"], 0) << "a new day shows no use yet";
    EXPECT_EQ(attempt(c), 0);
    EXPECT_EQ(list_apps(db(), tenant_)[0]["day_count"], 1);
}

// take(now, rate) returns 0 when a token is available, else the wait in whole seconds. The third
// call at 100.0 needs one token, which takes 0.5 s at 2 per second, and that wait is reported as
// 1. At 99.0, earlier than the last call, no token comes back and the wait is again 1.
TEST(OpenBucket, WaitsForTheMissingPartOfAToken) {
    TokenBucket b;
    EXPECT_EQ(b.take(100.0, 2), 0);
    EXPECT_EQ(b.take(100.0, 2), 0);
    EXPECT_EQ(b.take(100.0, 2), 1);
    EXPECT_EQ(b.take(100.5, 2), 0) << "half a second refills one token at 2 per second";
    EXPECT_EQ(b.take(99.0, 2), 1) << "a clock going back refills nothing";
}

} // namespace
} // namespace yanchu::test
