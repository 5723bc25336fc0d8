// Who may call the shared endpoints (tasks, outbox, accounts, sign-out): one row per endpoint ×
// caller ("" = no token). An unknown task answers 404 to everyone who may ask, so no data is
// arranged.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    Facilities, EndpointAccess,
    ::testing::Values(AccessRow{"GET", "/api/tasks/987654", "", "", 401},
                      AccessRow{"GET", "/api/tasks/987654", "", "agent1", 404},
                      AccessRow{"GET", "/api/tasks/987654", "", "admin", 404},
                      AccessRow{"GET", "/api/tasks/987654", "", "super", 404},
                      AccessRow{"GET", "/api/tasks/abc", "", "admin", 404},
                      AccessRow{"GET", "/api/admin/outbox", "", "", 401},
                      AccessRow{"GET", "/api/admin/outbox", "", "agent1", 403},
                      AccessRow{"GET", "/api/admin/outbox", "", "admin", 200},
                      AccessRow{"GET", "/api/admin/outbox", "", "super", 200},
                      // The company's accounts: its administrator; the operator has no company.
                      AccessRow{"GET", "/api/users", "", "", 401},
                      AccessRow{"GET", "/api/users", "", "agent1", 403},
                      AccessRow{"GET", "/api/users", "", "admin", 200},
                      AccessRow{"GET", "/api/users", "", "super", 403},
                      // Signing out without a session is harmless.
                      AccessRow{"POST", "/api/logout", "", "", 200}));

} // namespace
} // namespace yanchu::test
