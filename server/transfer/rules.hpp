// A company's transfer-to-human rules and how a visitor's message is judged against them.
//
// Kinds: explicit_request (the visitor asks for a person), negative_emotion (the message's
// negative-emotion score reaches the rule's threshold) and emergency_safety (a threat to life,
// health or property). Keyword kinds trigger on any keyword found in the message (normalised
// like knowledge questions: no spaces or punctuation, lower case, half-width). For an explicit
// request a keyword of at most two characters, or a single Latin word, counts only as the whole
// message, so "人工智能" and "which agent is best" stay questions for the bot. A negative-emotion
// rule's keywords count as strong negative words in the score (see sentiment.hpp); its
// threshold is the score it needs. Keyword kinds ignore the threshold.
//
// Enabled rules are tried by ascending priority, equal priorities by ascending id; the first
// that triggers decides. Every company gets the built-in rules the first time its rules are
// read; they can be edited and switched off but not deleted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

struct TransferRule {
    std::int64_t id = 0;
    std::string name;
    bool builtin = false;
    std::string rule_type; // explicit_request, negative_emotion, emergency_safety
    std::vector<std::string> keywords;
    double threshold = 0.5;
    std::int64_t priority = 100;
    bool enabled = true;
};

struct TransferDecision {
    bool triggered = false;
    std::optional<TransferRule> rule;
    std::vector<std::string> keywords_hit;
    double score = 0; // the negative-emotion score, for emotion rules
    // For people: which rule and why, e.g. 命中「负面情绪与投诉」：负面情绪 0.71 ≥ 阈值 0.50
    std::string detail;
};

bool valid_rule_type(std::string_view type);
// The label the rule pages show for a kind ("明确要求转人工", ...).
std::string rule_type_label(std::string_view type);

// Pure: the rules as given, in the order described above.
TransferDecision evaluate_transfer_rules(std::vector<TransferRule> rules, std::string_view text);

// The company's rules (built-in ones added first if it has none), in evaluation order.
std::vector<TransferRule> load_transfer_rules(db::Database& db, std::int64_t tenant_id);

nlohmann::json rule_json(const TransferRule& rule);

} // namespace yanchu
