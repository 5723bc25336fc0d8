// Who may call the sync endpoints: one row per endpoint × caller ("" = no token). Unknown
// conversations answer 404 to every caller that may call.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

constexpr const char* kUnknown = R"({"session_id":"nope"})";

INSTANTIATE_TEST_SUITE_P(
    ConversationSync, EndpointAccess,
    ::testing::Values(AccessRow{"GET", "/api/agent/sessions?since=0", "", "", 401},
                      AccessRow{"GET", "/api/agent/sessions?since=0", "", "agent1", 200},
                      AccessRow{"GET", "/api/agent/sessions?since=0", "", "admin", 200},
                      AccessRow{"GET", "/api/agent/sessions?since=0", "", "super", 403},
                      AccessRow{"POST", "/api/agent/read", kUnknown, "", 401},
                      AccessRow{"POST", "/api/agent/read", kUnknown, "agent1", 404},
                      AccessRow{"POST", "/api/agent/read", kUnknown, "agent_b", 404},
                      AccessRow{"POST", "/api/agent/read", kUnknown, "super", 403},
                      AccessRow{"GET", "/api/chat/events?session_id=nope", "", "", 404},
                      AccessRow{"GET", "/api/chat/events?session_id=nope", "", "agent1", 404}));

} // namespace
} // namespace yanchu::test
