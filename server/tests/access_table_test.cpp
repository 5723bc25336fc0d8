// The one test every access table instantiates (see access_table.hpp).
#include "access_table.hpp"

namespace yanchu::test {

TEST_P(EndpointAccess, AnswersAsTheTableSays) {
    const AccessRow& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

} // namespace yanchu::test
