// Who may call the ticket endpoints: one row per endpoint × caller. {t} is a ticket of the demo
// company made before each row, so the second company's callers get 404.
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

class TicketsAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(TicketsAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    auto made = http().post_json("/api/tickets", {{"title", "访问测试"}}, token_for("admin"));
    ASSERT_EQ(made.status, 200) << made.body;
    std::string path = row.path;
    if (auto at = path.find("{t}"); at != std::string::npos)
        path.replace(at, 3, std::to_string(made.json()["id"].get<std::int64_t>()));
    std::string token = *row.user ? token_for(row.user) : "";
    auto r = http().request(row.method, path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

// Agents and administrators of a company; the operator has no company.
#define STAFF_ROWS(method, path, body, own, foreign)                                               \
    Row{method, path, body, "", 401}, Row{method, path, body, "super", 403},                       \
        Row{method, path, body, "agent1", own}, Row{method, path, body, "admin", own},             \
        Row{method, path, body, "agent_b", foreign}, Row {                                         \
        method, path, body, "admin_b", foreign                                                     \
    }

constexpr const char* kNew = R"({"title":"新工单"})";
constexpr const char* kMove = R"({"status":"processing","note":""})";

INSTANTIATE_TEST_SUITE_P(Endpoints, TicketsAccess,
                         ::testing::Values(STAFF_ROWS("GET", "/api/tickets", "", 200, 200),
                                           STAFF_ROWS("POST", "/api/tickets", kNew, 200, 200),
                                           STAFF_ROWS("GET", "/api/tickets/{t}", "", 200, 404),
                                           STAFF_ROWS("PUT", "/api/tickets/{t}", kMove, 200, 404),
                                           Row{"DELETE", "/api/tickets/{t}", "", "admin", 405}));

} // namespace
} // namespace yanchu::test
