// Intents in the real service: templates add what is missing, samples and categories keep to
// their rules, and the keyword dictionary answers recognition before any training.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// Fixture over the running service that fetches one administrator session per test. The helpers
// check for 200 themselves so callers work with the returned JSON directly.
class Intents : public ServiceTest {
  protected:
    std::string admin;
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in void functions.
    // On a bad status the failure is reported and the body is still parsed and returned.
    nlohmann::json apply(const std::string& industry) {
        auto r = http().post_json("/api/intents/templates/apply", {{"industry", industry}}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // Finds a template by its industry field in the full list. It returns JSON null when none
    // matches, which callers test with is_null.
    nlohmann::json template_named(const std::string& industry) {
        auto r = http().get("/api/intents/templates", admin);
        EXPECT_EQ(r.status, 200) << r.body;
        nlohmann::json list = r.json();
        for (const auto& t : list["items"])
            if (t["industry"] == industry) return t;
        return nullptr;
    }
};

// Worked numbers: the template holds 8 intents and 80 samples. One of its intents and one of its
// samples are created first, so the first apply adds 8−1=7 intents and 80−1=79 samples, and a
// second apply adds 0 of each. Afterwards there are 8 categories with 10 samples each, so the
// existing intent was topped up rather than duplicated.
TEST_F(Intents, ApplyingATemplateAddsWhatIsMissingAndSaysSo) {
    auto before = template_named("电商零售");
    ASSERT_FALSE(before.is_null());
    EXPECT_EQ(before["imported"], false);
    EXPECT_EQ(before["intent_count"], 8);
    EXPECT_EQ(before["sample_count"], 80);
    EXPECT_TRUE(before["imported_intents"].empty());

    // One intent of the template exists already, with one of its samples.
    auto own = http().post_json("/api/intents/categories", {{"name", "退货退款"}}, admin);
    ASSERT_EQ(own.status, 201) << own.body;
    ASSERT_EQ(http()
                  .post_json("/api/intents/samples",
                             {{"intent_id", own.json()["id"]}, {"text", "我想退货"}}, admin)
                  .status,
              201);

    // The tip is matched as a substring, so the wording around the counts can change without
    // breaking the test.
    auto first = apply("电商零售");
    EXPECT_EQ(first["added_intents"], 7);
    EXPECT_EQ(first["added_samples"], 79);
    EXPECT_NE(first["tip"].get<std::string>().find("新增 7 个意图、79 条样本"), std::string::npos)
        << first["tip"];

    auto again = apply("电商零售");
    EXPECT_EQ(again["added_intents"], 0);
    EXPECT_EQ(again["added_samples"], 0);

    auto after = template_named("电商零售");
    EXPECT_EQ(after["imported"], true);
    EXPECT_EQ(after["imported_intents"].size(), 8u);
    auto categories = http().get("/api/intents/categories", admin).json();
    EXPECT_EQ(categories["items"].size(), 8u);
    for (const auto& c : categories["items"])
        EXPECT_EQ(c["sample_count"], 10) << c.dump();
    EXPECT_EQ(categories["backend"], "keyword");
}

// One refused POST: its path, the raw JSON body sent and the status expected.
struct BadInput {
    const char* path;
    std::string body;
    int status;
};

TEST_F(Intents, RefusesBadInputWithAReason) {
    auto c = http().post_json("/api/intents/categories", {{"name", "查询物流"}}, admin);
    ASSERT_EQ(c.status, 201);
    std::string id = std::to_string(c.json()["id"].get<std::int64_t>());
    ASSERT_EQ(http().post_json("/api/intents/samples", nlohmann::json::parse(R"({"intent_id":)" + id +
                                                                             R"(,"text":"到哪了"})"),
                               admin)
                  .status,
              201);
    // A blank name is 422 and a repeat of the existing name is 409. The 31-character name is 422.
    // Sample text of only a space is 422, and text that equals the existing sample once its spaces
    // are trimmed is 409. A sample without intent_id is 422, as are blank recognize text and an
    // apply with no industry.
    const BadInput cases[] = {
        {"/api/intents/categories", R"({"name":"  "})", 422},
        {"/api/intents/categories", R"({"name":"查询物流"})", 409},
        {"/api/intents/categories", R"({"name":"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"})", 422},
        {"/api/intents/samples", R"({"intent_id":)" + id + R"(,"text":" "})", 422},
        {"/api/intents/samples", R"({"intent_id":)" + id + R"(,"text":" 到哪了 "})", 409},
        {"/api/intents/samples", R"({"text":"x"})", 422},
        {"/api/intents/recognize", R"({"text":"   "})", 422},
        {"/api/intents/templates/apply", R"({})", 422},
    };
    // Bodies go out through request() exactly as written instead of being built by post_json.
    // Every refusal must also carry a non-empty detail explaining it.
    for (const BadInput& b : cases) {
        auto r = http().request("POST", b.path, b.body, "application/json", admin);
        EXPECT_EQ(r.status, b.status) << b.path << " " << b.body << " " << r.body;
        EXPECT_FALSE(r.detail().empty()) << r.body;
    }
}

// A sentence to recognize and the intent label expected back.
struct Sentence {
    const char* text;
    const char* intent; // "" = no intent
};

// Only the template is applied and nothing is trained, so every answer must name the keyword
// backend. A match needs confidence of at least 0.5 and a description, while a miss must say so in
// its description.
TEST_F(Intents, KeywordDictionaryAnswersBeforeAnyTraining) {
    apply("物流快递");
    const Sentence cases[] = {
        {"我要寄快递", "寄件下单"},            // a sample itself
        {"理赔", "理赔申请"},                  // the intent's name
        {"帮我看看取件码", "签收问题"},        // a keyword inside the sentence
        {"今天天气怎么样", ""},                // nothing close
    };
    for (const Sentence& s : cases) {
        auto r = http().post_json("/api/intents/recognize", {{"text", s.text}}, admin);
        ASSERT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        EXPECT_EQ(j["backend"], "keyword") << s.text;
        EXPECT_EQ(j["label"], s.intent) << s.text << " " << r.body;
        // Testing the first character sends the empty label to the no-intent branch.
        if (*s.intent) {
            EXPECT_GE(j["confidence"].get<double>(), 0.5) << s.text;
            EXPECT_FALSE(j["description"].get<std::string>().empty());
        } else {
            EXPECT_NE(j["description"].get<std::string>().find("未识别"), std::string::npos);
        }
    }
    // The evaluate report agrees that the keyword backend is in use and no model has been trained.
    auto report = http().get("/api/intents/evaluate", admin).json();
    EXPECT_EQ(report["backend"], "keyword");
    EXPECT_EQ(report["trained"], false);
}

// The second sample posted must come back as list[0], which shows the list is newest first.
// Deleting that id leaves exactly 1. A non-numeric intent_id is refused with 422, unlike the 404 a
// numeric id of another company gets.
TEST_F(Intents, SamplesListNewestFirstAndDeleteRemovesOne) {
    auto c = http().post_json("/api/intents/categories", {{"name", "开发票"}}, admin).json();
    std::string id = std::to_string(c["id"].get<std::int64_t>());
    for (const char* text : {"开发票", "要发票"})
        ASSERT_EQ(http().post_json("/api/intents/samples", {{"intent_id", c["id"]}, {"text", text}}, admin)
                      .status,
                  201);
    auto list = http().get("/api/intents/samples?intent_id=" + id, admin).json()["items"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "要发票");
    auto del = http().request("DELETE", "/api/intents/samples/" + std::to_string(list[0]["id"].get<std::int64_t>()),
                              "", "", admin);
    EXPECT_EQ(del.status, 200) << del.body;
    EXPECT_EQ(http().get("/api/intents/samples?intent_id=" + id, admin).json()["items"].size(), 1u);
    EXPECT_EQ(http().get("/api/intents/samples?intent_id=abc", admin).status, 422);
}

} // namespace
} // namespace yanchu::test
