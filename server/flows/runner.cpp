/*
 * Connects the flow engine to the service. gather_facts reads from the database what the graph's
 * nodes will need, a first advance pass runs on the service thread with no outside calls, and
 * continue_run completes the run through the outbound client and the language model.
 * respond_after_run chains these for a request handler. deliver_to_conversation and save_run then
 * write a stopped run's replies and state back.
 */
#include "flows/runner.hpp"

#include "bots/routing.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/response.hpp"
#include "intents/recognize.hpp"
#include "knowledge/answer.hpp"
#include "settings/settings.hpp"

namespace yanchu::flows {

EngineFacts gather_facts(App& app, std::int64_t tenant_id, const std::string& lang,
                         const std::string& text, const FlowGraph& graph,
                         std::string_view channel_type) {
    EngineFacts facts;
    facts.fallback = read_chat_settings(app.db, tenant_id, lang).fallback;
    // Intent recognition and the knowledge search run only when the graph has a node that reads
    // their result.
    if (graph.has_type("intent")) facts.intent = recognize_intent(app.db, tenant_id, text).label;
    if (graph.has_type("knowledge") || graph.has_type("llm")) {
        KnowledgeScope scope = answering_scope(app.db, tenant_id, channel_type, text);
        // With no knowledge hit, facts.knowledge stays empty and knowledge_id unset.
        if (auto hit = best_knowledge_answer(app.db, scope, text)) {
            facts.knowledge = hit->answer;
            facts.knowledge_id = hit->id;
        }
    }
    return facts;
}

EngineCalls service_thread_calls() {
    EngineCalls calls;
    // Only model_configured is set, so the engine knows a model exists but has no function to call
    // during this pass.
    calls.model_configured = language_model_available();
    return calls;
}

namespace {

EngineCalls outside_calls(std::int64_t tenant_id) {
    EngineCalls calls = service_thread_calls();
    calls.http = [tenant_id](const OutboundRequest& request,
                             std::function<void(OutboundResponse)> reply) {
        // The request is copied so the tenant id can be set before the outbound client sends it.
        OutboundRequest r = request;
        r.tenant_id = tenant_id;
        send_outbound(std::move(r), std::move(reply));
    };
    calls.model = [tenant_id](const std::vector<ChatTurn>& turns,
                              std::function<void(ModelAnswer)> reply) {
        ask_language_model(tenant_id, turns, std::move(reply));
    };
    return calls;
}

} // namespace

void continue_run(std::int64_t tenant_id, std::shared_ptr<const FlowGraph> graph,
                  std::shared_ptr<RunState> run, std::shared_ptr<const EngineFacts> facts,
                  std::function<void()> done) {
    // The closure keeps graph, run and facts alive until the run stops.
    run_flow(*graph, *run, *facts, outside_calls(tenant_id),
             [graph, run, facts, done = std::move(done)] { done(); });
}

Response respond_after_run(std::int64_t tenant_id, std::shared_ptr<const FlowGraph> graph,
                           std::shared_ptr<RunState> run, std::shared_ptr<const EngineFacts> facts,
                           std::function<Response()> then) {
    advance(*graph, *run, *facts, service_thread_calls());
    // A run that finished in the first pass answers at once, with no deferred response.
    if (run->finished()) return then();
    return Response::waiting([tenant_id, graph, run, facts, then](Response::Reply reply) {
        // The handler's answer is built by then only after continue_run reports the stop.
        continue_run(tenant_id, graph, run, facts, [reply, then] { reply(then); });
    });
}

void deliver_to_conversation(App& app, const RunRecord& record, RunState& run) {
    // Debug runs and runs without a session leave delivered as it is.
    if (run.debug || record.session_id.empty()) return;
    auto c = find_conversation(app.db, record.session_id, record.tenant_id);
    if (!c || c->status == "closed") {
        // Marking every reply delivered means a later call sends nothing for a closed or missing
        // conversation.
        run.delivered = run.replies.size();
        return;
    }
    // delivered is the resume point, so a call after an approval adds only the new replies, and
    // each reply from a knowledge entry counts one hit for that entry.
    for (; run.delivered < run.replies.size(); ++run.delivered) {
        std::optional<std::int64_t> knowledge_id;
        if (auto it = run.reply_knowledge.find(run.delivered); it != run.reply_knowledge.end()) {
            knowledge_id = it->second;
            count_knowledge_hit(app.db, it->second);
        }
        send_bot_message(app, *c, run.replies[run.delivered], knowledge_id);
    }
    // The hand-over comes after the replies, so the customer sees them before a human takes over.
    if (run.status == "transferred") hand_to_human(app, *c, "flow", "流程转人工");
}

void save_run(App& app, std::int64_t run_id, const RunState& run) {
    // reply_text gives the stored reply column alongside the full state JSON.
    update_run(app.db, run_id, run.to_json(), run.status, reply_text(run), run.error);
}

} // namespace yanchu::flows
