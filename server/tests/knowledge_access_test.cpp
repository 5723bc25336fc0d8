// Who may call the bot, knowledge and template endpoints: one row per endpoint × caller, with
// the status the caller gets ("" = no token). Ids that do not exist, and ids of the other
// company ({bot_b}, {entry_b}, {template_b}, {miss_b}), answer 404 to the administrators who
// may call.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// Inserts one record of the other company (its id is the statement's one parameter).
std::int64_t of_company_b(EndpointAccess& t, const char* insert) {
    t.db().execute(insert, t.tenant_id("乙方测试公司"));
    return t.db().last_insert_id();
}

const bool kBotB = EndpointAccess::define("{bot_b}", [](EndpointAccess& t) {
    return of_company_b(t,
                        "INSERT INTO bots(tenant_id, name, created_at, updated_at)"
                        " VALUES(?, '乙方机器人', '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
});
const bool kEntryB = EndpointAccess::define("{entry_b}", [](EndpointAccess& t) {
    return of_company_b(
        t, "INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, '乙方问题', '答')");
});
const bool kTemplateB = EndpointAccess::define("{template_b}", [](EndpointAccess& t) {
    return of_company_b(t, "INSERT INTO knowledge_templates(tenant_id, name, created_at)"
                           " VALUES(?, '乙方模板', '2025-01-01T00:00:00')");
});
const bool kMissB = EndpointAccess::define("{miss_b}", [](EndpointAccess& t) {
    return of_company_b(
        t, "INSERT INTO knowledge_misses(tenant_id, question) VALUES(?, '乙方未命中')");
});

constexpr const char* kBot = R"({"name":"x"})";
constexpr const char* kEntry = R"({"question":"q","answer":"a"})";
constexpr const char* kTemplate = R"({"name":"t"})";

// Administrators of a company only: agents 403, the operator (no company) 403.
INSTANTIATE_TEST_SUITE_P(
    Knowledge, EndpointAccess,
    ::testing::Values(
        TENANT_ADMIN_ROWS("GET", "/api/bots", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/bots", kBot, 201),
        TENANT_ADMIN_ROWS("PUT", "/api/bots/{bot_b}", kBot, 404),
        TENANT_ADMIN_ROWS("DELETE", "/api/bots/{bot_b}", "", 404),
        TENANT_ADMIN_ROWS("PUT", "/api/bots/999999", kBot, 404),
        TENANT_ADMIN_ROWS("GET", "/api/admin/knowledge", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/admin/knowledge", kEntry, 201),
        TENANT_ADMIN_ROWS("PUT", "/api/admin/knowledge/{entry_b}", kEntry, 404),
        TENANT_ADMIN_ROWS("DELETE", "/api/admin/knowledge/{entry_b}", "", 404),
        TENANT_ADMIN_ROWS("POST", "/api/admin/knowledge/import", "", 400),
        TENANT_ADMIN_ROWS("GET", "/api/admin/knowledge/miss", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/admin/knowledge/miss/{miss_b}/resolve", "", 404),
        TENANT_ADMIN_ROWS("GET", "/api/templates", "", 200),
        TENANT_ADMIN_ROWS("GET", "/api/templates/market", "", 200),
        TENANT_ADMIN_ROWS("GET", "/api/templates/mine", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/templates/mine", kTemplate, 201),
        TENANT_ADMIN_ROWS("POST", "/api/templates/mine/{template_b}/toggle", "", 404),
        TENANT_ADMIN_ROWS("DELETE", "/api/templates/mine/{template_b}", "", 404),
        TENANT_ADMIN_ROWS("POST", "/api/templates/shared/{template_b}/apply", "", 404),
        TENANT_ADMIN_ROWS("POST", "/api/templates/ecommerce/apply", "", 200)));

} // namespace
} // namespace yanchu::test
