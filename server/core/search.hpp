// Retrieval over knowledge questions and answers. Behind this interface SQLite FTS5 with the
// trigram tokenizer narrows the candidates (Chinese needs no word segmenter); the matching rule
// of core/text_match.hpp then scores them, so the answer stays explainable. Areas that change
// knowledge call index_knowledge()/unindex_knowledge() in the same transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

// Which entries may answer.
struct KnowledgeScope {
    std::int64_t tenant_id = 0;
    // nullopt: only entries without an owner (the global knowledge); a value: only that bot's.
    std::optional<std::int64_t> bot_id;
    bool any_owner = false; // true: ignore bot_id, search all the tenant's entries
};

struct SearchHit {
    std::int64_t id = 0;
    std::string question;
    std::string answer;
    std::string attachment;
    double score = 0; // core/text_match.hpp scale, 0..1
};

// Best active entries first, at most `limit`, each at or above `min_score`.
std::vector<SearchHit> search_knowledge(db::Database& db, const KnowledgeScope& scope,
                                        std::string_view question, std::size_t limit = 5,
                                        double min_score = 0.5);

// Whether an entry of exactly this scope (`any_owner` widens it to the whole tenant) already
// holds one of the question's phrasings, after the matcher's normalisation; inactive entries
// count. Used to skip duplicates on import.
bool knowledge_question_present(db::Database& db, const KnowledgeScope& scope,
                                std::string_view question);

void index_knowledge(db::Database& db, std::int64_t knowledge_id);
void unindex_knowledge(db::Database& db, std::int64_t knowledge_id);

} // namespace yanchu
