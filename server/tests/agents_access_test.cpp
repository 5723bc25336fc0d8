// Who may call the agent-management endpoints: one row per endpoint × caller. The numbered
// rows use agent_b's id (3rd user of the second company, looked up at run time), so the demo
// company's administrator gets 404 for another company's agent.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* method;
    const char* path; // {b} stands for agent_b's id
    const char* body;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class AgentsAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(AgentsAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string path = row.path;
    if (auto at = path.find("{b}"); at != std::string::npos) {
        auto st = db().query("SELECT id FROM users WHERE username = 'agent_b'");
        ASSERT_TRUE(st.step());
        path.replace(at, 3, std::to_string(st.int64(0)));
    }
    std::string token = *row.user ? token_for(row.user) : "";
    auto r = http().request(row.method, path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

// Company administrators only: agents have no say, the operator has no company.
#define ADMIN_ROWS(method, path, body, own, foreign)                                               \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", 403},                      \
        Row{method, path, body, "super", 403}, Row{method, path, body, "admin", foreign}, Row {    \
        method, path, body, "admin_b", own                                                         \
    }

constexpr const char* kAvatar = R"({"avatar":""})";
constexpr const char* kPassword = R"({"password":"another1"})";

INSTANTIATE_TEST_SUITE_P(
    Endpoints, AgentsAccess,
    ::testing::Values(ADMIN_ROWS("GET", "/api/admin/agents", "", 200, 200),
                      ADMIN_ROWS("POST", "/api/admin/agents", R"({"username":"x"})", 422, 422),
                      ADMIN_ROWS("POST", "/api/admin/agents/{b}/avatar", kAvatar, 200, 404),
                      ADMIN_ROWS("POST", "/api/admin/agents/{b}/toggle", "", 200, 404),
                      ADMIN_ROWS("POST", "/api/admin/agents/{b}/reset-password", kPassword, 200,
                                 404),
                      Row{"POST", "/api/admin/agents/999999/toggle", "", "admin", 404},
                      Row{"POST", "/api/admin/agents/abc/toggle", "", "admin", 404}));

} // namespace
} // namespace yanchu::test
