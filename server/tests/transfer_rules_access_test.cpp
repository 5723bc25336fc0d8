// Who may call the transfer-rule endpoints: one row per endpoint × caller, with the status the
// caller gets ("" = no token); then another company's rules, which answer 404.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// Runs the shared EndpointAccess table over each transfer-rule endpoint, with kRule as the body
// where one is needed. Then AnotherCompanysRulesAreNotFound checks by hand that a rule made by
// admin can be neither changed, deleted nor listed through admin_b's token. Id 999999 names no
// rule, so those rows expect 404 from a permitted caller.
constexpr const char* kRule =
    R"({"name":"访问测试","rule_type":"emergency_safety","keywords":["救命"],"threshold":0.5,"priority":50})";

INSTANTIATE_TEST_SUITE_P(
    TransferRules, EndpointAccess,
    ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/transfer-rules", "", 200),
                      TENANT_ADMIN_ROWS("POST", "/api/transfer-rules", kRule, 201),
                      TENANT_ADMIN_ROWS("PUT", "/api/transfer-rules/999999", kRule, 404),
                      TENANT_ADMIN_ROWS("DELETE", "/api/transfer-rules/999999", "", 404),
                      TENANT_ADMIN_ROWS("POST", "/api/transfer-rules/test", R"({"text":"救命"})",
                                        200),
                      TENANT_ADMIN_ROWS("GET", "/api/transfer-rules/logs?limit=50", "", 200)));

// Another company gets 404 rather than a forbidden status, so it cannot tell a foreign rule from a
// missing one.
TEST_F(ServiceTest, AnotherCompanysRulesAreNotFound) {
    std::string admin = token_for("admin");
    auto created = http().post_json("/api/transfer-rules", nlohmann::json::parse(kRule), admin);
    ASSERT_EQ(created.status, 201) << created.body;
    std::string path =
        "/api/transfer-rules/" + std::to_string(created.json()["id"].get<std::int64_t>());

    std::string other = token_for("admin_b");
    EXPECT_EQ(http().request("PUT", path, kRule, "application/json", other).status, 404);
    EXPECT_EQ(http().request("DELETE", path, "", "", other).status, 404);
    nlohmann::json others = http().get("/api/transfer-rules", other).json();
    for (const auto& r : others["items"])
        EXPECT_NE(r["name"], "访问测试");
    // The owner's DELETE succeeding shows the rule was still there after the foreign PUT and
    // DELETE attempts.
    EXPECT_EQ(http().request("DELETE", path, "", "", admin).status, 200);
}

} // namespace
} // namespace yanchu::test
