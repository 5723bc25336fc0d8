// Last stage of the visitor-message pipeline: the company's active knowledge answers (see
// matcher.hpp), else the settings' fallback answer is sent and the question recorded as a miss.
// It always decides, so a message never goes unanswered.
#include "bot/chat_settings.hpp"
#include "bot/matcher.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Longest question kept in the miss list; longer text is cut there.
constexpr std::size_t kMaxMissChars = 1000;

PipelineOutcome answer_from_knowledge(PipelineTurn& turn) {
    db::Database& db = turn.app.db;
    const std::int64_t tenant_id = turn.conversation.tenant_id;
    PipelineOutcome out;
    out.kind = PipelineOutcome::Kind::answer;
    if (auto match = best_knowledge_match(db, tenant_id, turn.text)) {
        db.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", match->id);
        out.text = match->answer;
        out.knowledge_id = match->id;
        return out;
    }
    db.execute("INSERT INTO knowledge_misses(tenant_id, conversation_id, question) VALUES(?, ?, ?)",
               tenant_id, turn.conversation.id, cut_chars(turn.text, kMaxMissChars));
    out.text = read_chat_settings(db, tenant_id, turn.lang).fallback;
    return out;
}

const RegisterPipelineStage global{PipelineStage::global, answer_from_knowledge};

} // namespace

} // namespace yanchu
