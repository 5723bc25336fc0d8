// Who may read the log records: administrators (their company) and the operator (all). No
// method but GET is offered, so nothing can change an entry.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* method;
    const char* path;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class LogsAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LogsAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r = http().request(row.method, row.path, *row.method == 'G' ? "" : "{}",
                            *row.method == 'G' ? "" : "application/json", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

#define READ_ROWS(path)                                                                            \
    Row{"GET", path, "", 401}, Row{"GET", path, "agent1", 403}, Row{"GET", path, "admin", 200},    \
        Row{"GET", path, "admin_b", 200}, Row{"GET", path, "super", 200},                          \
        Row{"DELETE", path, "super", 405}, Row {                                                   \
        "PUT", path, "admin", 405                                                                  \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, LogsAccess,
    ::testing::Values(READ_ROWS("/api/admin/logs"), READ_ROWS("/api/audit/transfer-logs"),
                      READ_ROWS("/api/audit/transfer-export"),
                      Row{"DELETE", "/api/audit/transfer-logs/1", "super", 404},
                      Row{"GET", "/api/admin/logs?page=-1", "admin", 422}));

} // namespace
} // namespace yanchu::test
