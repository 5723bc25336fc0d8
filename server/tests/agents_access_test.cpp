// Who may call the agent-management endpoints: one row per endpoint × caller. The numbered
// rows use agent_b's id (an agent of the second company), so the demo company's administrator
// gets 404 for another company's agent.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

const bool kAgentB = EndpointAccess::define("{agent_b}", [](EndpointAccess& t) -> std::int64_t {
    auto st = t.db().query("SELECT id FROM users WHERE username = 'agent_b'");
    EXPECT_TRUE(st.step());
    return st.int64(0);
});

constexpr const char* kAvatar = R"({"avatar":""})";
constexpr const char* kPassword = R"({"password":"another1"})";

// Company administrators only: agents have no say, the operator has no company.
INSTANTIATE_TEST_SUITE_P(
    Agents, EndpointAccess,
    ::testing::Values(
        TWO_COMPANY_ADMIN_ROWS("GET", "/api/admin/agents", "", 200, 200),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/admin/agents", R"({"username":"x"})", 422, 422),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/admin/agents/{agent_b}/avatar", kAvatar, 404, 200),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/admin/agents/{agent_b}/toggle", "", 404, 200),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/admin/agents/{agent_b}/reset-password", kPassword, 404,
                               200),
        AccessRow{"POST", "/api/admin/agents/999999/toggle", "", "admin", 404},
        AccessRow{"POST", "/api/admin/agents/abc/toggle", "", "admin", 404}));

} // namespace
} // namespace yanchu::test
