/*
 * Reads the tenant's chat settings for one language. It overlays the saved rows on the service
 * defaults, then normalises the result: the AI flag, a non-blank fallback, and up to
 * kMaxQuickQuestions quick questions split from one newline-separated text.
 */
#include "bot/chat_settings.hpp"

#include "db/database.hpp"

#include <map>

namespace yanchu {

namespace {

// Every key the reader looks up is present here, so a setting the tenant never saved still has a
// value.
const std::map<std::string, std::string> kDefaults = {
    {"ai_enabled", "true"},
    {"welcome_zh", "您好！我是智能客服助手，请问有什么可以帮您？"},
    {"welcome_en", "Hello! I'm your AI assistant. How can I help you?"},
    {"quick_questions_zh", ""},
    {"quick_questions_en", ""},
    {"fallback_zh", "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。"},
    {"fallback_en",
     "Sorry, I cannot answer this accurately at the moment. Please contact a human agent."},
};

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

ChatSettings read_chat_settings(db::Database& db, std::int64_t tenant_id, const std::string& lang) {
    std::string suffix = lang == "en" ? "_en" : "_zh";
    std::map<std::string, std::string> values = kDefaults;
    // Only ai_enabled and the three keys of the chosen language are fetched. The other language's
    // rows are ignored.
    auto st =
        db.query("SELECT key, value FROM tenant_settings WHERE tenant_id = ? AND key IN"
                 " ('ai_enabled', ?, ?, ?)",
                 tenant_id, "welcome" + suffix, "quick_questions" + suffix, "fallback" + suffix);
    while (st.step())
        values[st.text(0)] = st.text(1);

    ChatSettings s;
    // Only "false" after trimming switches AI off. Any other text, including "False" or "0",
    // leaves it on.
    s.ai_enabled = trim(values["ai_enabled"]) != "false";
    s.welcome = values["welcome" + suffix];
    s.fallback = values["fallback" + suffix];
    // A blank saved fallback is replaced by the default, so the bot never sends an empty fallback
    // answer.
    if (trim(s.fallback).empty()) s.fallback = kDefaults.at("fallback" + suffix);
    std::string lines = values["quick_questions" + suffix];
    std::size_t start = 0;
    // "start <= size" also visits a final empty segment. For example "a\n\nb\n" gives ["a", "b"],
    // and lines after the fourth kept question are not read.
    while (start <= lines.size() && s.quick_questions.size() < kMaxQuickQuestions) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string q = trim(lines.substr(start, end - start));
        if (!q.empty()) s.quick_questions.push_back(q);
        start = end + 1;
    }
    return s;
}

} // namespace yanchu
