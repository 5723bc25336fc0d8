// The transfer_rules stage of the visitor-message pipeline: the company's transfer-to-human
// rules. A rule that triggers hands the conversation to a human; the hand-over's log record
// (transfer_log.cpp, written for every hand-over) carries the rule, its reason and the keywords
// hit.
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "transfer/rules.hpp"

namespace yanchu {

namespace {

PipelineOutcome apply_transfer_rules(PipelineTurn& turn) {
    PipelineOutcome out;
    TransferDecision d = evaluate_transfer_rules(
        load_transfer_rules(turn.app.db, turn.conversation.tenant_id), turn.text);
    if (!d.triggered) return out;
    out.kind = PipelineOutcome::Kind::transfer;
    out.trigger = d.rule->rule_type;
    out.rule_id = d.rule->id;
    out.reason = nlohmann::json{{"detail", d.detail},
                                {"keywords", d.keywords_hit},
                                {"rule_id", d.rule->id},
                                {"rule_name", d.rule->name}}
                     .dump();
    return out;
}

const RegisterPipelineStage transfer_rules{PipelineStage::transfer_rules, apply_transfer_rules};

} // namespace

} // namespace yanchu
