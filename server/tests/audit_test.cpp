// The audit trail, against the real service: successful writes by signed-in callers leave one
// row each, with the operator behind an impersonation; reads, refusals and visitors leave none;
// every sign-in attempt leaves one row with its outcome.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// Sent as the body of a.png with type image/png. The explicit length of 16 keeps the embedded zero
// bytes, which a plain C-string constructor would stop at. 64 filler bytes follow.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');

// One audit_log row, with its fields in the same order as the SELECT in rows().
struct AuditRow {
    std::optional<std::int64_t> tenant_id;
    std::int64_t user_id = 0;
    std::string username, role, method, path, address;
    std::optional<std::int64_t> impersonator_id;
    int status = 0;
    std::string created_at;
};

class Audit : public ServiceTest {
  protected:
    // Rows come back ordered by id, that is, in the order they were written.
    std::vector<AuditRow> rows() {
        std::vector<AuditRow> out;
        auto st = db().query("SELECT tenant_id, user_id, username, role, method, path, address,"
                             " impersonator_id, status, created_at FROM audit_log ORDER BY id");
        while (st.step())
            out.push_back({st.optional_int64(0), st.int64(1), st.text(2), st.text(3), st.text(4),
                           st.text(5), st.text(6), st.optional_int64(7), st.int32(8), st.text(9)});
        return out;
    }
    // An authenticated write. An empty token makes the call anonymous.
    HttpResult upload(const std::string& token) {
        return http().post_multipart("/api/upload?folder=avatar", "file", "a.png", kPng,
                                     "image/png", token);
    }
};

TEST_F(Audit, ASuccessfulWriteIsRecordedOnce) {
    auto r = upload(token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const AuditRow& row = all[0];
    EXPECT_EQ(row.tenant_id, tenant_id("砚川演示公司"));
    EXPECT_EQ(row.user_id, *user_id_by_name(db(), "admin"));
    EXPECT_EQ(row.username, "admin");
    EXPECT_EQ(row.role, "admin");
    EXPECT_EQ(row.method, "POST");
    EXPECT_EQ(row.path, "/api/upload");
    EXPECT_EQ(row.address, "127.0.0.1");
    EXPECT_FALSE(row.impersonator_id);
    EXPECT_EQ(row.status, 200);
    // A timestamp to the second, 19 characters long like the ISO stamps these tests use.
    EXPECT_EQ(row.created_at.size(), 19u);
}

// In order: a read, a refused write (404), an anonymous write (401), a sign-in made while already
// holding a token, and a chat session opened with the admin token. Only the sign-in leaves a row.
TEST_F(Audit, ReadsRefusalsAndVisitorsLeaveNoRowASignInOnlyItsOwn) {
    std::string admin = token_for("admin");
    EXPECT_EQ(http().get("/api/billing/usage", admin).status, 200);
    EXPECT_EQ(http().post_json("/api/agent/accept", {{"session_id", "nope"}}, admin).status, 404);
    EXPECT_EQ(upload("").status, 401);
    EXPECT_EQ(http()
                  .post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}}, admin)
                  .status,
              200);
    EXPECT_EQ(http().post_json("/api/chat/session", nlohmann::json::object(), admin).status, 200);
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, "/api/login");
}

// Sign-in attempts, successful or refused, each leave one row the audit log lists under the
// module and action 登录: who tried, from where, and how it ended; never the password.
struct SignInCase {
    const char* name;
    const char* username;
    const char* password;
    int status;
    const char* detail;
    const char* company; // the account's company, or "" when it has none or does not exist
    const char* role;
    bool known;
};

// Runs the sign-in test once per SignInCase below, in the same fixture as Audit.
class SignInAudit : public Audit, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInAudit, RecordsTheAttemptAndItsOutcome) {
    const SignInCase& c = GetParam();
    // Runs for every case. It disables agent2, whose case expects 403; no other case signs in as
    // agent2.
    db().execute("UPDATE users SET enabled = 0 WHERE username = 'agent2'");
    auto r = http().post_json("/api/login", {{"username", c.username}, {"password", c.password}});
    ASSERT_EQ(r.status, c.status) << r.body;
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const AuditRow& row = all[0];
    EXPECT_EQ(row.method, "POST");
    EXPECT_EQ(row.path, "/api/login");
    EXPECT_EQ(row.username, c.username);
    EXPECT_EQ(row.address, "127.0.0.1");
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.role, c.role);
    // A name with no account leaves user_id 0 and an empty role.
    EXPECT_EQ(row.user_id, c.known ? *user_id_by_name(db(), c.username) : 0);
    // *c.company is false for an empty string, so cases without a company expect tenant_id to be
    // absent.
    EXPECT_EQ(row.tenant_id, *c.company ? std::optional(tenant_id(c.company)) : std::nullopt);

    // Listed for the platform operator under 登录 / 登录 with the outcome as its detail.
    auto listed = http().get("/api/audit/logs?module=auth&action=login", token_for("super"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto items = listed.json()["items"];
    ASSERT_EQ(items.size(), 1u) << listed.body;
    EXPECT_EQ(items[0]["action"], "login");
    EXPECT_EQ(items[0]["module"], "auth");
    EXPECT_EQ(items[0]["ip"], "127.0.0.1");
    EXPECT_EQ(items[0]["detail"], c.detail);

    // No column holds the password.
    auto st = db().query("SELECT COUNT(*) FROM audit_log WHERE username LIKE ?1 OR role LIKE ?1"
                         " OR path LIKE ?1 OR target LIKE ?1 OR address LIKE ?1 OR detail LIKE ?1",
                         "%" + std::string(c.password) + "%");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);
}

// The lambda names each instance after its case, for example Attempts/SignInAudit.success.
INSTANTIATE_TEST_SUITE_P(
    Attempts, SignInAudit,
    ::testing::Values(
        SignInCase{"success", "admin", "admin123", 200, "登录成功", "砚川演示公司", "admin", true},
        SignInCase{"wrong_password", "admin", "guess-42", 400, "登录失败：账号或密码错误",
                   "砚川演示公司", "admin", true},
        SignInCase{"unknown_account", "nobody", "guess-42", 400, "登录失败：账号或密码错误", "", "",
                   false},
        SignInCase{"disabled_account", "agent2", "agent123", 403,
                   "登录失败：该账号已被停用，请联系管理员", "砚川演示公司", "agent", true},
        SignInCase{"operator", "super", "super123", 200, "登录成功", "", "superadmin", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Audit, ACompanysAdministratorSeesTheSignInsOfItsOwnAccountsOnly) {
    // One wrong attempt each for the company's agent, another company's admin and an unknown name,
    // then the company admin's own successful sign-in.
    for (auto [user, password] : {std::pair{"agent1", "wrong-1"},
                                  {"admin_b", "wrong-2"},
                                  {"nobody", "wrong-3"},
                                  {"admin", "admin123"}})
        http().post_json("/api/login", {{"username", user}, {"password", password}});
    auto listed = http().get("/api/audit/logs?action=login", token_for("admin")).json();
    std::vector<std::string> names;
    for (const auto& item : listed["items"])
        names.push_back(item["username"]);
    std::sort(names.begin(), names.end());
    // Sorted before comparing, so list order does not matter. admin_b and the unknown name stay
    // hidden.
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "agent1"})) << listed;
}

TEST_F(Audit, AnImpersonationNamesTheOperator) {
    std::int64_t super = *user_id_by_name(db(), "super");
    std::int64_t admin = *user_id_by_name(db(), "admin");
    // The fourth argument records super as the impersonator of a session for admin lasting 3600
    // seconds.
    std::string token = issue_session(db(), admin, 3600, super);
    ASSERT_EQ(upload(token).status, 200);
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].username, "admin");
    EXPECT_EQ(all[0].impersonator_id, super);

    // The impersonation ends with the operator's account.
    db().execute("UPDATE users SET enabled = 0 WHERE id = ?", super);
    EXPECT_EQ(upload(token).status, 401);
    EXPECT_EQ(upload(token_for("admin")).status, 200) << "the company's own sessions go on";
}

} // namespace
} // namespace yanchu::test
