// Who may call the BI report endpoints: a company's administrator only.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// Each row gives the method, path, body and the status a company's administrator should get: 200
// for valid requests, 422 for a month of 13, a blank question, or enabled "1" sent without
// wecom_user.
INSTANTIATE_TEST_SUITE_P(
    BiReport, EndpointAccess,
    ::testing::Values(
        TENANT_ADMIN_ROWS("GET", "/api/analytics/bi", "", 200),
        TENANT_ADMIN_ROWS("GET", "/api/analytics/bi?start=2026-13-01", "", 422),
        TENANT_ADMIN_ROWS("POST", "/api/analytics/bi/ask", R"({"question":"今天有多少会话"})", 200),
        TENANT_ADMIN_ROWS("POST", "/api/analytics/bi/ask", R"({"question":"   "})", 422),
        TENANT_ADMIN_ROWS("GET", "/api/analytics/export", "", 200),
        TENANT_ADMIN_ROWS("GET", "/api/analytics/bi/report-settings", "", 200),
        TENANT_ADMIN_ROWS("PUT", "/api/analytics/bi/report-settings",
                          R"({"enabled":"0","wecom_user":"ZhangSan"})", 200),
        TENANT_ADMIN_ROWS("PUT", "/api/analytics/bi/report-settings", R"({"enabled":"1"})", 422),
        TENANT_ADMIN_ROWS("POST", "/api/analytics/bi/report/send", "", 200)));

} // namespace
} // namespace yanchu::test
