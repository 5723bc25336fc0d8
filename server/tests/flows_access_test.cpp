// Who may call the flow endpoints: one row per endpoint × caller. {flow_a}, {run_a} and
// {schedule_a} belong to tenant A (made for the row); tenant B's administrator gets 404 for
// them, the operator (no company) 403, agents 403.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// An unpublished flow of the demo company.
std::int64_t flow_of_a(EndpointAccess& t) {
    t.db().execute("INSERT INTO flows(tenant_id, name, nodes, edges, created_at, updated_at) "
                   "VALUES(?, '订单', '[{\"id\":\"s\",\"type\":\"start\"}]', '[]', "
                   "'2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                   t.tenant_id("砚川演示公司"));
    return t.db().last_insert_id();
}

const bool kFlowA = EndpointAccess::define("{flow_a}", flow_of_a);

// A finished run.
const bool kRunA = EndpointAccess::define("{run_a}", [](EndpointAccess& t) {
    std::int64_t flow = flow_of_a(t);
    t.db().execute("INSERT INTO flow_runs(tenant_id, flow_id, trigger_text, graph, state, "
                   "status, created_at, updated_at) VALUES(?, ?, 'x', '{}', '{}', 'completed', "
                   "'2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                   t.tenant_id("砚川演示公司"), flow);
    return t.db().last_insert_id();
});

const bool kScheduleA = EndpointAccess::define("{schedule_a}", [](EndpointAccess& t) {
    std::int64_t flow = flow_of_a(t);
    t.db().execute("INSERT INTO flow_schedules(tenant_id, flow_id, cron, created_at) "
                   "VALUES(?, ?, '0 9 * * *', '2026-01-01T00:00:00')",
                   t.tenant_id("砚川演示公司"), flow);
    return t.db().last_insert_id();
});

constexpr const char* kFlow = R"({"name":"新流程","description":"","nodes":[],"edges":[]})";
constexpr const char* kSchedule =
    R"({"name":"","cron":"0 9 * * *","trigger_text":"","channel_type":"web","channel_id":0,"user_ref":""})";
constexpr const char* kDecision = R"({"approved":true,"note":""})";

// Tenant administrators only; another company's flow is not found.
INSTANTIATE_TEST_SUITE_P(
    Flows, EndpointAccess,
    ::testing::Values(
        TWO_COMPANY_ADMIN_ROWS("GET", "/api/flows", "", 200, 200),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows", kFlow, 200, 200),
        TWO_COMPANY_ADMIN_ROWS("PUT", "/api/flows/{flow_a}", kFlow, 200, 404),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows/{flow_a}/publish", "", 200, 404),
        TWO_COMPANY_ADMIN_ROWS("GET", "/api/flows/{flow_a}/runs", "", 200, 404),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows/{flow_a}/debug", R"({"text":"hi"})", 200, 404),
        // The run is finished: its company's administrator meets 409.
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows/runs/{run_a}/approve", kDecision, 409, 404),
        TWO_COMPANY_ADMIN_ROWS("GET", "/api/flows/{flow_a}/schedules", "", 200, 404),
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows/{flow_a}/schedules", kSchedule, 200, 404),
        TWO_COMPANY_ADMIN_ROWS("PUT", "/api/flows/schedules/{schedule_a}", kSchedule, 200, 404),
        TWO_COMPANY_ADMIN_ROWS("DELETE", "/api/flows/schedules/{schedule_a}", "", 200, 404),
        // The flow is not published: the test run is refused with a reason.
        TWO_COMPANY_ADMIN_ROWS("POST", "/api/flows/schedules/{schedule_a}/test", "", 422, 404)));

} // namespace
} // namespace yanchu::test
