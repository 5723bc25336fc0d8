// The bot stages of the visitor-message pipeline (conversations/pipeline.hpp).
//
// bot_routing: a message that routes to a bot (bots/routing.hpp) is answered from that bot's own
// knowledge only; when none of it matches, the bot sends the fallback answer and the question is
// recorded as a miss. A message that routes to no bot passes on to the global stage.
//
// global: the company's global knowledge (entries without an owner) answers, else the settings'
// fallback answer is sent and the question recorded as a miss. It always decides, so a message
// never goes unanswered.
#include "bots/routing.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "db/database.hpp"
#include "knowledge/answer.hpp"

namespace yanchu {

namespace {

PipelineOutcome answer_in(PipelineTurn& turn, const KnowledgeScope& scope) {
    KnowledgeAnswer a =
        answer_from_knowledge(turn.app.db, scope, turn.conversation.id, turn.text, turn.lang);
    PipelineOutcome out;
    out.kind = PipelineOutcome::Kind::answer;
    out.text = std::move(a.text);
    out.knowledge_id = a.knowledge_id;
    return out;
}

PipelineOutcome answer_as_routed_bot(PipelineTurn& turn) {
    db::Database& db = turn.app.db;
    const std::int64_t tenant_id = turn.conversation.tenant_id;
    KnowledgeScope scope =
        answering_scope(db, tenant_id, bot_channel_of(turn.conversation.source), turn.text);
    if (!scope.bot_id) return {};
    return answer_in(turn, scope);
}

PipelineOutcome answer_from_global_knowledge(PipelineTurn& turn) {
    KnowledgeScope global;
    global.tenant_id = turn.conversation.tenant_id;
    return answer_in(turn, global);
}

const RegisterPipelineStage bot_routing{PipelineStage::bot_routing, answer_as_routed_bot};
const RegisterPipelineStage global{PipelineStage::global, answer_from_global_knowledge};

} // namespace

} // namespace yanchu
