// Sign-in: answers, refusals, session expiry and the 401 rule.
#include "core/accounts.hpp"
#include "service_fixture.hpp"

#include <thread>

namespace yanchu::test {
namespace {

using Login = ServiceTest;

struct Account {
    const char* username;
    const char* password;
    const char* role;
    const char* nickname;
    friend void PrintTo(const Account& a, std::ostream* os) { *os << a.username; }
};

class LoginAnswers : public ServiceTest, public ::testing::WithParamInterface<Account> {};

TEST_P(LoginAnswers, AnswersTokenRoleAndNickname) {
    const Account& a = GetParam();
    auto r = http().post_json("/api/login", {{"username", a.username}, {"password", a.password}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = r.json();
    EXPECT_EQ(body["role"], a.role);
    EXPECT_EQ(body["nickname"], a.nickname);
    std::string token = body["token"];
    EXPECT_GE(token.size(), 40u);

    // The token works at once and names the same account.
    auto usage = http().get("/api/billing/usage", token);
    ASSERT_EQ(usage.status, 200) << usage.body;
    EXPECT_EQ(usage.json()["username"], a.username);
    EXPECT_EQ(usage.json()["role"], a.role);
}

INSTANTIATE_TEST_SUITE_P(DemoAccounts, LoginAnswers,
                         ::testing::Values(Account{"super", "super123", "superadmin", "平台运营"},
                                           Account{"admin", "admin123", "admin", "演示管理员"},
                                           Account{"agent1", "agent123", "agent", "坐席小砚"}),
                         [](const auto& info) { return std::string(info.param.username); });

TEST_F(Login, WrongPasswordAndUnknownUserGetTheSameRefusal) {
    auto wrong = http().post_json("/api/login", {{"username", "admin"}, {"password", "admin124"}});
    auto unknown =
        http().post_json("/api/login", {{"username", "nobody"}, {"password", "admin123"}});
    EXPECT_EQ(wrong.status, 400) << wrong.body;
    EXPECT_EQ(wrong.status, unknown.status);
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(wrong.detail(), "账号或密码错误");
}

TEST_F(Login, PasswordIsTakenAsTypedAndNamesAreExact) {
    for (auto [user, pass] : {std::pair{"admin", " admin123"}, std::pair{"admin", "admin123 "},
                              std::pair{"Admin", "admin123"}, std::pair{"admin ", "admin123"}}) {
        auto r = http().post_json("/api/login", {{"username", user}, {"password", pass}});
        EXPECT_EQ(r.status, 400) << user << "/" << pass << ": " << r.body;
    }
}

TEST_F(Login, DisabledUserAndStoppedCompaniesAreToldWhy) {
    set_user_enabled(db(), *user_id_by_name(db(), "agent1"), false);
    auto r = http().post_json("/api/login", {{"username", "agent1"}, {"password", "agent123"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.detail(), "该账号已被停用，请联系管理员");
    // Without the right password nothing is revealed.
    r = http().post_json("/api/login", {{"username", "agent1"}, {"password", "wrong"}});
    EXPECT_EQ(r.detail(), "账号或密码错误");

    std::int64_t tenant = tenant_id("砚川演示公司");
    set_tenant_status(db(), tenant, "disabled");
    r = http().post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.detail(), "所在企业已停用，请联系平台运营");

    set_tenant_status(db(), tenant, "pending");
    r = http().post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.detail(), "企业注册正在审核中，审核通过后即可登录");

    // The operator belongs to no company and is unaffected.
    r = http().post_json("/api/login", {{"username", "super"}, {"password", "super123"}});
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(Login, ExistingSessionsEndWhenUserOrCompanyIsStopped) {
    std::string agent = token_for("agent2");
    std::string admin = token_for("admin");
    ASSERT_EQ(http().get("/api/billing/usage", agent).status, 200);
    set_user_enabled(db(), *user_id_by_name(db(), "agent2"), false);
    EXPECT_EQ(http().get("/api/billing/usage", agent).status, 401);
    set_tenant_status(db(), tenant_id("砚川演示公司"), "disabled");
    EXPECT_EQ(http().get("/api/billing/usage", admin).status, 401);
}

TEST_F(Login, TokenIsRefusedWith401WhenMissingUnknownOrExpired) {
    std::string expiring = token_for("admin", 1);
    ASSERT_EQ(http().get("/api/billing/usage", expiring).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    const std::vector<std::pair<std::string, HttpClient::Headers>> cases = {
        {"missing", {}},
        {"unknown", {{"Authorization", "Bearer not-a-real-token"}}},
        {"expired", {{"Authorization", "Bearer " + expiring}}},
        {"not bearer", {{"Authorization", "Basic YWRtaW46YWRtaW4xMjM="}}},
        {"empty bearer", {{"Authorization", "Bearer "}}},
    };
    for (const auto& [name, headers] : cases) {
        auto r = http().request("GET", "/api/billing/usage", "", "", "", headers);
        EXPECT_EQ(r.status, 401) << name << ": " << r.body;
        EXPECT_EQ(r.detail(), "登录已失效，请重新登录") << name;
    }
}

TEST_F(Login, StoresOnlyAHashOfTheToken) {
    auto r = http().post_json("/api/login", {{"username", "agent1"}, {"password", "agent123"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string token = r.json()["token"];
    auto st = db().query("SELECT COUNT(*) FROM sessions WHERE token_hash = ?", token);
    st.step();
    EXPECT_EQ(st.int64(0), 0);
    EXPECT_EQ(service().log().find(token), std::string::npos);
    EXPECT_EQ(service().log().find("agent123"), std::string::npos);
}

} // namespace
} // namespace yanchu::test
