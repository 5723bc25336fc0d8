/*
 * Reads and saves a company's settings record, stored as text pairs in tenant_settings, and
 * derives the chat and widget settings the visitor side uses. A single field table gives each key
 * its kind, limits and default. stored_values starts from every default and lays the stored rows
 * over them; each reader then converts or re-checks values and falls back to the default when a
 * stored value is bad. save_settings checks every pair before writing any, then writes them all in
 * one transaction.
 */
#include "settings/settings.hpp"

#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>

namespace yanchu {

namespace {

enum class Kind { text, lines, flag, number, colour };

// max_chars applies to text fields and to each line of a lines field; min and max apply only to
// numbers. fallback is both the default value and what a bad stored number or colour falls back
// to.
struct Field {
    const char* key;
    const char* label;
    Kind kind;
    const char* fallback;
    std::size_t max_chars = 0; // text and lines (per line)
    long min = 0, max = 0;     // number
};

// Every field of the record with its rule and default. The first 19 are what the page saves.
const std::vector<Field>& fields() {
    // Order matters here: editable_setting_keys takes the first kEditableCount entries, so a new
    // editable field must go before log_retention_days.
    static const std::vector<Field> all = {
        {"welcome_zh", "中文欢迎语", Kind::text, "您好！我是智能客服助手，请问有什么可以帮您？",
         500},
        {"welcome_en", "英文欢迎语", Kind::text,
         "Hello! I'm your AI assistant. How can I help you?", 500},
        {"quick_questions_zh", "中文快捷问题", Kind::lines, "", 50},
        {"quick_questions_en", "英文快捷问题", Kind::lines, "", 100},
        {"fallback_zh", "中文兜底话术", Kind::text,
         "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。", 500},
        {"fallback_en", "英文兜底话术", Kind::text,
         "Sorry, I cannot answer this accurately at the moment. Please contact a human agent.",
         500},
        {"ai_enabled", "AI 自动应答", Kind::flag, "true"},
        {"widget_width", "窗口宽度", Kind::number, "368", 0, 300, 520},
        {"widget_height", "窗口高度", Kind::number, "520", 0, 360, 800},
        {"widget_primary_color", "主题色", Kind::colour, "#2563eb"},
        {"widget_title_zh", "中文窗口标题", Kind::text, "砚川云智能客服", 30},
        {"widget_title_en", "英文窗口标题", Kind::text, "Yanchu Cloud Support", 60},
        {"widget_subtitle_zh", "中文副标题", Kind::text, "AI 智能客服 · 7×24 在线", 60},
        {"widget_subtitle_en", "英文副标题", Kind::text, "AI Customer Service · 24/7 Online", 120},
        {"widget_bubble_text_zh", "中文悬浮气泡文案", Kind::text, "在线咨询", 20},
        {"widget_bubble_text_en", "英文悬浮气泡文案", Kind::text, "Chat with us", 40},
        {"widget_quick_limit", "快捷问题显示数量", Kind::number, "2", 0, 1, 4},
        {"widget_quick_label_zh", "中文快捷问题区标签", Kind::text, "猜您想问", 20},
        {"widget_quick_label_en", "英文快捷问题区标签", Kind::text, "You may ask", 40},
        {"log_retention_days", "日志留存天数", Kind::number, "180", 0, 180, 3650},
    };
    return all;
}

// log_retention_days, the twentieth field, is left out of the editable keys, so save_settings
// refuses it as unknown.
constexpr std::size_t kEditableCount = 19;

const Field* find_field(const std::string& key) {
    for (const Field& f : fields())
        if (key == f.key) return &f;
    return nullptr;
}

// Accepts only a whole text of digits with an optional leading minus. " 42", "+5", "42x" and ""
// all give nullopt, which is why callers trim first.
std::optional<long> whole_number(const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Requires exactly a # followed by six hex digits of either case: #2563EB passes, while #fff and
// 2563eb fail.
bool is_colour(const std::string& v) {
    if (v.size() != 7 || v[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

// The <= bound lets the piece after the last newline be read. For "a\n\n b \n" the pieces are a,
// an empty line, " b " and a final empty piece; after trimming and dropping empties this gives [a,
// b].
std::vector<std::string> non_blank_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(std::string_view(text).substr(start, end - start));
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

std::string field_name(const Field& f) {
    return std::string(f.label) + "（" + f.key + "）";
}

// The value as stored, or a 422 naming the pair.
std::string checked_value(const Field& f, const std::string& value) {
    const std::string name = field_name(f);
    switch (f.kind) {
    case Kind::flag:
        if (value != "true" && value != "false") throw_invalid(name + "只能是 true 或 false");
        return value;
    // A number is trimmed and stored in canonical form: " 0400 " for widget_width is stored as
    // "400".
    case Kind::number: {
        auto n = whole_number(trimmed(value));
        if (!n || *n < f.min || *n > f.max)
            throw_invalid(name + "必须是 " + std::to_string(f.min) + " 到 " +
                          std::to_string(f.max) + " 之间的整数");
        return std::to_string(*n);
    }
    case Kind::colour: {
        std::string v = trimmed(value);
        if (!is_colour(v)) throw_invalid(name + "必须是 #rrggbb 形式的颜色，例如 #4f46e5");
        return v;
    }
    // Blank lines are dropped before counting, so they never use up an allowed question. Each
    // remaining line is measured on its own against max_chars, for example 50 for
    // quick_questions_zh.
    case Kind::lines: {
        std::vector<std::string> lines = non_blank_lines(value);
        if (lines.size() > kMaxQuickQuestions) throw_invalid(name + "最多 4 个，每行一个");
        std::string joined;
        for (const std::string& line : lines) {
            if (utf8_length(line) > f.max_chars)
                throw_invalid(name + "每个不能超过 " + std::to_string(f.max_chars) + " 个字");
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        return joined;
    }
    // Text is stored untrimmed and may be empty. Only the fallback texts get their default back at
    // read time; other texts are shown exactly as stored.
    case Kind::text:
        if (utf8_length(value) > f.max_chars)
            throw_invalid(name + "不能超过 " + std::to_string(f.max_chars) + " 个字");
        return value;
    }
    return value;
}

// Rows whose key is not in fields() are ignored, and every field ends up with an entry, which
// values.at in number_value relies on.
std::map<std::string, std::string> stored_values(db::Database& db, std::int64_t tenant_id) {
    std::map<std::string, std::string> values;
    for (const Field& f : fields())
        values[f.key] = f.fallback;
    auto st = db.query("SELECT key, value FROM tenant_settings WHERE tenant_id = ?", tenant_id);
    while (st.step())
        if (find_field(st.text(0))) values[st.text(0)] = st.text(1);
    return values;
}

// A stored number that does not parse or lies out of range is replaced by the default:
// widget_width stored as 900 is outside 300 to 520, so it reads as 368.
long number_value(const std::map<std::string, std::string>& values, const char* key) {
    const Field* f = find_field(key);
    auto n = whole_number(values.at(key));
    if (!n || *n < f->min || *n > f->max) n = whole_number(f->fallback);
    return *n;
}

} // namespace

// Read from app_settings, so it is the same for every company. std::stoi ignores trailing text, so
// "30d" gives 30. Zero, negative, unparsable or missing values give kDefaultLogRetentionDays.
int log_retention_days(db::Database& db) {
    auto st = db.query("SELECT value FROM app_settings WHERE key = 'log_retention_days'");
    if (st.step()) {
        try {
            int days = std::stoi(st.text(0));
            if (days > 0) return days;
        } catch (const std::exception&) {
        }
    }
    return kDefaultLogRetentionDays;
}

nlohmann::json read_settings(db::Database& db, std::int64_t tenant_id) {
    auto values = stored_values(db, tenant_id);
    nlohmann::json out = nlohmann::json::object();
    for (const Field& f : fields()) {
        switch (f.kind) {
        case Kind::flag:
            out[f.key] = values[f.key] != "false";
            break;
        case Kind::number:
            out[f.key] = number_value(values, f.key);
            break;
        default:
            out[f.key] = values[f.key];
            break;
        }
    }
    // Retention is the platform's, applied to every company by the log retention job.
    out["log_retention_days"] = log_retention_days(db);
    return out;
}

const std::vector<std::string>& editable_setting_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (std::size_t i = 0; i < kEditableCount; ++i)
            k.push_back(fields()[i].key);
        return k;
    }();
    return keys;
}

// Every key must be editable and may appear only once. All values are checked and normalised
// before the transaction, so one bad pair refuses the whole save and nothing is written.
void save_settings(db::Database& db, std::int64_t tenant_id,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    const auto& editable = editable_setting_keys();
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> checked;
    for (const auto& [key, value] : pairs) {
        const Field* f = find_field(key);
        bool allowed = f && std::find(editable.begin(), editable.end(), key) != editable.end();
        if (!allowed) throw_invalid("不认识的设置项：" + cut_chars(key, 60));
        if (!seen.insert(key).second) throw_invalid(field_name(*f) + "重复提交了两次");
        checked.emplace_back(key, checked_value(*f, value));
    }
    db::Transaction tx(db);
    for (const auto& [key, value] : checked)
        db.execute("INSERT INTO tenant_settings(tenant_id, key, value) VALUES(?, ?, ?)"
                   " ON CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value",
                   tenant_id, key, value);
    tx.commit();
}

// Any lang other than en reads the _zh fields. Only a trimmed "false" turns AI off. A blank
// fallback is replaced by its default, while an empty welcome stays empty. Quick questions are cut
// to kMaxQuickQuestions.
ChatSettings read_chat_settings(db::Database& db, std::int64_t tenant_id, const std::string& lang) {
    const std::string suffix = lang == "en" ? "_en" : "_zh";
    auto values = stored_values(db, tenant_id);
    ChatSettings s;
    s.ai_enabled = trimmed(values["ai_enabled"]) != "false";
    s.welcome = values["welcome" + suffix];
    s.fallback = values["fallback" + suffix];
    if (trimmed(s.fallback).empty()) s.fallback = find_field("fallback" + suffix)->fallback;
    s.quick_questions = non_blank_lines(values["quick_questions" + suffix]);
    if (s.quick_questions.size() > kMaxQuickQuestions) s.quick_questions.resize(kMaxQuickQuestions);
    return s;
}

// An invalid stored colour falls back to the default, numbers go through number_value, and titles,
// subtitles and labels are returned as stored.
nlohmann::json read_widget_settings(db::Database& db, std::int64_t tenant_id,
                                    const std::string& lang) {
    const std::string suffix = lang == "en" ? "_en" : "_zh";
    auto values = stored_values(db, tenant_id);
    std::string colour = trimmed(values["widget_primary_color"]);
    if (!is_colour(colour)) colour = find_field("widget_primary_color")->fallback;
    return {{"width", number_value(values, "widget_width")},
            {"height", number_value(values, "widget_height")},
            {"primary_color", colour},
            {"title", values["widget_title" + suffix]},
            {"subtitle", values["widget_subtitle" + suffix]},
            {"bubble_text", values["widget_bubble_text" + suffix]},
            {"quick_limit", number_value(values, "widget_quick_limit")},
            {"quick_label", values["widget_quick_label" + suffix]}};
}

} // namespace yanchu
