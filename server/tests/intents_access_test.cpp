// Who may call the intent endpoints: one row per endpoint × caller, with the status the caller
// gets ("" = no token); then another company's records, which answer 404.
#include "access_table.hpp"

namespace yanchu::test {
namespace {

// Every row's status is what an administrator of the calling company gets. The sample rows name
// intent 999999 and sample 999999 and expect 404. The apply row names an industry no template has
// and also expects 404. The train row expects 422 for the bert_crf backend, and recognize answers
// 200.
INSTANTIATE_TEST_SUITE_P(
    Intents, EndpointAccess,
    ::testing::Values(
        TENANT_ADMIN_ROWS("GET", "/api/intents/categories", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/intents/categories", R"({"name":"访问测试"})", 201),
        TENANT_ADMIN_ROWS("GET", "/api/intents/samples?intent_id=999999", "", 404),
        TENANT_ADMIN_ROWS("POST", "/api/intents/samples", R"({"intent_id":999999,"text":"x"})",
                          404),
        TENANT_ADMIN_ROWS("DELETE", "/api/intents/samples/999999", "", 404),
        TENANT_ADMIN_ROWS("GET", "/api/intents/templates", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/intents/templates/apply", R"({"industry":"没有这个行业"})",
                          404),
        TENANT_ADMIN_ROWS("GET", "/api/intents/evaluate", "", 200),
        TENANT_ADMIN_ROWS("POST", "/api/intents/train", R"({"backend":"bert_crf"})", 422),
        TENANT_ADMIN_ROWS("POST", "/api/intents/recognize", R"({"text":"我想退货"})", 200)));

// The first administrator creates an intent and one sample. The second company's administrator
// then lists, adds to and deletes them by id. Each attempt must look like a missing record (404),
// not a refusal.
TEST_F(ServiceTest, AnotherCompanysIntentsAndSamplesAreNotFound) {
    std::string admin = token_for("admin");
    auto category = http().post_json("/api/intents/categories", {{"name", "甲方意图"}}, admin);
    ASSERT_EQ(category.status, 201) << category.body;
    // The id is kept as an integer for JSON bodies and turned into a string below for URL paths.
    std::int64_t intent = category.json()["id"];
    auto sample = http().post_json("/api/intents/samples",
                                   {{"intent_id", intent}, {"text", "甲方样本"}}, admin);
    ASSERT_EQ(sample.status, 201) << sample.body;
    std::int64_t sample_id = sample.json()["id"];

    std::string other = token_for("admin_b");
    std::string id = std::to_string(intent);
    EXPECT_EQ(http().get("/api/intents/samples?intent_id=" + id, other).status, 404);
    EXPECT_EQ(
        http()
            .post_json("/api/intents/samples", {{"intent_id", intent}, {"text", "乙方"}}, other)
            .status,
        404);
    EXPECT_EQ(
        http()
            .request("DELETE", "/api/intents/samples/" + std::to_string(sample_id), "", "", other)
            .status,
        404);
    // Listing categories has no 404 to check, so the test walks every item the other company sees
    // and requires the first company's category name to be absent.
    auto list = http().get("/api/intents/categories", other).json();
    for (const auto& c : list["items"])
        EXPECT_NE(c["name"], "甲方意图");
    // Still there for its own company.
    auto own = http().get("/api/intents/samples?intent_id=" + id, admin);
    // A 200 with exactly one item shows the sample survived the other company's DELETE. This means
    // the 404s came from the company check, not from a missing record.
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.json()["items"].size(), 1u);
}

} // namespace
} // namespace yanchu::test
