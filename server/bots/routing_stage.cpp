// The bot_routing stage of the visitor-message pipeline (conversations/pipeline.hpp): a message
// that routes to a bot (bots/routing.hpp) is answered from that bot's own knowledge only; when
// none of it matches, the bot sends the fallback answer and the question is recorded as a miss.
// A message that routes to no bot passes on to the global stage.
#include "bots/routing.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "db/database.hpp"
#include "knowledge/answer.hpp"

namespace yanchu {

namespace {

PipelineOutcome answer_as_routed_bot(PipelineTurn& turn) {
    db::Database& db = turn.app.db;
    const std::int64_t tenant_id = turn.conversation.tenant_id;
    auto bot = route_to_bot(db, tenant_id, bot_channel_of(turn.conversation.source), turn.text);
    if (!bot) return {};
    return answer_from_knowledge(turn, KnowledgeScope{tenant_id, *bot, false});
}

const RegisterPipelineStage bot_routing{PipelineStage::bot_routing, answer_as_routed_bot};

} // namespace

} // namespace yanchu
