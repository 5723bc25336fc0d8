// Last stage of the visitor-message pipeline: the company's global knowledge (entries without
// an owner) answers, else the settings' fallback answer is sent and the question recorded as a
// miss. It always decides, so a message never goes unanswered.
#include "knowledge/answer.hpp"

namespace yanchu {

namespace {

PipelineOutcome answer_from_global_knowledge(PipelineTurn& turn) {
    KnowledgeScope global;
    global.tenant_id = turn.conversation.tenant_id;
    return answer_from_knowledge(turn, global);
}

const RegisterPipelineStage global{PipelineStage::global, answer_from_global_knowledge};

} // namespace

} // namespace yanchu
