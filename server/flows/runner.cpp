#include "flows/runner.hpp"

#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/jobs.hpp"
#include "core/response.hpp"
#include "core/search.hpp"
#include "intents/recognize.hpp"
#include "settings/settings.hpp"

namespace yanchu::flows {

EngineFacts gather_facts(App& app, std::int64_t tenant_id, const std::string& lang,
                         const std::string& text, const FlowGraph& graph) {
    EngineFacts facts;
    facts.fallback = read_chat_settings(app.db, tenant_id, lang).fallback;
    if (graph.has_type("intent")) facts.intent = recognize_intent(app.db, tenant_id, text).label;
    if (graph.has_type("knowledge") || graph.has_type("llm")) {
        KnowledgeScope scope;
        scope.tenant_id = tenant_id;
        scope.any_owner = true;
        auto hits = search_knowledge(app.db, scope, text, 1);
        if (!hits.empty()) facts.knowledge = hits.front().answer;
    }
    return facts;
}

EngineCalls service_thread_calls() {
    EngineCalls calls;
    calls.may_call_out = false;
    calls.model_configured = language_model_available();
    return calls;
}

EngineCalls outside_calls() {
    EngineCalls calls;
    calls.may_call_out = true;
    calls.http = send_outbound;
    calls.model_configured = language_model_available();
    calls.model = [](const std::vector<ChatTurn>& turns) { return ask_language_model(turns); };
    return calls;
}

void continue_run(std::shared_ptr<const FlowGraph> graph, std::shared_ptr<RunState> run,
                  std::shared_ptr<const EngineFacts> facts, std::function<void()> done) {
    advance(*graph, *run, *facts, service_thread_calls());
    if (run->finished()) return done();
    run_off_thread([graph, run, facts] { advance(*graph, *run, *facts, outside_calls()); },
                   std::move(done));
}

Response respond_after_run(std::shared_ptr<const FlowGraph> graph, std::shared_ptr<RunState> run,
                           std::shared_ptr<const EngineFacts> facts,
                           std::function<Response()> then) {
    advance(*graph, *run, *facts, service_thread_calls());
    if (run->finished()) return then();
    return Response::after([graph, run, facts] { advance(*graph, *run, *facts, outside_calls()); },
                           std::move(then));
}

void deliver_to_conversation(App& app, const RunRecord& record, RunState& run) {
    if (run.debug || record.session_id.empty()) return;
    auto c = find_conversation(app.db, record.session_id, record.tenant_id);
    if (!c || c->status == "closed") {
        run.delivered = run.replies.size();
        return;
    }
    for (; run.delivered < run.replies.size(); ++run.delivered)
        send_bot_message(app, *c, run.replies[run.delivered]);
    if (run.status == "transferred") hand_to_human(app, *c, "flow", "流程转人工");
}

void save_run(App& app, std::int64_t run_id, const RunState& run) {
    update_run(app.db, run_id, run.to_json(), run.status, reply_text(run), run.error);
}

} // namespace yanchu::flows
