// The operator's tenant management against the real service: opening a company with its
// administrator, the expiry round trip, approval, disabling, password reset and impersonation.
#include "conversation_helpers.hpp"
#include "core/accounts.hpp"

namespace yanchu::test {
namespace {

using namespace std::chrono_literals;

// Exercises the operator's company management over HTTP as the super account, on the conversation
// fixture's seeded companies and users. Tenants fetches the super token on first use and caches
// it. Its helpers send PUT requests, find one company in the full listing, and open a complete
// pro-plan company with an administrator, where extra keys override the defaults. The tests cover
// creation and duplicates, generated and reset passwords, expiry values in several forms saved
// back twice, approval of a pending company, disabling with its sessions and sockets,
// impersonation with its audit record and limits, and 404 for unknown ids.
class Tenants : public ConversationTest {
  protected:
    // token_for runs only while super_ is empty; later calls reuse the cached token.
    std::string super() {
        if (super_.empty()) super_ = token_for("super");
        return super_;
    }
    HttpResult put_json(const std::string& path, const nlohmann::json& body,
                        const std::string& token) {
        // The body goes as JSON text with the bearer token, as post_json sends it.
        return http().request("PUT", path, body.dump(), "application/json", token);
    }
    // Scans the whole listing for a matching id; when none matches it records a failure and
    // returns empty JSON.
    nlohmann::json company(std::int64_t id) {
        auto r = http().get("/api/saas/companies", super());
        EXPECT_EQ(r.status, 200) << r.body;
        nlohmann::json list = r.json();
        for (const auto& item : list["items"])
            if (item["id"] == id) return item;
        ADD_FAILURE() << "company " << id << " not listed";
        return {};
    }
    nlohmann::json open_company(const std::string& name, const std::string& admin,
                                const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json body = {{"name", name},
                               {"plan", "pro"},
                               {"max_agents", 10},
                               {"max_channels", 5},
                               {"contact_name", "王经理"},
                               {"contact_phone", "13800000000"},
                               {"expire_at", nullptr},
                               {"remark", ""},
                               {"admin_username", admin},
                               {"admin_password", "secret88"}};
        // update overwrites matching keys, so extra can blank the password or set expire_at.
        body.update(extra);
        auto r = http().post_json("/api/saas/companies", body, super());
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json();
    }

  private:
    std::string super_;
};

TEST_F(Tenants, OpenedCompanyFollowsItsPlanAndItsAdministratorSignsIn) {
    auto created = open_company("丙方贸易", "bing_admin");
    EXPECT_EQ(created["status"], "enabled");
    EXPECT_EQ(created["admin_username"], "bing_admin");
    EXPECT_FALSE(created.contains("admin_password")) << "a chosen password is never echoed";
    // 10 agents and 5 channels are the pro plan's: the company follows the plan.
    auto st = db().query("SELECT max_agents, max_channels FROM tenants WHERE id = ?",
                         created["id"].get<std::int64_t>());
    ASSERT_TRUE(st.step());
    // NULL in both columns is how following the plan is stored, although the request sent 10 and
    // 5.
    EXPECT_TRUE(st.is_null(0));
    EXPECT_TRUE(st.is_null(1));

    auto login =
        http().post_json("/api/login", {{"username", "bing_admin"}, {"password", "secret88"}});
    EXPECT_EQ(login.status, 200) << login.body;

    // Same name or same account again: refused, nothing half-written.
    auto again = http().post_json(
        "/api/saas/companies",
        {{"name", "丙方贸易"}, {"admin_username", "other_admin"}, {"admin_password", "secret88"}},
        super());
    // The same name with a new account conflicts.
    EXPECT_EQ(again.status, 409) << again.body;
    again = http().post_json(
        "/api/saas/companies",
        {{"name", "丁方贸易"}, {"admin_username", "admin"}, {"admin_password", "secret88"}},
        super());
    // "admin" is a seeded account, so this time the conflict is the username, and the detail must
    // name it.
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_NE(again.detail().find("admin"), std::string::npos) << again.body;
    // No row under the new name shows the refused company was not partly created.
    auto count = db().query("SELECT COUNT(*) FROM tenants WHERE name = '丁方贸易'");
    count.step();
    EXPECT_EQ(count.int64(0), 0);
}

TEST_F(Tenants, EmptyPasswordIsChosenByTheServiceAndAnsweredOnce) {
    auto created = open_company("戊方科技", "wu_admin", {{"admin_password", ""}});
    // value() yields "" when the key is absent, so the size check then fails and prints the whole
    // answer.
    std::string password = created.value("admin_password", "");
    ASSERT_EQ(password.size(), 10u) << created.dump();
    // The generated password appears only in the creation answer, not in the listing.
    EXPECT_FALSE(company(created["id"]).contains("admin_password"));
    EXPECT_EQ(
        http().post_json("/api/login", {{"username", "wu_admin"}, {"password", password}}).status,
        200);

    // Reset with an empty text: a new password, answered once; the old sessions end.
    std::string old_session = token_for("wu_admin");
    auto id = std::to_string(created["id"].get<std::int64_t>());
    // The request says "admin", but the answer names the company's own administrator, whose
    // password changes.
    auto r = http().post_json("/api/saas/companies/" + id + "/reset-password",
                              {{"username", "admin"}, {"password", ""}}, super());
    ASSERT_EQ(r.status, 200) << r.body;
    std::string fresh = r.json().value("password", "");
    EXPECT_EQ(fresh.size(), 10u);
    EXPECT_EQ(r.json()["username"], "wu_admin") << "the page always names admin; the company's own";
    EXPECT_EQ(http().get("/api/billing/usage", old_session).status, 401);
    EXPECT_EQ(
        http().post_json("/api/login", {{"username", "wu_admin"}, {"password", fresh}}).status,
        200);
    // Five characters are too short, even for a reset.
    r = http().post_json("/api/saas/companies/" + id + "/reset-password",
                         {{"username", "admin"}, {"password", "12345"}}, super());
    EXPECT_EQ(r.status, 422) << r.body;
}

struct ExpiryCase {
    const char* name;
    const char* sent;
    const char* answered;
    friend void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }
};

class ExpiryRoundTrip : public Tenants, public ::testing::WithParamInterface<ExpiryCase> {};

// The page sends its local field as UTC and shows what it receives in local time: the service
// keeps the instant and answers it in UTC, so saving again changes nothing.
TEST_P(ExpiryRoundTrip, SavedAgainUnchanged) {
    // The expiry form under test is merged into the creation body.
    auto created = open_company("庚方物流", "geng_admin", {{"expire_at", GetParam().sent}});
    auto id = created["id"].get<std::int64_t>();
    EXPECT_EQ(company(id)["expire_at"], GetParam().answered);
    // Each round sends the listed record back unchanged, and expire_at must stay the same UTC
    // text; e.g. "2026-05-01T08:30:00+08:00" is the instant 00:30 UTC and is answered as
    // "2026-05-01T00:30:00Z".
    for (int round = 0; round < 2; ++round) {
        nlohmann::json body = company(id);
        auto r = put_json("/api/saas/companies/" + std::to_string(id), body, super());
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(company(id)["expire_at"], GetParam().answered) << "round " << round;
    }
}

// An empty string clears the expiry and is answered empty.
INSTANTIATE_TEST_SUITE_P(Forms, ExpiryRoundTrip,
                         ::testing::Values(ExpiryCase{"utc_with_millis", "2026-05-01T00:30:00.000Z",
                                                      "2026-05-01T00:30:00Z"},
                                           ExpiryCase{"offset", "2026-05-01T08:30:00+08:00",
                                                      "2026-05-01T00:30:00Z"},
                                           ExpiryCase{"cleared", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that is not a date is refused as unprocessable.
TEST_F(Tenants, BadExpiryIsRefused) {
    auto r = http().post_json("/api/saas/companies",
                              {{"name", "辛方"},
                               {"admin_username", "xin_admin"},
                               {"admin_password", "secret88"},
                               {"expire_at", "下个月"}},
                              super());
    EXPECT_EQ(r.status, 422) << r.body;
}

TEST_F(Tenants, ApprovalAppliesThePaidPlansQuotas) {
    // A pending free company whose own max_agents is 1, with a paid enterprise order to apply on
    // approval.
    std::int64_t id = create_tenant(db(), "待审公司", "free", "pending");
    create_user(db(), id, "pending_admin", "secret88", Role::admin, "");
    db().execute("UPDATE tenants SET max_agents = 1 WHERE id = ?", id);
    db().execute(
        "INSERT INTO payment_orders(order_no, tenant_id, plan_code, plan_name, months,"
        " amount, channel, provider, status, created_at)"
        " VALUES('YCTEST1', ?, 'enterprise', '企业版', 1, 39900, 'mock', 'demo', 'paid', '')",
        id);
    // A pending company's administrator cannot sign in.
    EXPECT_EQ(
        http()
            .post_json("/api/login", {{"username", "pending_admin"}, {"password", "secret88"}})
            .status,
        403);
    auto path = "/api/saas/companies/" + std::to_string(id);
    EXPECT_EQ(http().request("POST", path + "/toggle", "", "", super()).status, 409)
        << "a pending company is approved, not toggled";

    // Approval takes the plan from the paid order: the message names it, and the listing shows
    // enterprise with 50 agents instead of the own limit of 1.
    auto r = http().request("POST", path + "/approve", "", "", super());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["message"].get<std::string>().find("企业版"), std::string::npos);
    auto listed = company(id);
    EXPECT_EQ(listed["status"], "enabled");
    EXPECT_EQ(listed["plan"], "enterprise");
    EXPECT_EQ(listed["max_agents"], 50) << "the enterprise plan's, the own limit dropped";
    // Once enabled, approving again is a conflict.
    EXPECT_EQ(http().request("POST", path + "/approve", "", "", super()).status, 409);
    EXPECT_EQ(
        http()
            .post_json("/api/login", {{"username", "pending_admin"}, {"password", "secret88"}})
            .status,
        200);
}

TEST_F(Tenants, DisablingEndsTheCompanysSessionsAndSockets) {
    // The seeded second company; its tokens are taken before the toggle so their ending can be
    // checked.
    std::int64_t b = tenant_id("乙方测试公司");
    std::string admin_b = token_for("admin_b");
    std::string admin_a = token_for("admin");
    WsClient agent_b;
    // 101 is the switching-protocols status of an accepted WebSocket upgrade.
    ASSERT_EQ(agent_b.connect(ws_url("/api/agent/ws/agent?token=" + token_for("agent_b"))), 101);

    auto path = "/api/saas/companies/" + std::to_string(b) + "/toggle";
    auto r = http().request("POST", path, "", "", super());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status"], "disabled");
    // The agent's open socket must be closed within 1.5 s of disabling.
    EXPECT_TRUE(closed_within(agent_b, 1500ms));
    EXPECT_EQ(http().get("/api/billing/usage", admin_b).status, 401);
    {
        // The company's stored sessions are deleted outright, not just refused.
        auto sessions = db().query("SELECT COUNT(*) FROM sessions s JOIN users u"
                                   " ON u.id = s.user_id WHERE u.tenant_id = ?",
                                   b);
        sessions.step();
        EXPECT_EQ(sessions.int64(0), 0);
    }
    EXPECT_EQ(http().get("/api/billing/usage", admin_a).status, 200) << "other companies go on";

    // Enabled again, its accounts sign in again.
    ASSERT_EQ(http().request("POST", path, "", "", super()).status, 200);
    EXPECT_EQ(http().get("/api/billing/usage", token_for("admin_b")).status, 200);
}

TEST_F(Tenants, ImpersonationIsRecordedAndReachesNoOperatorRoute) {
    std::int64_t b = tenant_id("乙方测试公司");
    // The answer is a token for the company's administrator, valid for at most an hour.
    auto r = http().request("POST", "/api/saas/companies/" + std::to_string(b) + "/impersonate", "",
                            "", super());
    ASSERT_EQ(r.status, 200) << r.body;
    std::string token = r.json()["token"];
    EXPECT_EQ(r.json()["role"], "admin");
    EXPECT_LE(r.json()["expires_in"].get<int>(), 3600);

    auto usage = http().get("/api/billing/usage", token);
    ASSERT_EQ(usage.status, 200) << usage.body;
    EXPECT_EQ(usage.json()["username"], "admin_b");

    // A write made under the impersonation token, so the audit log gets a row.
    auto bot = http().post_json("/api/bots", {{"name", "代管机器人"}}, token);
    ASSERT_EQ(bot.status, 201) << bot.body;
    std::int64_t super_id = *user_id_by_name(db(), "super");
    // The row names super as impersonator, while the username and tenant are the company's own.
    auto audit = db().query("SELECT impersonator_id, username, tenant_id FROM audit_log"
                            " WHERE path = '/api/bots' AND method = 'POST'");
    ASSERT_TRUE(audit.step());
    EXPECT_EQ(audit.optional_int64(0), super_id);
    EXPECT_EQ(audit.text(1), "admin_b");
    EXPECT_EQ(audit.int64(2), b);

    // Operator routes and a nested impersonation are all refused under the impersonation token.
    for (const char* path : {"/api/saas/companies", "/api/billing/platform",
                             "/api/billing/invoices/all", "/api/admin/site-pages"})
        EXPECT_EQ(http().get(path, token).status, 403) << path;
    EXPECT_EQ(http().post_json("/api/plans", {{"code", "x1"}, {"name", "x"}}, token).status, 403);
    EXPECT_EQ(http()
                  .request("POST", "/api/saas/companies/" + std::to_string(b) + "/impersonate", "",
                           "", token)
                  .status,
              403);

    // A disabled company cannot be entered.
    ASSERT_EQ(http()
                  .request("POST", "/api/saas/companies/" + std::to_string(b) + "/toggle", "", "",
                           super())
                  .status,
              200);
    // After disabling, the impersonation token is rejected like any session of the company, and
    // entering it again is a conflict.
    EXPECT_EQ(http().get("/api/billing/usage", token).status, 401);
    EXPECT_EQ(http()
                  .request("POST", "/api/saas/companies/" + std::to_string(b) + "/impersonate", "",
                           "", super())
                  .status,
              409);
}

// 99999 stands for an id no company has; both toggle and update answer 404.
TEST_F(Tenants, UnknownCompanyIs404) {
    EXPECT_EQ(http().request("POST", "/api/saas/companies/99999/toggle", "", "", super()).status,
              404);
    EXPECT_EQ(put_json("/api/saas/companies/99999", {{"name", "无名公司"}}, super()).status, 404);
}

} // namespace
} // namespace yanchu::test
