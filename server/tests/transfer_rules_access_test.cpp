// Who may call the transfer-rule endpoints: one row per endpoint × caller, with the status the
// caller gets ("" = no token); then another company's rules, which answer 404.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* method;
    const char* path;
    const char* body;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class TransferRuleAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(TransferRuleAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

constexpr const char* kRule =
    R"({"name":"访问测试","rule_type":"emergency_safety","keywords":["救命"],"threshold":0.5,"priority":50})";

#define ADMIN_ROWS(method, path, body, ok)                                                         \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", 403},                      \
        Row{method, path, body, "super", 403}, Row {                                               \
        method, path, body, "admin", ok                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, TransferRuleAccess,
    ::testing::Values(ADMIN_ROWS("GET", "/api/transfer-rules", "", 200),
                      ADMIN_ROWS("POST", "/api/transfer-rules", kRule, 201),
                      ADMIN_ROWS("PUT", "/api/transfer-rules/999999", kRule, 404),
                      ADMIN_ROWS("DELETE", "/api/transfer-rules/999999", "", 404),
                      ADMIN_ROWS("POST", "/api/transfer-rules/test", R"({"text":"救命"})", 200),
                      ADMIN_ROWS("GET", "/api/transfer-rules/logs?limit=50", "", 200)));

TEST_F(ServiceTest, AnotherCompanysRulesAreNotFound) {
    std::string admin = token_for("admin");
    auto created = http().post_json("/api/transfer-rules",
                                    nlohmann::json::parse(kRule), admin);
    ASSERT_EQ(created.status, 201) << created.body;
    std::string path = "/api/transfer-rules/" + std::to_string(created.json()["id"].get<std::int64_t>());

    std::string other = token_for("admin_b");
    EXPECT_EQ(http().request("PUT", path, kRule, "application/json", other).status, 404);
    EXPECT_EQ(http().request("DELETE", path, "", "", other).status, 404);
    nlohmann::json others = http().get("/api/transfer-rules", other).json();
    for (const auto& r : others["items"])
        EXPECT_NE(r["name"], "访问测试");
    EXPECT_EQ(http().request("DELETE", path, "", "", admin).status, 200);
}

} // namespace
} // namespace yanchu::test
