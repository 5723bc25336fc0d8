/*
 * Runs a flow graph for one customer message, walking nodes from RunState::at and recording steps,
 * node outputs and replies in the RunState. Runner::go stops at a node that calls out: an api
 * node, or an llm node when a model is configured. continue_flow then makes that call
 * asynchronously and runs a fresh Runner with the answer, which only that one node consumes. An
 * approval node leaves the run pending_approval at its node; decide then picks the approve or
 * reject edge and sets the run running again. RunState round-trips through JSON between these
 * calls.
 */
#include "flows/engine.hpp"

#include "core/outside_input.hpp"
#include "core/text.hpp"
#include "flows/condition.hpp"
#include "flows/placeholders.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace yanchu::flows {

namespace {

// Longest interface answer kept as a node's output and sent as a reply.
constexpr std::size_t kMaxOutputBytes = 4000;
constexpr const char* kDefaultApprovalText = "您的申请已提交人工审批，请稍候。";
constexpr const char* kDefaultModelPrompt =
    "你是企业的智能客服，请用简洁、礼貌的中文回答客户的问题。";

// A number setting typed into the editor: a number, or digits as text; anything else (also the
// empty text of a cleared field) takes the default.
int number_setting(const FlowNode& node, const char* field, int fallback, int low, int high) {
    auto it = node.config.find(field);
    if (it == node.config.end()) return fallback;
    double v = 0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // Only digit text of at most six characters is read. "30" gives 30, while "3.5", "-1" or "
        // 30" take the fallback.
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6)
            return fallback;
        v = std::stod(s);
    } else {
        return fallback;
    }
    if (!std::isfinite(v)) return fallback;
    // The cast truncates and the clamp bounds the result: retries 2.9 becomes 2, and timeout 90
    // becomes 60.
    return std::clamp(static_cast<int>(v), low, high);
}

// What came back from the outside for the node a run stands at.
struct OutsideAnswer {
    OutboundResponse http;
    // How many requests call_api made, counting retries; 0 for model answers.
    int attempts = 0;
    ModelAnswer model;
};

struct ApiCall {
    OutboundRequest request;
    int retries = 0;
};

// What the node a run stands at asks of the outside: an api node's call or an llm node's turns.
struct OutsideCall {
    std::optional<ApiCall> api;
    std::vector<ChatTurn> turns;
};

// A step's JSON starts with the node's id, type and name. The run then adds hit, label, note,
// action or error, and record moves it into run_.steps.
struct Step {
    nlohmann::json j;
    Step(const FlowNode& node) : j{{"node", node.id}, {"type", node.type}, {"name", node.name}} {}
};

// Lives for one pass over the run and holds references to the caller's graph, run, facts and
// calls. answer_ is the single outside answer available in this pass.
class Runner {
  public:
    Runner(const FlowGraph& graph, RunState& run, const EngineFacts& facts,
           const EngineCalls& calls, const OutsideAnswer* answer = nullptr)
        : g_(graph), run_(run), facts_(facts), calls_(calls), answer_(answer) {}

    // The step limit is checked before the call check, so a loop through calling nodes still
    // stops. The call check comes before the counter, so a waiting node is counted once, when it
    // later runs with its answer.
    void go() {
        while (run_.status == "running") {
            // An empty `at` means the last node had no way on; end() chooses completed or skipped.
            if (run_.at.empty()) return end();
            const FlowNode* node = g_.find(run_.at);
            if (!node) return fail("连线指向不存在的节点「" + run_.at + "」");
            if (run_.step_count >= kMaxSteps) {
                // Trims undelivered replies first, so the fallback that fail() adds is the only
                // new reply.
                drop_unsent();
                return fail("超过 " + std::to_string(kMaxSteps) + " 步仍未结束，流程可能有环");
            }
            if (!answer_ && waiting_call(*node)) return; // run_flow() makes the call
            ++run_.step_count;
            run(*node);
        }
    }

    // The call the run's current node waits for, if it calls out.
    std::optional<OutsideCall> waiting_call() const {
        const FlowNode* node = g_.find(run_.at);
        return node ? waiting_call(*node) : std::nullopt;
    }

  private:
    PlaceholderValues values() const { return {run_.customer, run_.outputs}; }

    std::optional<OutsideCall> waiting_call(const FlowNode& node) const {
        if (node.type == "api") {
            auto call = api_call(node);
            if (auto* api = std::get_if<ApiCall>(&call)) return OutsideCall{*api, {}};
        } else if (node.type == "llm" && calls_.model_configured) {
            return OutsideCall{std::nullopt, model_turns(node)};
        }
        return std::nullopt;
    }

    // The answer run_flow() brought for the current node; a later node calls out afresh.
    OutsideAnswer take_answer() {
        // answer_ is cleared after the copy. If go reaches a second calling node in the same pass,
        // its waiting_call check now stops the pass so that node gets its own call.
        OutsideAnswer a = answer_ ? *answer_ : OutsideAnswer{};
        answer_ = nullptr;
        return a;
    }

    void set_output(const FlowNode& node, const std::string& output,
                    const nlohmann::json* json = nullptr) {
        nlohmann::json r{{"output", output}};
        if (json) r["json"] = *json;
        run_.outputs[node.id] = std::move(r);
    }

    void say(const std::string& text, std::optional<std::int64_t> knowledge_id = std::nullopt) {
        // Empty text adds neither a reply nor a knowledge entry.
        if (text.empty()) return;
        // Keys the knowledge id by the index the reply is about to take, so the first reply maps
        // to 0.
        if (knowledge_id) run_.reply_knowledge[run_.replies.size()] = *knowledge_id;
        run_.replies.push_back(text);
    }

    // Follows the first hit that labels an edge, else the default edge. Answers false when the
    // node has no way on.
    bool follow(const FlowNode& node, Step& step, const std::vector<std::string>& hits = {}) {
        // Hits are tried in order, each against every edge, so the first hit that has an edge wins
        // even when another hit's edge comes first. Hits [退款, 发票] with edges labelled 发票 then 退款
        // follow 退款.
        auto out = g_.edges_from(node.id);
        for (const auto& hit : hits) {
            for (const FlowEdge* e : out) {
                if (e->label == hit) {
                    step.j["label"] = e->label;
                    run_.at = e->target;
                    return true;
                }
            }
        }
        for (const FlowEdge* e : out) {
            if (e->label.empty()) {
                run_.at = e->target;
                return true;
            }
        }
        // A cleared `at` makes go's next loop call end() unless the status already changed.
        run_.at.clear();
        return false;
    }

    void record(Step& step) { run_.steps.push_back(std::move(step.j)); }

    void run(const FlowNode& node) {
        Step step(node);
        const std::string& t = node.type;
        if (t == "start") {
            // A draft may label the start's edges; any edge leads on.
            auto out = g_.edges_from(node.id);
            // follow only takes unlabelled edges without hits. When all of start's edges are
            // labelled, it fails and clears `at`, and the first edge is taken instead.
            if (!follow(node, step) && !out.empty()) run_.at = out.front()->target;
        } else if (t == "message") {
            // `acted` records that the flow did something for the customer; route and end use it
            // to tell skipped from completed.
            run_.acted = true;
            std::string text = resolve_text(node.text("text"), values());
            set_output(node, text);
            say(text);
            follow(node, step);
        } else if (t == "intent") {
            set_output(node, facts_.intent);
            if (!facts_.intent.empty())
                step.j["hit"] = facts_.intent;
            else
                step.j["note"] = "未识别出意图";
            // The recognised intent is the only hit, so the edge labelled with exactly that intent
            // is followed, else the default edge.
            route(node, step,
                  facts_.intent.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{facts_.intent});
            // route records the step itself, hence the early return past the record at the end.
            return;
        } else if (t == "condition") {
            auto hits = condition_hits(node, run_.customer);
            // The first hit becomes the node's output, or "" when nothing hit.
            set_output(node, hits.empty() ? "" : hits.front());
            if (!hits.empty())
                step.j["hit"] = hits.front();
            else
                step.j["note"] = "关键词与规则均未命中";
            route(node, step, hits);
            return;
        } else if (t == "knowledge") {
            run_.acted = true;
            if (facts_.knowledge) {
                step.j["hit"] = "知识库";
                set_output(node, *facts_.knowledge);
                say(*facts_.knowledge, facts_.knowledge_id);
            } else {
                step.j["note"] = "知识库未命中";
                set_output(node, "");
            }
            follow(node, step);
        } else if (t == "llm") {
            run_.acted = true;
            run_llm(node, step);
            follow(node, step);
        } else if (t == "api") {
            run_.acted = true;
            run_api(node, step);
            follow(node, step);
        } else if (t == "approval") {
            run_.acted = true;
            std::string text = resolve_text(node.text("text"), values());
            say(text.empty() ? kDefaultApprovalText : text);
            step.j["action"] = "pending";
            if (run_.debug) step.j["note"] = "调试运行不等待审批，到此为止";
            // The new status ends go's loop. Debug runs stop here the same way.
            run_.status = "pending_approval";
            record(step);
            return; // `at` stays on this node until the decision
        } else if (t == "transfer") {
            run_.acted = true;
            say(resolve_text(node.text("text"), values()));
            step.j["action"] = "transfer";
            if (run_.debug) step.j["note"] = "调试运行不转人工";
            run_.status = "transferred";
            // Transfer clears `at` as well, so unlike approval there is nothing to resume.
            run_.at.clear();
            record(step);
            return;
        } else {
            // The step is recorded before fail() adds its failed entry, so the unknown node shows
            // in the trail.
            record(step);
            return fail("未知的节点类型「" + t + "」");
        }
        record(step);
    }

    // Intent and condition nodes: with no way on, the flow did not apply unless it already acted.
    void route(const FlowNode& node, Step& step, const std::vector<std::string>& hits) {
        bool on = follow(node, step, hits);
        record(step);
        // Stopping here without having acted marks the whole run skipped. After an earlier action,
        // `at` is empty and go's next loop calls end(), which gives completed.
        if (!on && !run_.acted) run_.status = "skipped";
    }

    std::vector<ChatTurn> model_turns(const FlowNode& node) const {
        std::string prompt = resolve_text(node.text("prompt"), values());
        std::string system = prompt.empty() ? kDefaultModelPrompt : prompt;
        // The knowledge answer goes into the system turn for the model to draw on.
        if (facts_.knowledge) system += "\n可参考的知识库答案：" + *facts_.knowledge;
        return {{"system", system}, {"user", run_.customer}};
    }

    void run_llm(const FlowNode& node, Step& step) {
        // Without a model, waiting_call asked for nothing and there is no answer to take. With
        // one, an error or an empty text is recorded and the local method below still answers.
        if (calls_.model_configured) {
            ModelAnswer answer = take_answer().model;
            if (answer.error.empty() && !answer.text.empty()) {
                step.j["note"] = "大模型生成";
                set_output(node, answer.text);
                say(answer.text);
                return;
            }
            step.j["error"] = answer.error.empty() ? "大模型没有给出回答" : answer.error;
        }
        // The honest local method: the knowledge answer, else the fallback, and the step says so.
        step.j["note"] = facts_.knowledge ? "未使用大模型：按知识库检索作答（本地方法）"
                                          : "未使用大模型：知识库未命中，使用兜底回复";
        if (facts_.knowledge) {
            set_output(node, *facts_.knowledge);
            say(*facts_.knowledge, facts_.knowledge_id);
        } else {
            set_output(node, facts_.fallback);
            say(facts_.fallback);
        }
    }

    // The api node's request, or why it cannot be sent.
    std::variant<std::string, ApiCall> api_call(const FlowNode& node) const {
        ApiCall call;
        OutboundRequest& req = call.request;
        req.url = resolve_url(node.text("url"), values());
        std::string method = node.text("method");
        auto body = resolve_json(node.text("body"), values());
        auto headers = resolve_json(node.text("headers"), values());
        // Without a set method, a body that resolves to non-empty JSON text makes it POST,
        // otherwise GET.
        req.method = method.empty() ? (body && !body->empty() ? "POST" : "GET") : method;
        // Timeout in seconds, clamped to 1..60 and then turned into milliseconds; retries are
        // clamped to 0..3.
        req.timeout_ms = number_setting(node, "timeout", kDefaultApiTimeoutSeconds, 1, 60) * 1000;
        call.retries = number_setting(node, "retries", 0, 0, 3);
        // rfind with position 0 is a prefix test.
        if (req.url.rfind("http://", 0) != 0 && req.url.rfind("https://", 0) != 0)
            return "接口地址须以 http:// 或 https:// 开头";
        if (!body) return "请求体不是合法 JSON";
        if (!headers) return "请求头不是合法 JSON";
        // GET and DELETE send no body even when a body template is set, and then no Content-Type
        // is added.
        if (req.method != "GET" && req.method != "DELETE") req.body = *body;
        bool has_type = false;
        if (!headers->empty()) {
            // Non-string header values are sent as their JSON text: 5 becomes "5" and true becomes
            // "true".
            auto h = nlohmann::json::parse(*headers);
            if (!h.is_object()) return "请求头须为 JSON 对象";
            for (auto& [name, value] : h.items()) {
                std::string v = value.is_string() ? value.get<std::string>() : value.dump();
                // A line break in a header value would start another header.
                std::erase_if(v, [](char c) { return c == '\r' || c == '\n'; });
                // Empty names and names with CR, LF or a colon are dropped silently.
                if (name.find_first_of("\r\n:") != std::string::npos || name.empty()) continue;
                std::string lower = name;
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                // The check ignores case, so a user's "content-type" header stops the default from
                // being added.
                if (lower == "content-type") has_type = true;
                req.headers.emplace_back(name, v);
            }
        }
        if (!req.body.empty() && !has_type)
            req.headers.emplace_back("Content-Type", "application/json");
        req.max_response_bytes = 1 << 20;
        return call;
    }

    void run_api(const FlowNode& node, Step& step) {
        // On failure the step keeps the error, the output is emptied, and the customer hears the
        // node's fallback text or else the flow's fallback.
        auto failed = [&](const std::string& error) {
            step.j["error"] = error;
            std::string fallback = resolve_text(node.text("fallback"), values());
            std::string text = fallback.empty() ? facts_.fallback : fallback;
            set_output(node, "");
            say(text);
        };
        step.j["status"] = 0;
        auto call = api_call(node);
        // A request that cannot be sent fails before any answer is taken. waiting_call made no
        // call for it, so there is none.
        if (auto* why = std::get_if<std::string>(&call)) return failed(*why);
        const std::string& method = std::get<ApiCall>(call).request.method;
        OutsideAnswer answer = take_answer();
        const OutboundResponse& res = answer.http;
        step.j["status"] = res.status;
        step.j["attempts"] = answer.attempts;
        step.j["note"] =
            "已实际调用外部接口（" + method + "，共 " + std::to_string(answer.attempts) + " 次）";
        // A transport error is preferred to the status code; a 500 with no error text reads "接口返回
        // HTTP 500".
        if (!res.ok()) {
            return failed(!res.error.empty() ? res.error
                                             : "接口返回 HTTP " + std::to_string(res.status));
        }
        // The stored text is capped at kMaxOutputBytes, but the JSON is parsed from the full body,
        // so the kept json can hold fields beyond the cut text.
        std::string output = cut_utf8(res.body, kMaxOutputBytes);
        // An answer nested deeper than the limit is kept as text only.
        auto parsed = parse_outside_json(res.body);
        set_output(node, output, parsed.is_discarded() ? nullptr : &parsed);
        std::string success = resolve_text(node.text("success_text"), values());
        // The success text when one is set, else the capped body itself.
        say(success.empty() ? output : success);
    }

    void end() {
        // A run that acted but produced no reply still answers with the fallback.
        run_.status = run_.acted ? "completed" : "skipped";
        if (run_.acted && run_.replies.empty()) say(facts_.fallback);
    }

    // What a runaway run said is noise; only what already reached the customer stays.
    void drop_unsent() {
        // `delivered` counts replies already sent. min guards against it exceeding the list.
        run_.replies.resize(std::min(run_.delivered, run_.replies.size()));
        // Knowledge ids of dropped replies are removed with them.
        std::erase_if(run_.reply_knowledge,
                      [&](const auto& entry) { return entry.first >= run_.replies.size(); });
    }

    void fail(const std::string& error) {
        run_.status = "failed";
        run_.error = error;
        run_.at.clear();
        nlohmann::json step{{"type", "failed"}, {"error", error}};
        run_.steps.push_back(step);
        // A failed run always ends with the fallback reply.
        say(facts_.fallback);
    }

    const FlowGraph& g_;
    RunState& run_;
    const EngineFacts& facts_;
    const EngineCalls& calls_;
    const OutsideAnswer* answer_;
};

// Tries an api node's request up to 1 + retries times, until it succeeds.
void call_api(const EngineCalls& calls, const ApiCall& call, int attempt,
              std::function<void(OutsideAnswer)> reply) {
    // Without an http function, the answer is status 0 with an error text, and `attempt` stays as
    // passed.
    if (!calls.http) return reply({{0, "", "外部调用不可用"}, attempt, {}});
    calls.http(call.request, [calls, call, attempt, reply](OutboundResponse r) {
        // Retries while attempt ≤ retries. With retries 2, failures at attempts 1 and 2 go again,
        // and a failure at attempt 3 is returned with attempts 3.
        if (!r.ok() && attempt <= call.retries) return call_api(calls, call, attempt + 1, reply);
        reply({std::move(r), attempt, {}});
    });
}

// Runs one pass, and if the run stopped at a calling node, makes that call and repeats with the
// answer; `done` runs once nothing more waits.
void continue_flow(const FlowGraph& graph, RunState& run, const EngineFacts& facts,
                   const EngineCalls& calls, const std::function<void()>& done,
                   const OutsideAnswer* answer) {
    Runner(graph, run, facts, calls, answer).go();
    std::optional<OutsideCall> call;
    // A fresh Runner without an answer, because the first pass consumed its answer on the node
    // that used it.
    if (!run.finished()) call = Runner(graph, run, facts, calls).waiting_call();
    if (!call) return done();
    // graph, run and facts are captured by reference, so they must outlive every pending call
    // until `done` runs. &a points at the lambda's own parameter and is only used during the
    // nested call.
    auto next = [&graph, &run, &facts, calls, done](OutsideAnswer a) {
        continue_flow(graph, run, facts, calls, done, &a);
    };
    if (call->api) return call_api(calls, *call->api, 1, next);
    // A missing model function becomes a model error, so run_llm falls back to the local method.
    if (!calls.model) return next({{}, 0, {"", "外部调用不可用"}});
    calls.model(call->turns, [next](ModelAnswer m) { next({{}, 0, std::move(m)}); });
}

} // namespace

nlohmann::json RunState::to_json() const {
    return {{"customer", customer}, {"debug", debug},         {"at", at},
            {"status", status},     {"error", error},         {"step_count", step_count},
            {"acted", acted},       {"delivered", delivered}, {"outputs", outputs},
            {"steps", steps},       {"replies", replies},     {"reply_knowledge", reply_knowledge}};
}

// Missing fields take defaults. status defaults to "failed", so a record without one is not
// resumed as running.
RunState RunState::from_json(const nlohmann::json& j) {
    RunState r;
    r.customer = j.value("customer", "");
    r.debug = j.value("debug", false);
    r.at = j.value("at", "");
    r.status = j.value("status", "failed");
    r.error = j.value("error", "");
    r.step_count = j.value("step_count", 0);
    r.acted = j.value("acted", false);
    r.delivered = j.value("delivered", std::size_t{0});
    if (auto it = j.find("outputs"); it != j.end() && it->is_object()) r.outputs = *it;
    if (auto it = j.find("steps"); it != j.end() && it->is_array()) r.steps = *it;
    if (auto it = j.find("replies"); it != j.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) r.replies.push_back(t.get<std::string>());
    // The map was written as [index, id] pairs; any pair of another shape is skipped.
    if (auto it = j.find("reply_knowledge"); it != j.end() && it->is_array())
        for (const auto& pair : *it)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_number_unsigned() &&
                pair[1].is_number_integer())
                r.reply_knowledge[pair[0].get<std::size_t>()] = pair[1].get<std::int64_t>();
    return r;
}

RunState begin_run(const FlowGraph& graph, const std::string& customer, bool debug) {
    RunState run;
    run.customer = customer;
    run.debug = debug;
    // Without a start node the run is failed at once and has no replies.
    if (const FlowNode* start = graph.start())
        run.at = start->id;
    else {
        run.status = "failed";
        run.error = "流程缺少「开始」节点";
    }
    return run;
}

void advance(const FlowGraph& graph, RunState& run, const EngineFacts& facts,
             const EngineCalls& calls) {
    // Runs without an answer, so it stops at the first node that would call out.
    Runner(graph, run, facts, calls).go();
}

void run_flow(const FlowGraph& graph, RunState& run, const EngineFacts& facts, EngineCalls calls,
              std::function<void()> done) {
    continue_flow(graph, run, facts, calls, done, nullptr);
}

// Resolves a paused approval node: it sets the node's output to the approve or reject label and
// moves `at` along the matching edge, or else the default edge.
void decide(const FlowGraph& graph, RunState& run, bool approved, const std::string& note) {
    const FlowNode* node = graph.find(run.at);
    nlohmann::json step{{"type", "approval"}, {"action", approved ? "approved" : "rejected"}};
    if (!note.empty()) step["note"] = note;
    run.status = "running";
    // A person acted: the guard against endless loops counts afresh.
    run.step_count = 0;
    // If the node is gone, the cleared `at` makes the next pass end the run.
    if (!node) {
        run.at.clear();
        run.steps.push_back(step);
        return;
    }
    step["node"] = node->id;
    step["name"] = node->name;
    const std::string wanted = approved ? kApproveLabel : kRejectLabel;
    if (!approved) {
        // The reject text is added directly to the replies, and nothing is added when it resolves
        // to empty.
        std::string text = resolve_text(node->text("reject_text"), {run.customer, run.outputs});
        if (!text.empty()) run.replies.push_back(text);
    }
    run.outputs[node->id] = {{"output", wanted}};
    std::string next;
    for (const FlowEdge* e : graph.edges_from(node->id))
        if (e->label == wanted) {
            next = e->target;
            step["label"] = wanted;
            break;
        }
    if (next.empty())
        for (const FlowEdge* e : graph.edges_from(node->id))
            if (e->label.empty()) {
                next = e->target;
                break;
            }
    // Without a way on, the customer still learns the outcome.
    if (next.empty() && (approved || run.replies.size() == run.delivered))
        run.replies.push_back(approved ? "您的申请已通过审批。" : "您的申请未通过审批。");
    run.at = next;
    run.steps.push_back(step);
}

// Joins the replies with newlines and puts none before the first.
std::string reply_text(const RunState& run) {
    std::string out;
    for (const auto& r : run.replies) {
        if (!out.empty()) out += "\n";
        out += r;
    }
    return out;
}

// llm nodes count only when a model is configured, matching what waiting_call would ask for.
bool graph_calls_out(const FlowGraph& graph, bool model_configured) {
    return graph.has_type("api") || (model_configured && graph.has_type("llm"));
}

} // namespace yanchu::flows
