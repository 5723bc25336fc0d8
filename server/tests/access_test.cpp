// Who may call the endpoints every signed-in user shares (sign-in, usage, uploads) and the
// operations endpoints: one row per endpoint × caller, each caller of either company, the
// operator and nobody.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// The status for: nobody, an agent of A, the administrators of A and B, the operator.
#define EVERY_CALLER_ROWS(method, path, body, nobody, agent, admin, admin_b, super)                \
    AccessRow{method, path, body, "", nobody}, AccessRow{method, path, body, "agent1", agent},     \
        AccessRow{method, path, body, "admin", admin},                                             \
        AccessRow{method, path, body, "admin_b", admin_b}, AccessRow {                             \
        method, path, body, "super", super                                                         \
    }

constexpr const char* kWrongPassword = R"({"username":"admin","password":"wrong"})";

INSTANTIATE_TEST_SUITE_P(
    Common, EndpointAccess,
    ::testing::Values(
        EVERY_CALLER_ROWS("POST", "/api/login", kWrongPassword, 400, 400, 400, 400, 400),
        EVERY_CALLER_ROWS("GET", "/api/billing/usage", "", 401, 200, 200, 200, 200),
        EVERY_CALLER_ROWS("POST", "/api/upload?folder=avatar", kUploadedFile, 401, 200, 200, 200,
                          200),
        EVERY_CALLER_ROWS("POST", "/api/chat/upload", kUploadedFile, 200, 200, 200, 200, 200),
        // Read by load balancers and monitoring, which sign in to nothing; /metrics is limited
        // by the caller's address instead (loopback here).
        EVERY_CALLER_ROWS("GET", "/healthz", "", 200, 200, 200, 200, 200),
        EVERY_CALLER_ROWS("GET", "/metrics", "", 200, 200, 200, 200, 200)));

// Usage describes the caller's own company only: B's administrator never sees A's figures.
TEST_F(ServiceTest, UsageIsTheCallersOwnCompany) {
    auto a = http().get("/api/billing/usage", token_for("admin")).json();
    auto b = http().get("/api/billing/usage", token_for("admin_b")).json();
    auto op = http().get("/api/billing/usage", token_for("super")).json();
    EXPECT_EQ(a["plan"], "pro");
    EXPECT_EQ(a["usage"]["agents"], 2);
    EXPECT_EQ(a["usage"]["max_agents"], 10);
    EXPECT_EQ(b["plan"], "free");
    EXPECT_EQ(b["usage"]["agents"], 1);
    EXPECT_EQ(b["username"], "admin_b");
    EXPECT_EQ(op["role"], "superadmin");
    EXPECT_EQ(op["plan"], "");
}

} // namespace
} // namespace yanchu::test
