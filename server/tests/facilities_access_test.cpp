// Who may call the shared facilities' endpoints: one row per endpoint × caller ("" = no
// token). An unknown task answers 404 to everyone who may ask, so no data is arranged.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* path;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << "GET " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class FacilitiesAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FacilitiesAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    auto r = http().get(row.path, *row.user ? token_for(row.user) : "");
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, FacilitiesAccess,
    ::testing::Values(Row{"/api/tasks/987654", "", 401}, Row{"/api/tasks/987654", "agent1", 404},
                      Row{"/api/tasks/987654", "admin", 404},
                      Row{"/api/tasks/987654", "super", 404}, Row{"/api/tasks/abc", "admin", 404},
                      Row{"/api/admin/outbox", "", 401}, Row{"/api/admin/outbox", "agent1", 403},
                      Row{"/api/admin/outbox", "admin", 200},
                      Row{"/api/admin/outbox", "super", 200}));

} // namespace
} // namespace yanchu::test
