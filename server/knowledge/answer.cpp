/*
 * Picks a knowledge entry to answer a question, or falls back. A hit counts toward the entry's
 * hit_count. A miss is recorded for the company and gets the chat settings' fallback text in the
 * visitor's language.
 */
#include "knowledge/answer.hpp"

#include "db/database.hpp"
#include "knowledge/entries.hpp"
#include "settings/settings.hpp"

namespace yanchu {

std::optional<SearchHit> best_knowledge_answer(db::Database& db, const KnowledgeScope& scope,
                                               std::string_view question) {
    // At most one hit is asked for, and only at or above kMatchThreshold, so a non-empty result is
    // the answer.
    auto hits = search_knowledge(db, scope, question, 1, kMatchThreshold);
    if (hits.empty()) return std::nullopt;
    return std::move(hits.front());
}

void count_knowledge_hit(db::Database& db, std::int64_t knowledge_id) {
    db.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", knowledge_id);
}

KnowledgeAnswer answer_from_knowledge(db::Database& db, const KnowledgeScope& scope,
                                      std::int64_t conversation_id, std::string_view question,
                                      const std::string& lang) {
    if (auto hit = best_knowledge_answer(db, scope, question)) {
        count_knowledge_hit(db, hit->id);
        return {hit->answer, hit->id};
    }
    record_miss(db, scope.tenant_id, conversation_id, std::string(question));
    // A fallback has no knowledge_id, which is how callers tell it from a real answer.
    return {read_chat_settings(db, scope.tenant_id, lang).fallback, std::nullopt};
}

} // namespace yanchu
