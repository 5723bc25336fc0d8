// Who may call the sync endpoints: one row per endpoint × caller ("" = no token). Unknown
// conversations answer 404 to every caller that may call.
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

class ConversationSyncAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ConversationSyncAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

constexpr const char* kUnknown = R"({"session_id":"nope"})";

INSTANTIATE_TEST_SUITE_P(
    Endpoints, ConversationSyncAccess,
    ::testing::Values(Row{"GET", "/api/agent/sessions?since=0", "", "", 401},
                      Row{"GET", "/api/agent/sessions?since=0", "", "agent1", 200},
                      Row{"GET", "/api/agent/sessions?since=0", "", "admin", 200},
                      Row{"GET", "/api/agent/sessions?since=0", "", "super", 403},
                      Row{"POST", "/api/agent/read", kUnknown, "", 401},
                      Row{"POST", "/api/agent/read", kUnknown, "agent1", 404},
                      Row{"POST", "/api/agent/read", kUnknown, "agent_b", 404},
                      Row{"POST", "/api/agent/read", kUnknown, "super", 403},
                      Row{"GET", "/api/chat/events?session_id=nope", "", "", 404},
                      Row{"GET", "/api/chat/events?session_id=nope", "", "agent1", 404}));

} // namespace
} // namespace yanchu::test
