// Recognising a customer's intent: the one function the flow engine and POST
// /intents/recognize call.
//
// While the company has a trained model live, it answers (backend "sklearn"): the intent with
// the highest probability. Before any training, the keyword dictionary answers (backend
// "keyword"): every intent's name, its keywords (from the industry template) and its sample
// sentences are scored against the sentence with the knowledge matcher's phrasing score (see
// core/text_match.hpp), and the best intent takes that score as its confidence.
//
// An intent counts only from kModelThreshold (model) or kKeywordThreshold (keywords) on; below
// it the answer has no label.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr double kModelThreshold = 0.35;
inline constexpr double kKeywordThreshold = 0.5;

struct IntentMatch {
    std::string label; // the intent's name; empty when no intent reached the threshold
    std::string description;
    double confidence = 0; // of the best intent, even when below the threshold
    std::string backend;   // "sklearn" or "keyword"
    std::optional<std::int64_t> intent_id;
};

IntentMatch recognize_intent(db::Database& db, std::int64_t tenant_id, std::string_view text);

// "sklearn" while a trained model is live, else "keyword".
std::string current_intent_backend(db::Database& db, std::int64_t tenant_id);

nlohmann::json intent_match_json(const IntentMatch& match);

} // namespace yanchu
