// Who may call the conversation, SMS and voice endpoints: one row per endpoint × caller, with
// the status the caller gets ("" = no token). Unknown conversations answer 404 to the roles
// that may call, so the rows need no arranged data.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

constexpr const char* kUnknown = R"({"session_id":"nope","summary":"其他：x","content":"x"})";
constexpr const char* kBadMobile = R"({"session_id":"register","mobile":"123","code":"123456"})";

// Agent endpoints: agents and administrators of a company; the operator has no company.
#define AGENT_ROWS(method, path, body, ok)                                                         \
    AccessRow{method, path, body, "", 401}, AccessRow{method, path, body, "agent1", ok},           \
        AccessRow{method, path, body, "admin", ok}, AccessRow{method, path, body, "agent_b", ok},  \
        AccessRow {                                                                                \
        method, path, body, "super", 403                                                           \
    }

// Visitor endpoints: everybody, with or without a token.
#define PUBLIC_ROWS(method, path, body, ok)                                                        \
    AccessRow{method, path, body, "", ok}, AccessRow{method, path, body, "agent1", ok},            \
        AccessRow {                                                                                \
        method, path, body, "super", ok                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Conversations, EndpointAccess,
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
                      AccessRow{"GET", "/api/admin/sms/outbox", "", "", 401},
                      AccessRow{"GET", "/api/admin/sms/outbox", "", "agent1", 403},
                      AccessRow{"GET", "/api/admin/sms/outbox", "", "admin", 200},
                      AccessRow{"GET", "/api/admin/sms/outbox", "", "super", 200}));

} // namespace
} // namespace yanchu::test
