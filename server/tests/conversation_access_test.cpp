// Who may call the conversation, SMS and voice endpoints: one row per endpoint × caller, with
// the status the caller gets ("" = no token). Unknown conversations answer 404 to the roles
// that may call, so the rows need no arranged data.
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

class ConversationAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ConversationAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

constexpr const char* kUnknown = R"({"session_id":"nope","summary":"其他：x","content":"x"})";
constexpr const char* kBadMobile = R"({"session_id":"register","mobile":"123","code":"123456"})";

// Agent endpoints: agents and administrators of a company; the operator has no company.
#define AGENT_ROWS(method, path, body, ok)                                                         \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", ok},                       \
        Row{method, path, body, "admin", ok}, Row{method, path, body, "agent_b", ok}, Row {        \
        method, path, body, "super", 403                                                           \
    }

// Visitor endpoints: everybody, with or without a token.
#define PUBLIC_ROWS(method, path, body, ok)                                                        \
    Row{method, path, body, "", ok}, Row{method, path, body, "agent1", ok}, Row {                  \
        method, path, body, "super", ok                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, ConversationAccess,
    ::testing::Values(AGENT_ROWS("GET", "/api/agent/sessions", "", 200),
                      AGENT_ROWS("GET", "/api/agent/sessions/nope/history", "", 404),
                      AGENT_ROWS("POST", "/api/agent/accept", kUnknown, 404),
                      AGENT_ROWS("POST", "/api/agent/message", kUnknown, 404),
                      AGENT_ROWS("POST", "/api/agent/close", kUnknown, 404),
                      PUBLIC_ROWS("POST", "/api/chat/session", "{}", 200),
                      PUBLIC_ROWS("POST", "/api/sms/verify-code", kBadMobile, 422),
                      PUBLIC_ROWS("POST", "/api/sms/verify-code/check", kBadMobile, 422),
                      PUBLIC_ROWS("POST", "/api/voice/tts", R"({"text":""})", 422),
                      PUBLIC_ROWS("POST", "/api/voice/asr", "", 503),
                      Row{"GET", "/api/admin/sms/outbox", "", "", 401},
                      Row{"GET", "/api/admin/sms/outbox", "", "agent1", 403},
                      Row{"GET", "/api/admin/sms/outbox", "", "admin", 200},
                      Row{"GET", "/api/admin/sms/outbox", "", "super", 200}));

} // namespace
} // namespace yanchu::test
