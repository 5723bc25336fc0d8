// Who may call the open platform, webhook, SMS template and settings endpoints: the company's
// administrator only (the operator has no company); the open interfaces take application
// credentials instead of a sign-in, and the widget's look is public.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// Bodies valid enough to pass each endpoint's checks. An allowed caller then gets the listed
// success status rather than a validation error.
constexpr const char* kApp = R"({"name":"ERP","qps_limit":5,"day_limit":100})";
constexpr const char* kHook = R"({"name":"ERP","url":"https://erp.example.com/hook","events":[]})";
constexpr const char* kWord = R"({"word":"示例词","action":"flag"})";
constexpr const char* kPairs = R"([{"key":"welcome_zh","value":"您好"}])";
constexpr const char* kTemplate = R"({"notify_template_code":""})";

// Three rows with the same expected status: one with no user, one for agent1 and one for admin.
// These suit endpoints where a sign-in changes nothing.
#define ANYONE_ROWS(method, path, body, ok)                                                        \
    AccessRow{method, path, body, "", ok}, AccessRow{method, path, body, "agent1", ok},            \
        AccessRow {                                                                                \
        method, path, body, "admin", ok                                                            \
    }

// The id 999 names no record, so the status listed for these rows is 404 rather than a success.
INSTANTIATE_TEST_SUITE_P(
    OpenPlatform, EndpointAccess,
    ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/openapi/apps", "", 200),
                      TENANT_ADMIN_ROWS("POST", "/api/openapi/apps", kApp, 201),
                      TENANT_ADMIN_ROWS("PUT", "/api/openapi/apps/999", kApp, 404),
                      TENANT_ADMIN_ROWS("POST", "/api/openapi/apps/999/reset-secret", "", 404),
                      TENANT_ADMIN_ROWS("POST", "/api/openapi/apps/999/toggle", "", 404),
                      TENANT_ADMIN_ROWS("DELETE", "/api/openapi/apps/999", "", 404),
                      TENANT_ADMIN_ROWS("GET", "/api/openapi/export", "", 200),
                      ANYONE_ROWS("POST", "/api/openapi/conversations/query", "{}", 401),
                      ANYONE_ROWS("POST", "/api/openapi/tickets/get", "{}", 401),
                      ANYONE_ROWS("POST", "/api/openapi/tickets/query", "{}", 401)));

INSTANTIATE_TEST_SUITE_P(
    Webhooks, EndpointAccess,
    ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/webhooks", "", 200),
                      TENANT_ADMIN_ROWS("GET", "/api/webhooks/logs", "", 200),
                      TENANT_ADMIN_ROWS("POST", "/api/webhooks", kHook, 201),
                      TENANT_ADMIN_ROWS("PUT", "/api/webhooks/999", kHook, 404),
                      TENANT_ADMIN_ROWS("DELETE", "/api/webhooks/999", "", 404),
                      TENANT_ADMIN_ROWS("POST", "/api/webhooks/999/test", "", 404)));

INSTANTIATE_TEST_SUITE_P(
    SettingsAndSms, EndpointAccess,
    ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/admin/settings", "", 200),
                      TENANT_ADMIN_ROWS("PUT", "/api/admin/settings", kPairs, 200),
                      TENANT_ADMIN_ROWS("GET", "/api/admin/sensitive", "", 200),
                      TENANT_ADMIN_ROWS("POST", "/api/admin/sensitive", kWord, 201),
                      TENANT_ADMIN_ROWS("DELETE", "/api/admin/sensitive/999", "", 404),
                      TENANT_ADMIN_ROWS("GET", "/api/admin/sensitive/hits", "", 200),
                      TENANT_ADMIN_ROWS("GET", "/api/admin/sms/templates", "", 200),
                      TENANT_ADMIN_ROWS("PUT", "/api/admin/sms/templates", kTemplate, 200),
                      ANYONE_ROWS("GET", "/api/chat/widget-settings?lang=zh", "", 200)));

} // namespace
} // namespace yanchu::test
