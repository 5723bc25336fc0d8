// Who may call the flow endpoints: one row per endpoint × caller. Flow 1 and its run and
// schedule belong to tenant A (arranged in SetUp); tenant B's administrator gets 404 for them,
// the operator (no company) 403, agents 403.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* method;
    const char* path;
    const char* body;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class FlowAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto& d = db();
        const std::int64_t tenant = tenant_id("砚川演示公司");
        d.execute("INSERT INTO flows(id, tenant_id, name, nodes, edges, created_at, updated_at) "
                  "VALUES(1, ?, '订单', '[{\"id\":\"s\",\"type\":\"start\"}]', '[]', "
                  "'2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                  tenant);
        d.execute("INSERT INTO flow_runs(id, tenant_id, flow_id, trigger_text, graph, state, "
                  "status, created_at, updated_at) VALUES(1, ?, 1, 'x', '{}', '{}', 'completed', "
                  "'2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                  tenant);
        d.execute("INSERT INTO flow_schedules(id, tenant_id, flow_id, cron, created_at) "
                  "VALUES(1, ?, 1, '0 9 * * *', '2026-01-01T00:00:00')",
                  tenant);
    }
};

TEST_P(FlowAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

constexpr const char* kFlow = R"({"name":"新流程","description":"","nodes":[],"edges":[]})";
constexpr const char* kSchedule =
    R"({"name":"","cron":"0 9 * * *","trigger_text":"","channel_type":"web","channel_id":0,"user_ref":""})";
constexpr const char* kDecision = R"({"approved":true,"note":""})";

// Tenant administrators only; another company's flow is not found.
#define ADMIN_ROWS(method, path, body, ok, other)                                                  \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", 403},                      \
        Row{method, path, body, "super", 403}, Row{method, path, body, "admin", ok}, Row {         \
        method, path, body, "admin_b", other                                                       \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, FlowAccess,
    ::testing::Values(ADMIN_ROWS("GET", "/api/flows", "", 200, 200),
                      ADMIN_ROWS("POST", "/api/flows", kFlow, 200, 200),
                      ADMIN_ROWS("PUT", "/api/flows/1", kFlow, 200, 404),
                      ADMIN_ROWS("POST", "/api/flows/1/publish", "", 200, 404),
                      ADMIN_ROWS("GET", "/api/flows/1/runs", "", 200, 404),
                      ADMIN_ROWS("POST", "/api/flows/1/debug", R"({"text":"hi"})", 200, 404),
                      // Run 1 is finished: its company's administrator meets 409.
                      ADMIN_ROWS("POST", "/api/flows/runs/1/approve", kDecision, 409, 404),
                      ADMIN_ROWS("GET", "/api/flows/1/schedules", "", 200, 404),
                      ADMIN_ROWS("POST", "/api/flows/1/schedules", kSchedule, 200, 404),
                      ADMIN_ROWS("PUT", "/api/flows/schedules/1", kSchedule, 200, 404),
                      ADMIN_ROWS("DELETE", "/api/flows/schedules/1", "", 200, 404),
                      // Flow 1 is not published: the test run is refused with a reason.
                      ADMIN_ROWS("POST", "/api/flows/schedules/1/test", "", 422, 404)));

} // namespace
} // namespace yanchu::test
