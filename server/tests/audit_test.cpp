// The audit trail, against the real service: successful writes by signed-in callers leave one
// row each, with the operator behind an impersonation; reads, refusals and sign-ins leave none.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');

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
    std::vector<AuditRow> rows() {
        std::vector<AuditRow> out;
        auto st = db().query("SELECT tenant_id, user_id, username, role, method, path, address,"
                             " impersonator_id, status, created_at FROM audit_log ORDER BY id");
        while (st.step())
            out.push_back({st.optional_int64(0), st.int64(1), st.text(2), st.text(3), st.text(4),
                           st.text(5), st.text(6), st.optional_int64(7), st.int32(8), st.text(9)});
        return out;
    }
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
    EXPECT_EQ(row.created_at.size(), 19u);
}

TEST_F(Audit, ReadsRefusalsSignInsAndVisitorsLeaveNoRow) {
    std::string admin = token_for("admin");
    EXPECT_EQ(http().get("/api/billing/usage", admin).status, 200);
    EXPECT_EQ(http().post_json("/api/agent/accept", {{"session_id", "nope"}}, admin).status, 404);
    EXPECT_EQ(upload("").status, 401);
    EXPECT_EQ(http()
                  .post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}}, admin)
                  .status,
              200);
    EXPECT_EQ(http().post_json("/api/chat/session", nlohmann::json::object(), admin).status, 200);
    EXPECT_TRUE(rows().empty());
}

TEST_F(Audit, AnImpersonationNamesTheOperator) {
    std::int64_t super = *user_id_by_name(db(), "super");
    std::int64_t admin = *user_id_by_name(db(), "admin");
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
