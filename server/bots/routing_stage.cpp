// The bot_routing stage of the visitor-message pipeline (conversations/pipeline.hpp): a message
// that routes to a bot (bots/routing.hpp) is answered from that bot's own knowledge only; when
// none of it matches, the bot sends the fallback answer and the question is recorded as a miss.
// A message that routes to no bot passes on to the global stage.
#include "bot/chat_settings.hpp"
#include "bots/routing.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "core/search.hpp"
#include "db/database.hpp"
#include "knowledge/entries.hpp"

namespace yanchu {

namespace {

PipelineOutcome answer_as_routed_bot(PipelineTurn& turn) {
    db::Database& db = turn.app.db;
    const std::int64_t tenant_id = turn.conversation.tenant_id;
    auto bot = route_to_bot(db, tenant_id, bot_channel_of(turn.conversation.source), turn.text);
    if (!bot) return {};
    PipelineOutcome out;
    out.kind = PipelineOutcome::Kind::answer;
    auto hits = search_knowledge(db, KnowledgeScope{tenant_id, *bot, false}, turn.text, 1);
    if (!hits.empty()) {
        db.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", hits[0].id);
        out.text = hits[0].answer;
        out.knowledge_id = hits[0].id;
        return out;
    }
    record_miss(db, tenant_id, turn.conversation.id, turn.text);
    out.text = read_chat_settings(db, tenant_id, turn.lang).fallback;
    return out;
}

const RegisterPipelineStage bot_routing{PipelineStage::bot_routing, answer_as_routed_bot};

} // namespace

} // namespace yanchu
