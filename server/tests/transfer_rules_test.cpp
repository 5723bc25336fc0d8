// Transfer-to-human rules: the sentiment lexicon on a table of sentences, rule evaluation as a
// table (each kind, negation, priority ties, disabled rules), and the rules running on visitor
// messages in the real service.
#include "conversation_helpers.hpp"
#include "service_fixture.hpp"
#include "transfer/rules.hpp"
#include "transfer/sentiment.hpp"

namespace yanchu::test {
namespace {

// Tests the transfer-to-human decision at three levels. read_negative_emotion is scored against
// sentence ranges, evaluate_transfer_rules runs on hand-built TransferRule lists, and the
// /api/transfer-rules endpoints and live visitor chats run through the service fixtures. The rule
// helper builds in-memory rules, so the table cases differ only in id, type, keywords, priority,
// threshold and switch. The API tests start from three built-in rules per company and index into
// their listed order. The conversation test empties transfer_logs first, so only its own
// hand-overs are counted.
struct EmotionCase {
    const char* text;
    double min_score;
    double max_score;
    // Lets gtest print the sentence instead of the struct's raw bytes when a case fails.
    friend void PrintTo(const EmotionCase& c, std::ostream* os) { *os << c.text; }
};

class NegativeEmotion : public ::testing::TestWithParam<EmotionCase> {};

// Passes when the score lies within [min_score, max_score], both ends inclusive. A 0–0 range
// therefore demands that nothing negative is found at all.
TEST_P(NegativeEmotion, ScoresTheSentence) {
    const EmotionCase& c = GetParam();
    EmotionReading r = read_negative_emotion(c.text);
    EXPECT_GE(r.score, c.min_score);
    EXPECT_LE(r.score, c.max_score);
}

// The empty string is included and must score exactly 0 like the calm sentences.
INSTANTIATE_TEST_SUITE_P(
    Lexicon, NegativeEmotion,
    ::testing::Values(
        // anger and complaints reach the built-in threshold of 0.5
        EmotionCase{"我要投诉你们，气死我了", 0.65, 0.8},
        EmotionCase{"你们这服务太差了我很生气！！！", 0.7, 0.9},
        EmotionCase{"垃圾客服", 0.55, 0.65}, EmotionCase{"非常不满意", 0.55, 0.7},
        // intensifiers raise, weakeners lower
        EmotionCase{"太慢了", 0.4, 0.45}, EmotionCase{"有点慢", 0.2, 0.25},
        // negation turns a positive word negative and a negative word harmless
        EmotionCase{"不满意", 0.45, 0.55}, EmotionCase{"我不生气，就是问问", 0, 0},
        EmotionCase{"没问题，谢谢", 0, 0}, EmotionCase{"不太满意", 0.3, 0.4},
        // set phrases and calm questions
        EmotionCase{"不好意思，请问怎么退货", 0, 0.25}, EmotionCase{"差不多什么时候发货", 0, 0},
        EmotionCase{"快递到哪了", 0, 0}, EmotionCase{"服务很好，非常满意", 0, 0},
        EmotionCase{"", 0, 0}));

// Each found word carries the modifier attached to it ("太差", not "差"), listed in order of
// appearance.
TEST(NegativeEmotion, NamesTheWordsItFoundWithTheirModifiers) {
    EmotionReading r = read_negative_emotion("你们太差了，我很生气");
    EXPECT_EQ(r.words, (std::vector<std::string>{"太差", "很生气"}));
}

// Without the keyword list the sentence reads as neutral. Passed as a rule keyword, "消协" alone
// scores exactly 0.5 and is reported as the found word.
TEST(NegativeEmotion, CountsARuleKeywordAsAStrongNegativeWord) {
    EXPECT_EQ(read_negative_emotion("我要去消协").score, 0);
    EmotionReading r = read_negative_emotion("我要去消协", {"消协"});
    EXPECT_DOUBLE_EQ(r.score, 0.5);
    EXPECT_EQ(r.words, (std::vector<std::string>{"消协"}));
}

// Builds a rule in memory with the name "规则" + id. By default the threshold is 0.5 and the rule is
// enabled.
TransferRule rule(std::int64_t id, const char* type, std::vector<std::string> keywords,
                  std::int64_t priority, double threshold = 0.5, bool enabled = true) {
    TransferRule r;
    r.id = id;
    r.name = std::string("规则") + std::to_string(id);
    r.rule_type = type;
    r.keywords = std::move(keywords);
    r.priority = priority;
    r.threshold = threshold;
    r.enabled = enabled;
    return r;
}

struct DecisionCase {
    const char* name;
    std::vector<TransferRule> rules;
    const char* text;
    std::int64_t rule_id; // 0: nothing triggers
    std::vector<std::string> hit;
};

// A free PrintTo in the same namespace is found by gtest through argument-dependent lookup, so
// failures name the case.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class RuleEvaluation : public ::testing::TestWithParam<DecisionCase> {};

// For rule_id 0 only "not triggered" is checked. Otherwise the chosen rule, the hit keywords in
// order and a non-empty detail must all match.
TEST_P(RuleEvaluation, PicksTheRuleTheTableSays) {
    const DecisionCase& c = GetParam();
    TransferDecision d = evaluate_transfer_rules(c.rules, c.text);
    if (c.rule_id == 0) {
        EXPECT_FALSE(d.triggered) << d.detail;
        return;
    }
    // ASSERT stops the test here, so the d.rule dereference below only happens on a triggered
    // decision.
    ASSERT_TRUE(d.triggered);
    EXPECT_EQ(d.rule->id, c.rule_id) << d.detail;
    EXPECT_EQ(d.keywords_hit, c.hit);
    EXPECT_FALSE(d.detail.empty());
}

// A lower priority number wins: emergency (10) beats explicit (20), and explicit beats emotion
// (30).
const auto kExplicit = rule(1, "explicit_request", {"转人工", "人工", "human"}, 20);
const auto kEmergency = rule(2, "emergency_safety", {"救命", "着火"}, 10);
const auto kEmotion = rule(3, "negative_emotion", {"投诉"}, 30, 0.5);

// "人工" matches only as the whole message apart from punctuation, so "人工智能是什么" does not trigger.
// "human" matches only as the whole message, ignoring case. In the equal-priority case both rules
// have priority 5, and id 4 beats id 9. The disabled emergency rule is passed over even though its
// number is lower.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleEvaluation,
    ::testing::Values(
        DecisionCase{"explicit", {kExplicit}, "帮我转人工", 1, {"转人工"}},
        DecisionCase{"short keyword as the whole message", {kExplicit}, "人工！", 1, {"人工"}},
        DecisionCase{"short keyword inside a question", {kExplicit}, "人工智能是什么", 0, {}},
        DecisionCase{"latin word inside a question", {kExplicit}, "can a human help", 0, {}},
        DecisionCase{"latin word as the whole message", {kExplicit}, "Human", 1, {"human"}},
        DecisionCase{"emergency", {kEmergency}, "家里着火了怎么办", 2, {"着火"}},
        DecisionCase{
            "emotion over threshold", {kEmotion}, "我要投诉你们，气死我了", 3, {"投诉", "气死"}},
        DecisionCase{"emotion under threshold", {kEmotion}, "有点慢", 0, {}},
        DecisionCase{"negated emotion", {kEmotion}, "我不生气", 0, {}},
        DecisionCase{
            "strict threshold", {rule(3, "negative_emotion", {}, 30, 0.9)}, "气死我了", 0, {}},
        DecisionCase{
            "lower priority number first", {kExplicit, kEmergency}, "救命，转人工", 2, {"救命"}},
        DecisionCase{"equal priority: lower id first",
                     {rule(9, "explicit_request", {"转人工"}, 5),
                      rule(4, "emergency_safety", {"转人工"}, 5)},
                     "转人工",
                     4,
                     {"转人工"}},
        DecisionCase{"disabled rule is skipped",
                     {rule(2, "emergency_safety", {"救命"}, 10, 0.5, false), kExplicit},
                     "救命 转人工",
                     1,
                     {"转人工"}},
        DecisionCase{"nothing matches", {kExplicit, kEmergency, kEmotion}, "运费多少", 0, {}},
        DecisionCase{"blank text", {kExplicit}, "  ", 0, {}}));

} // namespace
} // namespace yanchu::test

namespace yanchu::test {
namespace {

// The admin token is fetched after the base SetUp, because token_for needs the running service.
class TransferRulesApi : public ServiceTest {
  protected:
    std::string admin;
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
    }
    // Returns the listed rules in the service's order. Later tests rely on that order: index 1 is
    // explicit_request and index 2 is negative_emotion.
    nlohmann::json rules() { return http().get("/api/transfer-rules", admin).json()["items"]; }
    nlohmann::json test(const std::string& text) {
        auto r = http().post_json("/api/transfer-rules/test", {{"text", text}}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
};

// Each company starts with exactly three built-in, enabled rules, listed as emergency_safety,
// explicit_request, negative_emotion.
TEST_F(TransferRulesApi, EveryCompanyStartsWithTheBuiltInRulesEnabled) {
    auto items = rules();
    ASSERT_EQ(items.size(), 3u) << items.dump();
    std::vector<std::string> kinds;
    for (const auto& r : items) {
        EXPECT_EQ(r["builtin"], true);
        EXPECT_EQ(r["enabled"], true);
        kinds.push_back(r["rule_type"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"emergency_safety", "explicit_request",
                                               "negative_emotion"}));
    EXPECT_EQ(items[1]["rule_type_label"], "明确要求转人工");
    // The other company has its own copies.
    auto other = http().get("/api/transfer-rules", token_for("admin_b")).json()["items"];
    ASSERT_EQ(other.size(), 3u);
    // Different ids show that the second company holds its own rows, not shared ones.
    EXPECT_NE(other[0]["id"], items[0]["id"]);
}

// The trial endpoint must give the same answers as the evaluation table: an angry sentence
// triggers the emotion rule with both hit words, and "人工" inside a word triggers nothing.
TEST_F(TransferRulesApi, TrialRunsTheSameEvaluationAsVisitorsMeet) {
    auto angry = test("我要投诉你们，气死我了");
    EXPECT_EQ(angry["triggered"], true);
    EXPECT_EQ(angry["rule_type_label"], "负面情绪触发");
    EXPECT_EQ(angry["keywords_hit"], nlohmann::json({"投诉", "气死"}));
    EXPECT_EQ(test("人工智能是什么")["triggered"], false);
    EXPECT_EQ(test("转人工")["rule_type_label"], "明确要求转人工");

    // Switched off, the emotion rule no longer decides; the row keeps its other fields.
    auto emotion = rules()[2];
    // The whole row is sent back with only enabled flipped, so the PUT also shows the other fields
    // survive a save.
    emotion["enabled"] = false;
    auto put = http().request(
        "PUT", "/api/transfer-rules/" + std::to_string(emotion["id"].get<std::int64_t>()),
        emotion.dump(), "application/json", admin);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json()["enabled"], false);
    EXPECT_EQ(put.json()["builtin"], true);
    // With the emotion rule off, no other built-in rule picks up the angry sentence.
    EXPECT_EQ(test("我要投诉你们，气死我了")["triggered"], false);
}

// The blank keyword " " is dropped on create, and priority 5 sorts the new rule ahead of the
// built-ins.
TEST_F(TransferRulesApi, NewRulesStartEnabledAndSavesKeepTheSwitch) {
    auto created = http().post_json("/api/transfer-rules",
                                    {{"name", "账户安全"},
                                     {"rule_type", "emergency_safety"},
                                     {"keywords", {"盗号", " ", "账号被盗"}},
                                     {"threshold", 0.3},
                                     {"priority", 5}},
                                    admin);
    ASSERT_EQ(created.status, 201) << created.body;
    auto rule = created.json();
    EXPECT_EQ(rule["enabled"], true);
    EXPECT_EQ(rule["builtin"], false);
    // Two keywords remain out of the three sent, because the whitespace-only entry is removed.
    EXPECT_EQ(rule["keywords"], nlohmann::json({"盗号", "账号被盗"}));
    EXPECT_EQ(rules()[0]["name"], "账户安全"); // priority 5 comes first
    std::string path = "/api/transfer-rules/" + std::to_string(rule["id"].get<std::int64_t>());

    // The first PUT sends the full row with enabled false.
    rule["enabled"] = false;
    ASSERT_EQ(http().request("PUT", path, rule.dump(), "application/json", admin).status, 200);
    // A save from the dialog sends no `enabled`: the rule stays off.
    auto saved = http().request("PUT", path,
                                R"({"name":"账户安全","rule_type":"emergency_safety",)"
                                R"("keywords":["盗号"],"threshold":0.3,"priority":5})",
                                "application/json", admin);
    // The second body leaves out enabled. The rule stays off, so a missing field keeps the stored
    // value instead of resetting it to the default on.
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["enabled"], false);

    // The custom rule can be deleted. Once it is gone, rules()[0] is a built-in again, and
    // deleting a built-in is refused with 409 and a reason.
    EXPECT_EQ(http().request("DELETE", path, "", "", admin).status, 200);
    auto builtin = "/api/transfer-rules/" + std::to_string(rules()[0]["id"].get<std::int64_t>());
    auto refused = http().request("DELETE", builtin, "", "", admin);
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(refused.detail().empty());
}

// The seven bodies are: a blank name, an unknown type, a threshold above 1, a negative priority,
// empty keywords for explicit_request, keywords as a string, and a non-string keyword.
TEST_F(TransferRulesApi, RefusesBadRulesWithAReason) {
    const char* bodies[] = {
        R"({"name":" ","rule_type":"negative_emotion"})",
        R"({"name":"x","rule_type":"sadness"})",
        R"({"name":"x","rule_type":"negative_emotion","threshold":1.5})",
        R"({"name":"x","rule_type":"negative_emotion","priority":-1})",
        R"({"name":"x","rule_type":"explicit_request","keywords":[]})",
        R"({"name":"x","rule_type":"negative_emotion","keywords":"投诉"})",
        R"({"name":"x","rule_type":"negative_emotion","keywords":[1]})",
    };
    for (const char* body : bodies) {
        auto r = http().request("POST", "/api/transfer-rules", body, "application/json", admin);
        EXPECT_EQ(r.status, 422) << body << " " << r.body;
        EXPECT_FALSE(r.detail().empty());
    }
    // The count is still the three built-ins, so no refused body was stored.
    EXPECT_EQ(rules().size(), 3u); // nothing half-written
    // limit must be a positive number: zero and text are both refused with 422.
    EXPECT_EQ(http().get("/api/transfer-rules/logs?limit=0", admin).status, 422);
    EXPECT_EQ(http().get("/api/transfer-rules/logs?limit=abc", admin).status, 422);
}

// Three hand-written log rows with explicit times: two for company a and one for b. The b row is
// inserted between the a rows, so the order check also shows it is filtered out.
TEST_F(TransferRulesApi, LogsAreTheCompanysOwnNewestFirst) {
    std::int64_t a = tenant_id("砚川演示公司");
    std::int64_t b = tenant_id("乙方测试公司");
    db().execute("DELETE FROM transfer_logs"); // the demo history's own hand-overs
    for (auto [tenant, session, when] : {std::tuple{a, "s-old", "2026-01-01T08:00:00"},
                                         std::tuple{b, "s-other", "2026-01-02T08:00:00"},
                                         std::tuple{a, "s-new", "2026-01-03T08:00:00"}})
        db().execute(
            "INSERT INTO transfer_logs(tenant_id, session_id, trigger_type, trigger_detail,"
            " context_snapshot, created_at) VALUES (?, ?, 'manual', '客户请求转人工', "
            "'{\"messages\":[]}', ?)",
            tenant, session, when);
    auto items = http().get("/api/transfer-rules/logs?limit=50", admin).json()["items"];
    // Company a's two rows come back newest first by created_at.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["session_id"], "s-new");
    EXPECT_EQ(items[1]["session_id"], "s-old");
    // context_snapshot is stored as text, and the API returns it as a JSON object.
    EXPECT_TRUE(items[0]["context_snapshot"].is_object());
    EXPECT_EQ(items[0]["trigger_type_label"], "手动转人工");
    EXPECT_EQ(http().get("/api/transfer-rules/logs?limit=1", admin).json()["items"].size(), 1u);
}

} // namespace
} // namespace yanchu::test

namespace yanchu::test {
namespace {

class TransferRulesInConversations : public ConversationTest {};

// Drives a real visitor over the websocket: a harmless message first, then an angry one, and then
// a second visitor who presses the transfer button.
TEST_F(TransferRulesInConversations, AnAngryVisitorIsHandedOverWithALoggedSnapshot) {
    db().execute("DELETE FROM transfer_logs"); // the demo history's own hand-overs
    WsClient visitor;
    std::string id = start_chat("c-angry")["session_id"];
    open_visitor(visitor, id);
    // "人工" inside a word triggers nothing. The visitor only gets the echo of their message.
    visitor.send({{"type", "message"}, {"content", "人工智能是什么"}});
    expect_frame(visitor, "message"); // the echo
    EXPECT_FALSE(saw_frame(visitor, "transfer_result"));

    // The angry line hands the visitor over, and the result frame reports the conversation as
    // waiting.
    visitor.send({{"type", "message"}, {"content", "我要投诉你们，气死我了"}});
    auto result = expect_frame(visitor, "transfer_result");
    EXPECT_EQ(result["status"], "waiting");

    // All logs are filtered by this session id, so exactly one entry must belong to the angry
    // chat.
    auto all = http().get("/api/transfer-rules/logs?limit=50", token_for("admin")).json();
    nlohmann::json logs = nlohmann::json::array();
    for (const auto& item : all["items"])
        if (item["session_id"] == id) logs.push_back(item);
    ASSERT_EQ(logs.size(), 1u) << all.dump() << " id=" << id;
    EXPECT_EQ(logs[0]["session_id"], id);
    EXPECT_EQ(logs[0]["trigger_type"], "negative_emotion");
    // trigger_detail is a JSON string holding the hit keywords and the rule's detail text, so it
    // is parsed a second time.
    auto detail = nlohmann::json::parse(logs[0]["trigger_detail"].get<std::string>());
    EXPECT_EQ(detail["keywords"], nlohmann::json({"投诉", "气死"}));
    EXPECT_NE(detail["detail"].get<std::string>().find("负面情绪与投诉"), std::string::npos);
    const auto& messages = logs[0]["context_snapshot"]["messages"];
    ASSERT_FALSE(messages.empty());
    // The hand-over's own system line may follow the visitor's message in the snapshot.
    bool has_visitor_line = false;
    for (const auto& m : messages)
        has_visitor_line = has_visitor_line || m["content"] == "我要投诉你们，气死我了";
    EXPECT_TRUE(has_visitor_line) << messages.dump();
    EXPECT_EQ(logs[0]["context_snapshot"]["session"]["session_id"], id);

    // The visitor's own button is logged as well, and the other company sees neither.
    WsClient second;
    // A button transfer from a second chat is logged too.
    std::string other = start_chat("c-button")["session_id"];
    open_visitor(second, other);
    second.send({{"type", "transfer"}});
    expect_frame(second, "transfer_result");
    // transfer_logs was emptied at the start, so exactly two entries remain for admin, one per
    // chat, and none for admin_b.
    EXPECT_EQ(http().get("/api/transfer-rules/logs", token_for("admin")).json()["items"].size(),
              2u);
    EXPECT_TRUE(
        http().get("/api/transfer-rules/logs", token_for("admin_b")).json()["items"].empty());
}

} // namespace
} // namespace yanchu::test
