// First stage of the visitor-message pipeline: a company that switched AI answering off in its
// settings sends every enquiry to a human.
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "settings/settings.hpp"

namespace yanchu {

namespace {

PipelineOutcome hand_over_when_ai_is_off(PipelineTurn& turn) {
    PipelineOutcome out;
    if (read_chat_settings(turn.app.db, turn.conversation.tenant_id, turn.lang).ai_enabled)
        return out;
    out.kind = PipelineOutcome::Kind::transfer;
    out.trigger = "manual";
    out.reason = "AI 自动应答已关闭";
    return out;
}

const RegisterPipelineStage ai_answering{PipelineStage::ai_answering, hand_over_when_ai_is_off};

} // namespace

} // namespace yanchu
