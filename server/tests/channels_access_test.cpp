// Who may call the channel and voice-call endpoints: one row per endpoint x caller, with the
// status the caller gets ("" = no token). Unknown ids answer 404 to the roles that may call, so
// the rows need no arranged data.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

constexpr const char* kForm = R"({"name":"x","channel_type":"web"})";
constexpr const char* kEmpty = "{}";

// Console endpoints: a company's administrators; agents are refused, the operator has no company.
#define ADMIN_ROWS(method, path, body, ok) TWO_COMPANY_ADMIN_ROWS(method, path, body, ok, ok)

// Platform endpoints: anybody may call; the channel id decides.
#define PLATFORM_ROWS(method, path, body, status)                                                  \
    AccessRow{method, path, body, "", status}, AccessRow {                                         \
        method, path, body, "admin", status                                                        \
    }

INSTANTIATE_TEST_SUITE_P(
    Channels, EndpointAccess,
    ::testing::Values(
        ADMIN_ROWS("GET", "/api/channels", "", 200),
        ADMIN_ROWS("POST", "/api/channels", kForm, 200),
        ADMIN_ROWS("PUT", "/api/channels/999999", kForm, 404),
        ADMIN_ROWS("DELETE", "/api/channels/999999", "", 404),
        ADMIN_ROWS("POST", "/api/channels/999999/toggle", "", 404),
        ADMIN_ROWS("GET", "/api/channels/wechat/bind-status", "", 200),
        ADMIN_ROWS("POST", "/api/channels/wechat/bind-url", R"({"auth_type":3})", 200),
        PLATFORM_ROWS("GET", "/api/channels/wechat/authorize?ticket=nope", "", 404),
        PLATFORM_ROWS("GET", "/api/channels/999999/callback", "", 404),
        PLATFORM_ROWS("POST", "/api/channels/999999/callback", "", 404),
        PLATFORM_ROWS("POST", "/api/channels/999999/miniapp/message",
                      R"({"openid":"o","content":"x"})", 404),
        PLATFORM_ROWS("GET", "/api/channels/999999/miniapp/code2session?code=x", "", 404),
        PLATFORM_ROWS("POST", "/api/channels/999999/web/message",
                      R"({"client_id":"c","content":"x"})", 404),

        ADMIN_ROWS("GET", "/api/voice/gateway", "", 200),
        ADMIN_ROWS("GET", "/api/voice/calls", "", 200),
        ADMIN_ROWS("POST", "/api/voice/calls", R"({"phone":"","channel":"呼入"})", 200),
        ADMIN_ROWS("GET", "/api/voice/calls/999999", "", 404),
        ADMIN_ROWS("POST", "/api/voice/calls/999999/transcribe", R"({"role":"agent","text":"x"})",
                   404),
        ADMIN_ROWS("POST", "/api/voice/calls/999999/finish", "", 404),
        ADMIN_ROWS("POST", "/api/voice/calls/999999/reanalyze", "", 404),
        ADMIN_ROWS("GET", "/api/voice/calls/999999/segments/1/audio", "", 404),
        ADMIN_ROWS("POST", "/api/voice/mock/call", kEmpty, 200),
        ADMIN_ROWS("POST", "/api/voice/mock/speak", R"({"call_id":999999,"text":"1"})", 404),
        ADMIN_ROWS("GET", "/api/analytics/voice", "", 200),
        ADMIN_ROWS("GET", "/api/analytics/voice/export", "", 200),
        ADMIN_ROWS("GET", "/api/users", "", 200),
        // Any staff member of the company can take a bridged call.
        AccessRow{"POST", "/api/voice/calls/999999/accept", "", "", 401},
        AccessRow{"POST", "/api/voice/calls/999999/accept", "", "agent1", 404},
        AccessRow{"POST", "/api/voice/calls/999999/accept", "", "admin", 404},
        AccessRow{"POST", "/api/voice/calls/999999/accept", "", "super", 403}));

} // namespace
} // namespace yanchu::test
