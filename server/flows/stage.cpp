// The flows stage of the visitor-message pipeline. Which flow runs:
//   - while a run of this conversation waits for an approval, the visitor is
//   told so again and
//     nothing else answers;
//   - otherwise the company's published flows are tried oldest first (the
//   editor's list order);
//     the first whose run does not stop at an intent or condition node before
//     doing anything takes the message (a flow whose first routing node has no
//     matching edge and no default edge does not apply). Only that flow's run
//     is stored; with none, the bot routing runs.
#include "bots/routing.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "flows/runner.hpp"

namespace yanchu::flows {

namespace {

PipelineOutcome run_flows(PipelineTurn& turn) {
    App& app = turn.app;
    const Conversation& c = turn.conversation;
    if (auto waiting = waiting_run(app.db, c.id)) {
        PipelineOutcome held;
        held.kind = PipelineOutcome::Kind::answer;
        held.text = "您的申请正在等待人工审批，请稍候。";
        return held;
    }
    for (StoredFlow& flow : published_flows(app.db, c.tenant_id)) {
        auto graph = std::make_shared<const FlowGraph>(std::move(*flow.published));
        auto facts = std::make_shared<const EngineFacts>(
            gather_facts(app, c.tenant_id, turn.lang, turn.text, *graph, bot_channel_of(c.source)));
        auto run = std::make_shared<RunState>(begin_run(*graph, turn.text));
        advance(*graph, *run, *facts, service_thread_calls());
        if (run->status == "skipped") continue;

        RunRecord record;
        record.tenant_id = c.tenant_id;
        record.flow_id = flow.id;
        record.conversation_id = c.id;
        record.session_id = c.session_id;
        record.trigger_text = turn.text;
        record.lang = turn.lang;
        record.graph = {{"nodes", flow.published_nodes}, {"edges", flow.published_edges}};
        record.state = run->to_json();
        record.status = run->status;
        record.id = insert_run(app.db, record);
        deliver_to_conversation(app, record, *run);
        save_run(app, record.id, *run);
        if (!run->finished()) {
            continue_run(c.tenant_id, graph, run, facts, [&app, record, run] {
                deliver_to_conversation(app, record, *run);
                save_run(app, record.id, *run);
            });
        }
        PipelineOutcome handled;
        handled.kind = PipelineOutcome::Kind::handled;
        return handled;
    }
    return {};
}

const RegisterPipelineStage flows_stage{PipelineStage::flows, run_flows};

} // namespace

} // namespace yanchu::flows
