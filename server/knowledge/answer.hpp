// How a bot answers from knowledge, whichever stage asks: the best active entry in `scope`
// answers (its hit counted); else the settings' fallback answer is sent and the question is
// recorded as a miss. It always decides.
#pragma once

#include "core/search.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

// The score (core/text_match.hpp) at which an entry answers.
inline constexpr double kMatchThreshold = 0.5;

struct KnowledgeAnswer {
    std::string text;
    std::optional<std::int64_t> knowledge_id; // unset: the fallback answer
};

// `lang` is the visitor's, zh or en; `conversation_id` is where a miss was asked.
KnowledgeAnswer answer_from_knowledge(db::Database& db, const KnowledgeScope& scope,
                                      std::int64_t conversation_id, std::string_view question,
                                      const std::string& lang);

// The entry that answers `question` in `scope`: the best active one at kMatchThreshold.
std::optional<SearchHit> best_knowledge_answer(db::Database& db, const KnowledgeScope& scope,
                                               std::string_view question);

// An entry's answer reached a customer.
void count_knowledge_hit(db::Database& db, std::int64_t knowledge_id);

} // namespace yanchu
