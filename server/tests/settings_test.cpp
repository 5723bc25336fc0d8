// The settings record steers the chat: validation of the saved pairs (nothing half-saved), the
// welcome text and AI switch reaching visitors, the widget's look, and sensitive words that
// refuse or mark a visitor's message.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

// The 19 pairs as the settings page sends them.
std::vector<std::pair<std::string, std::string>> page_pairs() {
    // Each value here is accepted as sent (the first test saves them all with 200), so a
    // validation case can replace one value and blame the refusal on it alone.
    return {{"welcome_zh", "您好，欢迎光临"},
            {"welcome_en", "Hello there"},
            {"quick_questions_zh", "营业时间？\n如何退款？"},
            {"quick_questions_en", "Hours?\nRefund?"},
            {"fallback_zh", "暂时无法回答"},
            {"fallback_en", "Cannot answer now"},
            {"ai_enabled", "true"},
            {"widget_width", "400"},
            {"widget_height", "600"},
            {"widget_primary_color", "#4f46e5"},
            {"widget_title_zh", "客服"},
            {"widget_title_en", "Support"},
            {"widget_subtitle_zh", "在线"},
            {"widget_subtitle_en", "Online"},
            {"widget_bubble_text_zh", "咨询"},
            {"widget_bubble_text_en", "Ask"},
            {"widget_quick_limit", "3"},
            {"widget_quick_label_zh", "猜您想问"},
            {"widget_quick_label_en", "You may ask"}};
}

// Builds the array body the endpoint takes, one {key, value} object per pair in the given order.
// Order and duplicates are kept, which the duplicate-key case and the appended bad pairs rely on.
nlohmann::json as_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
    nlohmann::json body = nlohmann::json::array();
    for (const auto& [k, v] : pairs)
        body.push_back({{"key", k}, {"value", v}});
    return body;
}

// Helpers for the admin settings endpoint. Each call issues a fresh tenant A admin token, so no
// test needs a login.
class Settings : public ConversationTest {
  protected:
    HttpResult put(const nlohmann::json& body) {
        return http().request("PUT", "/api/admin/settings", body.dump(), "application/json",
                              token_for("admin"));
    }
    nlohmann::json read() {
        auto r = http().get("/api/admin/settings", token_for("admin"));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // First column of the first row of `sql`, for COUNT(*) checks; the query is expected to return
    // a row.
    std::int64_t count(const std::string& sql) {
        auto st = db().query(sql);
        st.step();
        return st.int64(0);
    }
};

// Values sent as strings come back typed: "400" as the number 400 and "true" as a boolean.
TEST_F(Settings, SavesAllNineteenPairsAndReadsThemTyped) {
    auto r = put(as_body(page_pairs()));
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = read();
    EXPECT_EQ(s["welcome_zh"], "您好，欢迎光临");
    EXPECT_EQ(s["widget_width"], 400);
    EXPECT_EQ(s["ai_enabled"], true);
    EXPECT_EQ(s["widget_primary_color"], "#4f46e5");
    // log_retention_days is not among the 19 pairs yet is answered, here with 180, so the read
    // returns the whole record and not only the saved keys.
    EXPECT_EQ(s["log_retention_days"], 180) << "every field of the record is answered";
}

// admin_b belongs to tenant B, so tenant A's save must leave B's welcome as it was.
TEST_F(Settings, AnotherCompanyKeepsItsOwnRecord) {
    ASSERT_EQ(put(as_body(page_pairs())).status, 200);
    auto r = http().get("/api/admin/settings", token_for("admin_b"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["welcome_zh"], "您好，欢迎光临");
}

// One refused case: the key, the value put in for it, and the text the error detail must contain.
struct BadPair {
    const char* key;
    const char* value;
    const char* named; // what the detail must name
};

// Reuses the Settings helpers and takes each BadPair as its parameter.
class SettingsValidation : public Settings, public ::testing::WithParamInterface<BadPair> {};

TEST_P(SettingsValidation, RefusesTheBadPairAndStoresNothing) {
    const BadPair& p = GetParam();
    // The stored welcome before the attempt; had the refused body saved its pairs, the body's
    // welcome_zh would have replaced it.
    std::string before = read()["welcome_zh"];
    auto pairs = page_pairs();
    bool replaced = false;
    // A key the page sends is replaced in place. A key it does not send (log_retention_days,
    // colour) is appended after all 19 good pairs.
    for (auto& [k, v] : pairs)
        if (k == p.key) {
            v = p.value;
            replaced = true;
        }
    if (!replaced) pairs.emplace_back(p.key, p.value);
    auto r = put(as_body(pairs));
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_NE(r.detail().find(p.named), std::string::npos) << r.detail();
    // Saving is all or nothing: a bad pair at the end still keeps every earlier good pair from
    // being stored.
    EXPECT_EQ(read()["welcome_zh"], before) << "the good pairs before it were not saved either";
}

// Each value is refused with 422: widget_width 600 and 299 on either side of the accepted 400, and
// 4OO spelt with the letter O. Height 801, a five-digit colour and a named colour are refused too.
// So are quick limits 0 and 5 around the accepted 3, yes for a boolean, five quick questions where
// the page sends two, a retention of 30, and colour, which is no key of the record.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SettingsValidation,
    ::testing::Values(BadPair{"widget_width", "600", "widget_width"},
                      BadPair{"widget_width", "299", "widget_width"},
                      BadPair{"widget_width", "4OO", "widget_width"},
                      BadPair{"widget_height", "801", "widget_height"},
                      BadPair{"widget_primary_color", "#12345", "widget_primary_color"},
                      BadPair{"widget_primary_color", "red", "widget_primary_color"},
                      BadPair{"widget_quick_limit", "0", "widget_quick_limit"},
                      BadPair{"widget_quick_limit", "5", "widget_quick_limit"},
                      BadPair{"ai_enabled", "yes", "ai_enabled"},
                      BadPair{"quick_questions_zh", "一\n二\n三\n四\n五", "quick_questions_zh"},
                      BadPair{"log_retention_days", "30", "log_retention_days"},
                      BadPair{"colour", "#ffffff", "colour"}));

// Three shapes are refused: an object instead of the array, a value that is a number rather than a
// string, and the same key twice in one body.
TEST_F(Settings, MalformedBodiesAreRefused) {
    EXPECT_EQ(put(nlohmann::json{{"welcome_zh", "x"}}).status, 422);
    EXPECT_EQ(put(nlohmann::json::array({{{"key", "welcome_zh"}, {"value", 5}}})).status, 422);
    auto twice = as_body({{"welcome_zh", "a"}, {"welcome_zh", "b"}});
    EXPECT_EQ(put(twice).status, 422);
}

// The next chat takes the saved welcome in its language. quick_questions_zh is split at each
// newline into a list of two questions.
TEST_F(Settings, ASavedWelcomeReachesTheNextChat) {
    auto pairs = page_pairs();
    ASSERT_EQ(put(as_body(pairs)).status, 200);
    auto zh = start_chat("c-welcome");
    EXPECT_EQ(zh["welcome"], "您好，欢迎光临");
    EXPECT_EQ(zh["quick_questions"], nlohmann::json({"营业时间？", "如何退款？"}));
    auto en = start_chat("c-welcome-en", "http://localhost/chat", "", "en");
    EXPECT_EQ(en["welcome"], "Hello there");
}

TEST_F(Settings, TheWidgetLooksAsSaved) {
    ASSERT_EQ(put(as_body(page_pairs())).status, 200);
    // The widget settings are read without a token. lang=en picks the _en title "Support", and the
    // source is the URL-encoded chat page.
    auto r = http().get("/api/chat/widget-settings?lang=en&source=http%3A%2F%2Flocalhost%2Fchat");
    ASSERT_EQ(r.status, 200) << r.body;
    auto w = r.json();
    EXPECT_EQ(w["width"], 400);
    EXPECT_EQ(w["height"], 600);
    EXPECT_EQ(w["primary_color"], "#4f46e5");
    EXPECT_EQ(w["title"], "Support");
    EXPECT_EQ(w["quick_limit"], 3);
}

// With ai_enabled saved as false, a visitor's question is queued for a person (transfer_result
// waiting) and no message with sender 'ai' is stored for the session.
TEST_F(Settings, AiSwitchedOffSendsEveryEnquiryToAHuman) {
    auto pairs = page_pairs();
    for (auto& [k, v] : pairs)
        if (k == "ai_enabled") v = "false";
    ASSERT_EQ(put(as_body(pairs)).status, 200);
    EXPECT_EQ(read()["ai_enabled"], false);
    WsClient visitor;
    std::string id = start_chat("c-manual")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "营业时间是什么时候？"}});
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    auto st = db().query("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id ="
                         " m.conversation_id WHERE c.session_id = ? AND m.sender = 'ai'",
                         id);
    st.step();
    EXPECT_EQ(st.int64(0), 0) << "the bot did not answer";
}

// Adds company words through the admin API and checks what reached the messages table.
class SensitiveWords : public Settings {
  protected:
    std::int64_t add(const std::string& word, const std::string& action) {
        auto r = http().post_json("/api/admin/sensitive", {{"word", word}, {"action", action}},
                                  token_for("admin"));
        EXPECT_EQ(r.status, 201) << r.body;
        // The new word's id, or 0 when the answer carries none (the status check above has then
        // already failed).
        return r.json().value("id", std::int64_t{0});
    }
    // How many stored messages of the chat with session id `id` have exactly `text` as their
    // content.
    std::int64_t stored(const std::string& id, const std::string& text) {
        auto st = db().query("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id ="
                             " m.conversation_id WHERE c.session_id = ? AND m.content = ?",
                             id, text);
        st.step();
        return st.int64(0);
    }
};

TEST_F(SensitiveWords, ABlockedWordRefusesTheMessageAndLogsTheAttempt) {
    // Saved with spaces around it; the list must show the word trimmed.
    add("  竞品暗号 ", "block");
    auto list = http().get("/api/admin/sensitive", token_for("admin")).json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["word"], "竞品暗号") << "spaces around a word are not part of it";

    WsClient visitor;
    std::string id = start_chat("c-block")["session_id"];
    open_visitor(visitor, id);
    // Hyphens and spaces between the characters must not keep the word from matching.
    const std::string text = "请问 竞-品-暗-号 还有吗";
    visitor.send({{"type", "message"}, {"content", text}, {"client_msg_id", "m1"}});
    auto error = expect_frame(visitor, "error");
    EXPECT_NE(error["detail"].get<std::string>().find("敏感"), std::string::npos);
    EXPECT_EQ(error["client_msg_id"], "m1");
    EXPECT_FALSE(saw_frame(visitor, "message")) << "no answer, no echo";
    EXPECT_EQ(stored(id, text), 0);
    // The attempt is logged as a block hit without a message_id, since no message was stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensitive_hits WHERE action = 'block' AND"
                    " message_id IS NULL"),
              1);
}

// A flag word lets the message through and stores it, and the hit points at the stored message by
// id.
TEST_F(SensitiveWords, AFlaggedWordDeliversAndMarksTheMessage) {
    add("比价", "flag");
    WsClient visitor;
    std::string id = start_chat("c-flag")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "你们和别家比价怎么样"}});
    expect_frame(visitor, "message");
    EXPECT_EQ(stored(id, "你们和别家比价怎么样"), 1);
    auto hits = http().get("/api/admin/sensitive/hits", token_for("admin")).json()["items"];
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["action"], "flag");
    EXPECT_EQ(hits[0]["session_id"], id);
    EXPECT_TRUE(hits[0]["message_id"].is_number()) << "the stored message is marked";
    EXPECT_EQ(hits[0]["words"], nlohmann::json({"比价"}));

    // The conversation log for the session lists the message with flagged_words ["比价"]. `marked`
    // keeps the result of the last entry whose content matches.
    auto logged = http().get("/api/admin/logs?session_id=" + id, token_for("admin")).json();
    bool marked = false;
    for (const auto& m : logged["items"])
        if (m["content"] == "你们和别家比价怎么样")
            marked = m["flagged_words"] == nlohmann::json({"比价"});
    EXPECT_TRUE(marked) << "the conversation log marks the message: " << logged.dump();
}

// Before the tenant has any word, 赌 博 with a space inside is refused, so a list applies without
// company words. Adding 赌博 with action flag then lets the same word through, delivered and stored.
TEST_F(SensitiveWords, TheBuiltInListAppliesAndACompanyWordCanRelaxIt) {
    WsClient visitor;
    std::string id = start_chat("c-builtin")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "哪里可以 赌 博"}});
    expect_frame(visitor, "error");

    add("赌博", "flag");
    visitor.send({{"type", "message"}, {"content", "哪里可以赌博"}});
    expect_frame(visitor, "message");
    EXPECT_EQ(stored(id, "哪里可以赌博"), 1);
}

// Tenant B cannot delete tenant A's word (404) and sees none in its list. A repeated word answers
// 409, a word of only spaces answers 422 because it is empty once trimmed, and A's own delete
// answers 200.
TEST_F(SensitiveWords, WordsBelongToTheirCompany) {
    std::int64_t id = add("只属于甲", "block");
    auto other = http().request("DELETE", "/api/admin/sensitive/" + std::to_string(id), "", "",
                                token_for("admin_b"));
    EXPECT_EQ(other.status, 404) << other.body;
    EXPECT_EQ(http().get("/api/admin/sensitive", token_for("admin_b")).json().size(), 0u);
    // The word still exists because B's delete failed, so adding it again is a conflict.
    auto again = http().post_json("/api/admin/sensitive",
                                  {{"word", "只属于甲"}, {"action", "block"}}, token_for("admin"));
    EXPECT_EQ(again.status, 409) << again.body;
    auto spaces = http().post_json("/api/admin/sensitive", {{"word", "   "}, {"action", "block"}},
                                   token_for("admin"));
    EXPECT_EQ(spaces.status, 422) << spaces.body;
    auto own = http().request("DELETE", "/api/admin/sensitive/" + std::to_string(id), "", "",
                              token_for("admin"));
    EXPECT_EQ(own.status, 200) << own.body;
}

} // namespace
} // namespace yanchu::test
