/*
 * Decides whether a visitor's message should be handed to a human by running a company's transfer
 * rules in priority order and stopping at the first one that fires. load_transfer_rules first
 * makes sure the three built-in rules exist for the company, then reads every rule with its
 * keywords decoded from JSON text. evaluate_transfer_rules normalises the message with
 * normalise_question. Negative-emotion rules score the raw text through read_negative_emotion
 * against their threshold, while the other types match normalised keywords either anywhere or as
 * the whole message. The firing rule, the words it hit and a Chinese explanation come back in a
 * TransferDecision.
 */
#include "transfer/rules.hpp"

#include "core/text_match.hpp"
#include "db/database.hpp"
#include "transfer/sentiment.hpp"

#include <algorithm>
#include <cstdio>

namespace yanchu {

namespace {

struct BuiltinRule {
    const char* name;
    const char* rule_type;
    std::vector<std::string> keywords;
    double threshold;
    int priority;
};

// Emergencies first: a visitor in danger must reach a person even when also angry.
const std::vector<BuiltinRule>& builtin_rules() {
    // Priorities 10, 20 and 30 run safety first, then explicit requests, then complaints, because
    // a lower number is evaluated first. The threshold is read only for negative_emotion rules.
    static const std::vector<BuiltinRule> rules = {
        {"紧急安全场景",
         "emergency_safety",
         {"救命", "报警", "自杀",     "轻生", "不想活", "跳楼",     "着火", "火灾",
          "爆炸", "触电", "煤气泄漏", "漏电", "中毒",   "受伤",     "流血", "晕倒",
          "被盗", "盗刷", "被骗",     "诈骗", "威胁",   "人身安全", "急救"},
         0.5,
         10},
        {"明确要求转人工",
         "explicit_request",
         {"转人工", "人工客服", "人工服务", "找人工", "要人工", "接人工", "真人客服", "人工",
          "客服", "human agent", "real person", "talk to a human", "speak to a human", "live agent",
          "human", "agent"},
         0.5,
         20},
        {"负面情绪与投诉",
         "negative_emotion",
         {"投诉", "12315", "曝光", "起诉", "律师", "消协"},
         0.5,
         30},
    };
    return rules;
}

// Only ASCII letters and digits count. "human" and "agent" qualify, but "human agent" does not,
// because of its space.
bool is_latin_word(std::string_view keyword) {
    if (keyword.empty()) return false;
    return std::all_of(keyword.begin(), keyword.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// For an explicit request a short keyword must be the whole message (see rules.hpp).
bool whole_message_only(const std::string& keyword, const std::u32string& normalised) {
    // Example: "人工" normalises to two characters, so it must be the whole message and "人工智能" does
    // not fire. "人工客服" has four characters and matches anywhere. "agent" is a Latin word, so it
    // must be the whole message whatever its length.
    return normalised.size() <= 2 || is_latin_word(keyword);
}

// Each keyword is normalised the same way as the text, so spacing, punctuation and case do not
// matter. A keyword that normalises to nothing is skipped. A keyword listed twice is reported
// once, in list order.
std::vector<std::string> keywords_found(const TransferRule& rule, const std::u32string& text) {
    std::vector<std::string> hit;
    for (const std::string& k : rule.keywords) {
        std::u32string word = normalise_question(k);
        if (word.empty()) continue;
        bool found = rule.rule_type == "explicit_request" && whole_message_only(k, word)
                         ? text == word
                         : text.find(word) != std::u32string::npos;
        if (found && std::find(hit.begin(), hit.end(), k) == hit.end()) hit.push_back(k);
    }
    return hit;
}

std::string two_places(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : separator) + w;
    return out;
}

// Malformed JSON, or JSON that is not an array, yields no keywords instead of throwing. Elements
// that are not strings are dropped.
std::vector<std::string> keywords_of(const std::string& json_text) {
    std::vector<std::string> out;
    nlohmann::json list = nlohmann::json::parse(json_text, nullptr, false);
    if (!list.is_array()) return out;
    for (auto& k : list)
        if (k.is_string()) out.push_back(k.get<std::string>());
    return out;
}

// Runs on every load. Any built-in row for the company, even a disabled one, stops the insert, so
// edits to the built-ins are kept. Removing every built-in row would bring all three back.
void add_builtin_rules(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT 1 FROM transfer_rules WHERE tenant_id = ? AND builtin = 1 LIMIT 1",
                       tenant_id);
    if (st.step()) return;
    const auto& rules = builtin_rules();
    // One statement, so a company never ends up with only some of them.
    auto insert = db.prepare(
        "INSERT INTO transfer_rules(tenant_id, name, builtin, rule_type, keywords, threshold,"
        " priority, enabled) VALUES (?, ?, 1, ?, ?, ?, ?, 1), (?, ?, 1, ?, ?, ?, ?, 1),"
        " (?, ?, 1, ?, ?, ?, ?, 1)");
    // Binds six values per rule, in placeholder order. The statement has exactly three rows, one
    // for each built-in rule.
    int index = 0;
    for (const BuiltinRule& r : rules) {
        insert.bind(++index, tenant_id);
        insert.bind(++index, r.name);
        insert.bind(++index, r.rule_type);
        insert.bind(++index, nlohmann::json(r.keywords).dump());
        insert.bind(++index, r.threshold);
        insert.bind(++index, r.priority);
    }
    insert.run();
}

} // namespace

bool valid_rule_type(std::string_view type) {
    return type == "explicit_request" || type == "negative_emotion" || type == "emergency_safety";
}

std::string rule_type_label(std::string_view type) {
    if (type == "explicit_request") return "明确要求转人工";
    if (type == "negative_emotion") return "负面情绪触发";
    if (type == "emergency_safety") return "紧急安全场景";
    return std::string(type);
}

// Sorts by priority and then by id, so the result does not depend on the order the caller passes.
// A message that normalises to nothing, such as one made only of spaces or punctuation, never
// triggers.
TransferDecision evaluate_transfer_rules(std::vector<TransferRule> rules, std::string_view text) {
    std::stable_sort(rules.begin(), rules.end(), [](const TransferRule& a, const TransferRule& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.id < b.id;
    });
    TransferDecision decision;
    std::u32string normalised = normalise_question(text);
    if (normalised.empty()) return decision;
    for (const TransferRule& rule : rules) {
        if (!rule.enabled) continue;
        // This rule type receives the raw text rather than the normalised form, together with its
        // own keywords.
        if (rule.rule_type == "negative_emotion") {
            EmotionReading emotion = read_negative_emotion(text, rule.keywords);
            // A score of zero never fires, even when the rule's threshold is 0.
            if (emotion.score < rule.threshold || emotion.score == 0) continue;
            decision.score = emotion.score;
            decision.keywords_hit = emotion.words;
            decision.detail = "命中「" + rule.name + "」：负面情绪 " + two_places(emotion.score) +
                              " ≥ 阈值 " + two_places(rule.threshold);
        } else {
            std::vector<std::string> hit = keywords_found(rule, normalised);
            if (hit.empty()) continue;
            decision.keywords_hit = std::move(hit);
            decision.detail = "命中「" + rule.name + "」：" + rule_type_label(rule.rule_type) +
                              "（" + join(decision.keywords_hit, "、") + "）";
        }
        // The first rule that fires decides, and later rules are never checked, so a decision
        // always names a single rule.
        decision.triggered = true;
        decision.rule = rule;
        return decision;
    }
    return decision;
}

std::vector<TransferRule> load_transfer_rules(db::Database& db, std::int64_t tenant_id) {
    add_builtin_rules(db, tenant_id);
    std::vector<TransferRule> rules;
    auto st = db.query("SELECT id, name, builtin, rule_type, keywords, threshold, priority, enabled"
                       " FROM transfer_rules WHERE tenant_id = ? ORDER BY priority, id",
                       tenant_id);
    while (st.step()) {
        TransferRule r;
        r.id = st.int64(0);
        r.name = st.text(1);
        r.builtin = st.int64(2) != 0;
        r.rule_type = st.text(3);
        r.keywords = keywords_of(st.text(4));
        r.threshold = st.real(5);
        r.priority = st.int64(6);
        r.enabled = st.int64(7) != 0;
        rules.push_back(std::move(r));
    }
    return rules;
}

nlohmann::json rule_json(const TransferRule& r) {
    return {{"id", r.id},
            {"name", r.name},
            {"builtin", r.builtin},
            {"rule_type", r.rule_type},
            {"rule_type_label", rule_type_label(r.rule_type)},
            {"keywords", r.keywords},
            {"threshold", r.threshold},
            {"priority", r.priority},
            {"enabled", r.enabled}};
}

} // namespace yanchu
