// Who may read the log records: administrators (their company) and the operator (all). No
// method but GET is offered, so nothing can change an entry.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

#define READ_ROWS(path)                                                                            \
    AccessRow{"GET", path, "", "", 401}, AccessRow{"GET", path, "", "agent1", 403},                \
        AccessRow{"GET", path, "", "admin", 200}, AccessRow{"GET", path, "", "admin_b", 200},      \
        AccessRow{"GET", path, "", "super", 200}, AccessRow{"DELETE", path, "{}", "super", 405},   \
        AccessRow {                                                                                \
        "PUT", path, "{}", "admin", 405                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Logs, EndpointAccess,
    ::testing::Values(READ_ROWS("/api/admin/logs"), READ_ROWS("/api/audit/transfer-logs"),
                      READ_ROWS("/api/audit/transfer-export"),
                      AccessRow{"DELETE", "/api/audit/transfer-logs/1", "{}", "super", 404},
                      AccessRow{"GET", "/api/admin/logs?page=-1", "", "admin", 422}));

} // namespace
} // namespace yanchu::test
