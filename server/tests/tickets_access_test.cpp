// Who may call the ticket endpoints: one row per endpoint × caller. {ticket_a} is a ticket of
// the demo company made for the row, so the second company's callers get 404.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

const bool kTicketA = EndpointAccess::define("{ticket_a}", [](EndpointAccess& t) {
    auto made = t.http().post_json("/api/tickets", {{"title", "访问测试"}}, t.token_for("admin"));
    EXPECT_EQ(made.status, 200) << made.body;
    return made.json()["id"].get<std::int64_t>();
});

// Agents and administrators of a company; the operator has no company.
#define STAFF_ROWS(method, path, body, own, foreign)                                               \
    AccessRow{method, path, body, "", 401}, AccessRow{method, path, body, "super", 403},           \
        AccessRow{method, path, body, "agent1", own}, AccessRow{method, path, body, "admin", own}, \
        AccessRow{method, path, body, "agent_b", foreign}, AccessRow {                             \
        method, path, body, "admin_b", foreign                                                     \
    }

constexpr const char* kNew = R"({"title":"新工单"})";
constexpr const char* kMove = R"({"status":"processing","note":""})";

INSTANTIATE_TEST_SUITE_P(
    Tickets, EndpointAccess,
    ::testing::Values(STAFF_ROWS("GET", "/api/tickets", "", 200, 200),
                      STAFF_ROWS("POST", "/api/tickets", kNew, 200, 200),
                      STAFF_ROWS("GET", "/api/tickets/{ticket_a}", "", 200, 404),
                      STAFF_ROWS("PUT", "/api/tickets/{ticket_a}", kMove, 200, 404),
                      AccessRow{"DELETE", "/api/tickets/{ticket_a}", "", "admin", 405}));

} // namespace
} // namespace yanchu::test
