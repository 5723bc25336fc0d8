// Who may call the plan, tenant, registration, billing and site-content endpoints. Unknown ids
// answer 404 to the callers that may call, so the rows need no arranged data.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// The platform operator's own routes: company administrators and agents are refused.
#define OPERATOR_ROWS(method, path, body, ok)                                                      \
    AccessRow{method, path, body, "", 401}, AccessRow{method, path, body, "agent1", 403},          \
        AccessRow{method, path, body, "admin", 403}, AccessRow {                                   \
        method, path, body, "super", ok                                                            \
    }

// Three rows expecting the same status from an anonymous caller, a company admin and the operator.
// No agent row is produced.
#define PUBLIC_ROWS(method, path, body, ok)                                                        \
    AccessRow{method, path, body, "", ok}, AccessRow{method, path, body, "admin", ok}, AccessRow { \
        method, path, body, "super", ok                                                            \
    }

// An invoice request for an order number that no row holds, so a caller allowed in reaches the 404
// for an unknown order.
constexpr const char* kInvoice =
    R"({"order_no":"YCNONE","title_type":"personal","title_name":"x","tax_no":"","remark":""})";

// The operator alone reaches validation: admins get 403 even for bodies that would fail with 422,
// so the role is checked before the body. Billing usage is spelled out row by row because an agent
// gets 200 there, unlike the operator-only routes.
INSTANTIATE_TEST_SUITE_P(
    Saas, EndpointAccess,
    ::testing::Values(
        PUBLIC_ROWS("GET", "/api/plans", "", 200),
        OPERATOR_ROWS("POST", "/api/plans", R"({"code":"","name":""})", 422),
        OPERATOR_ROWS("PUT", "/api/plans/nope", R"({"name":"x"})", 404),
        OPERATOR_ROWS("GET", "/api/saas/companies", "", 200),
        OPERATOR_ROWS("POST", "/api/saas/companies", R"({"name":""})", 422),
        OPERATOR_ROWS("PUT", "/api/saas/companies/9999", R"({"name":"某某公司"})", 404),
        OPERATOR_ROWS("POST", "/api/saas/companies/9999/toggle", "", 404),
        OPERATOR_ROWS("POST", "/api/saas/companies/9999/approve", "", 404),
        OPERATOR_ROWS("POST", "/api/saas/companies/9999/reset-password", "{}", 404),
        OPERATOR_ROWS("POST", "/api/saas/companies/9999/impersonate", "", 404),
        OPERATOR_ROWS("GET", "/api/billing/platform", "", 200),
        OPERATOR_ROWS("GET", "/api/billing/invoices/all", "", 200),
        OPERATOR_ROWS("PUT", "/api/billing/invoices/9999/status", R"({"status":"issued"})", 404),
        OPERATOR_ROWS("GET", "/api/admin/site-pages", "", 200),
        OPERATOR_ROWS("PUT", "/api/admin/site-pages/nope", R"({"content":{}})", 404),
        OPERATOR_ROWS("POST", "/api/admin/site-pages/nope/reset", "", 404),
        PUBLIC_ROWS("GET", "/api/site-content/zh_index", "", 200),
        PUBLIC_ROWS("POST", "/api/register", R"({"company_name":"x"})", 422),
        PUBLIC_ROWS("POST", "/api/payments/mock/YCNONE/pay", "", 404),
        PUBLIC_ROWS("GET", "/api/payments/mock/YCNONE", "", 404),
        TENANT_ADMIN_ROWS("GET", "/api/payments/orders", "", 200),
        TENANT_ADMIN_ROWS("GET", "/api/billing/notices", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/billing/notices/9999/read", "", 404),
        TENANT_ADMIN_ROWS("GET", "/api/billing/invoices", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/billing/invoices", kInvoice, 404),
        AccessRow{"GET", "/api/billing/usage", "", "", 401},
        AccessRow{"GET", "/api/billing/usage", "", "agent1", 200},
        AccessRow{"GET", "/api/billing/usage", "", "super", 200}));

} // namespace
} // namespace yanchu::test
