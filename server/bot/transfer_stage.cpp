// First stage of the visitor-message pipeline: a visitor who types a request for a human is
// handed to one.
#include "bot/human_request.hpp"
#include "conversations/pipeline.hpp"

namespace yanchu {

namespace {

PipelineOutcome typed_request_for_human(PipelineTurn& turn) {
    PipelineOutcome out;
    if (!asks_for_human(turn.text)) return out;
    out.kind = PipelineOutcome::Kind::transfer;
    out.trigger = "explicit_request";
    out.reason = "客户请求转人工";
    return out;
}

const RegisterPipelineStage transfer_rules{PipelineStage::transfer_rules, typed_request_for_human};

} // namespace

} // namespace yanchu
