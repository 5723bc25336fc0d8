#include "knowledge/answer.hpp"

#include "bot/matcher.hpp"
#include "core/app.hpp"
#include "db/database.hpp"
#include "knowledge/entries.hpp"
#include "settings/settings.hpp"

namespace yanchu {

PipelineOutcome answer_from_knowledge(PipelineTurn& turn, const KnowledgeScope& scope) {
    db::Database& db = turn.app.db;
    PipelineOutcome out;
    out.kind = PipelineOutcome::Kind::answer;
    auto hits = search_knowledge(db, scope, turn.text, 1, kMatchThreshold);
    if (!hits.empty()) {
        db.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", hits[0].id);
        out.text = hits[0].answer;
        out.knowledge_id = hits[0].id;
        return out;
    }
    record_miss(db, scope.tenant_id, turn.conversation.id, turn.text);
    out.text = read_chat_settings(db, scope.tenant_id, turn.lang).fallback;
    return out;
}

} // namespace yanchu
