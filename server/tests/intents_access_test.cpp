// Who may call the intent endpoints: one row per endpoint × caller, with the status the caller
// gets ("" = no token); then another company's records, which answer 404.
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

class IntentAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(IntentAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r =
        http().request(row.method, row.path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

// Intents belong to a company: its administrator only; agents and the operator are refused.
#define ADMIN_ROWS(method, path, body, ok)                                                         \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", 403},                      \
        Row{method, path, body, "super", 403}, Row {                                               \
        method, path, body, "admin", ok                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, IntentAccess,
    ::testing::Values(ADMIN_ROWS("GET", "/api/intents/categories", "", 200),
                      ADMIN_ROWS("POST", "/api/intents/categories", R"({"name":"访问测试"})", 201),
                      ADMIN_ROWS("GET", "/api/intents/samples?intent_id=999999", "", 404),
                      ADMIN_ROWS("POST", "/api/intents/samples",
                                 R"({"intent_id":999999,"text":"x"})", 404),
                      ADMIN_ROWS("DELETE", "/api/intents/samples/999999", "", 404),
                      ADMIN_ROWS("GET", "/api/intents/templates", "", 200),
                      ADMIN_ROWS("POST", "/api/intents/templates/apply",
                                 R"({"industry":"没有这个行业"})", 404),
                      ADMIN_ROWS("GET", "/api/intents/evaluate", "", 200),
                      ADMIN_ROWS("POST", "/api/intents/recognize", R"({"text":"我想退货"})", 200)));

TEST_F(ServiceTest, AnotherCompanysIntentsAndSamplesAreNotFound) {
    std::string admin = token_for("admin");
    auto category = http().post_json("/api/intents/categories", {{"name", "甲方意图"}}, admin);
    ASSERT_EQ(category.status, 201) << category.body;
    std::int64_t intent = category.json()["id"];
    auto sample = http().post_json("/api/intents/samples", {{"intent_id", intent}, {"text", "甲方样本"}},
                                   admin);
    ASSERT_EQ(sample.status, 201) << sample.body;
    std::int64_t sample_id = sample.json()["id"];

    std::string other = token_for("admin_b");
    std::string id = std::to_string(intent);
    EXPECT_EQ(http().get("/api/intents/samples?intent_id=" + id, other).status, 404);
    EXPECT_EQ(http().post_json("/api/intents/samples", {{"intent_id", intent}, {"text", "乙方"}}, other)
                  .status,
              404);
    EXPECT_EQ(http().request("DELETE", "/api/intents/samples/" + std::to_string(sample_id), "", "",
                             other)
                  .status,
              404);
    auto list = http().get("/api/intents/categories", other).json();
    for (const auto& c : list["items"])
        EXPECT_NE(c["name"], "甲方意图");
    // Still there for its own company.
    auto own = http().get("/api/intents/samples?intent_id=" + id, admin);
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.json()["items"].size(), 1u);
}

} // namespace
} // namespace yanchu::test
