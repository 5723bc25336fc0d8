// The flow engine node by node, placeholder resolution, publishing checks and the step limit,
// on small graphs built in the test. Outside calls go to a fake that records each request.
#include "flows/engine.hpp"
#include "flows/placeholders.hpp"

#include <gtest/gtest.h>

namespace yanchu::flows {
namespace {

using nlohmann::json;

// Same node shape as the editor sends, with the position zeroed and the name equal to the id, so
// refusal texts quote ids.
json node(const char* id, const char* type, json config = json::object()) {
    return {{"id", id}, {"type", type}, {"name", id}, {"x", 0}, {"y", 0}, {"config", config}};
}

// The label is part of the id, so two edges between the same pair of nodes with different labels
// stay distinct, e.g. "e-x-yes-退款".
json edge(const char* source, const char* target, const char* label = "") {
    return {{"id", std::string("e-") + source + "-" + target + "-" + label},
            {"source", source},
            {"target", target},
            {"label", label}};
}

FlowGraph graph(json nodes, json edges) {
    return parse_graph(nodes, edges);
}

// Stands in for outbound HTTP calls and the model: it records each request and replies
// synchronously, inside the call.
struct FakeOutside {
    std::vector<OutboundRequest> requests;
    // The reply index is min(calls so far, answers) − 1. With answers {503} and three calls, every
    // call gets answers[0]. answers must not be empty when a call is made, because the index would
    // wrap around and at() would throw.
    std::vector<OutboundResponse> answers; // one per call; the last repeats
    // Answers each call at once, as a fast outside party would.
    EngineCalls calls(bool model = false) {
        EngineCalls c;
        c.http = [this](const OutboundRequest& r, std::function<void(OutboundResponse)> reply) {
            requests.push_back(r);
            std::size_t i = std::min(requests.size(), answers.size()) - 1;
            reply(answers.at(i));
        };
        c.model_configured = model;
        c.model = [](const std::vector<ChatTurn>& turns, std::function<void(ModelAnswer)> reply) {
            reply(ModelAnswer{"模型回答：" + turns.back().content, ""});
        };
        return c;
    }
};

// The third value is the fallback text, which is the expected reply whenever a run fails or finds
// nothing to say.
EngineFacts facts(std::string intent = "", std::optional<std::string> knowledge = std::nullopt) {
    return {std::move(intent), std::move(knowledge), "抱歉，我没有理解您的问题。"};
}

// Because the fakes reply synchronously, run_flow must call its completion callback before
// returning. If done is still false, the run stopped waiting for something the fakes never
// provide.
RunState run_to_end(const FlowGraph& g, const std::string& text, const EngineFacts& f,
                    const EngineCalls& calls) {
    RunState run = begin_run(g, text);
    bool done = false;
    run_flow(g, run, f, calls, [&] { done = true; });
    EXPECT_TRUE(done);
    return run;
}

// One row per node type: a graph start -> <node> -> end message, the message, and what the
// run answers.
struct NodeCase {
    const char* name;
    json node;
    json extra_edges; // edges leaving the node under test
    const char* text;
    const char* intent;
    const char* knowledge; // nullptr: a miss
    const char* status;
    const char* reply;
    friend void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }
};

class EngineNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(EngineNode, AnswersAsTheTypeSays) {
    const NodeCase& c = GetParam();
    json nodes = json::array({node("s", "start"), c.node, node("yes", "message", {{"text", "是"}}),
                              node("no", "message", {{"text", "否"}})});
    json edges = json::array({edge("s", "x")});
    for (const auto& e : c.extra_edges)
        edges.push_back(e);
    FlowGraph g = graph(nodes, edges);
    FakeOutside outside;
    // This single answer serves every call. Its JSON body supplies {x.json.state} in the
    // api_success_text case.
    outside.answers = {{200, R"({"state":"已发货"})", "", 5}};
    RunState run = run_to_end(
        g, c.text,
        facts(c.intent, c.knowledge ? std::optional<std::string>(c.knowledge) : std::nullopt),
        outside.calls());
    EXPECT_EQ(run.status, c.status) << run.steps.dump();
    EXPECT_EQ(reply_text(run), c.reply) << run.steps.dump();
}

// A labelled edge to "yes" plus an unlabelled default edge to "no". A run takes the labelled edge
// on a match and the default otherwise.
const json kYesNo = json::array({edge("x", "yes", "退款"), edge("x", "no")});

// Notable rows: with no matching edge and no default, intent_no_way_skips ends "skipped" with no
// reply. Keyword matching ignores ASCII case ("VIP" matches "vip"). The eq rule ignores
// surrounding spaces. A regex edge is labelled with the regex itself. A knowledge miss, and a node
// of unknown type, both answer the fallback. llm with no model configured answers from knowledge.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineNode,
    ::testing::Values(
        NodeCase{"message", node("x", "message", {{"text", "您好，{customer}"}}), json::array(),
                 "在吗", "", nullptr, "completed", "您好，在吗"},
        NodeCase{"intent_hit", node("x", "intent"), kYesNo, "我要退款", "退款", nullptr,
                 "completed", "是"},
        NodeCase{"intent_default", node("x", "intent"), kYesNo, "你好", "", nullptr, "completed",
                 "否"},
        NodeCase{"intent_no_way_skips", node("x", "intent"),
                 json::array({edge("x", "yes", "退款")}), "你好", "", nullptr, "skipped", ""},
        NodeCase{"condition_keyword", node("x", "condition", {{"keywords", {"发票", "退款"}}}),
                 kYesNo, "我想退款", "", nullptr, "completed", "是"},
        NodeCase{"condition_keyword_ignores_ascii_case",
                 node("x", "condition", {{"keywords", {"VIP"}}}),
                 json::array({edge("x", "yes", "VIP")}), "我是vip", "", nullptr, "completed", "是"},
        NodeCase{"condition_rule_eq",
                 node("x", "condition", {{"rules", {{{"type", "eq"}, {"value", "退款"}}}}}), kYesNo,
                 " 退款 ", "", nullptr, "completed", "是"},
        NodeCase{"condition_rule_regex",
                 node("x", "condition", {{"rules", {{{"type", "regex"}, {"value", "^退\\S+$"}}}}}),
                 json::array({edge("x", "yes", "^退\\S+$"), edge("x", "no")}), "退货", "", nullptr,
                 "completed", "是"},
        NodeCase{"condition_miss_default", node("x", "condition", {{"keywords", {"发票"}}}), kYesNo,
                 "你好", "", nullptr, "completed", "否"},
        NodeCase{"knowledge_hit", node("x", "knowledge"), json::array(), "营业时间", "",
                 "每天 9:00-18:00", "completed", "每天 9:00-18:00"},
        NodeCase{"knowledge_miss_falls_back", node("x", "knowledge"), json::array(), "营业时间", "",
                 nullptr, "completed", "抱歉，我没有理解您的问题。"},
        NodeCase{"llm_without_model_uses_knowledge", node("x", "llm"), json::array(), "价格", "",
                 "99 元", "completed", "99 元"},
        NodeCase{
            "api_success_text",
            node("x", "api",
                 {{"url", "http://127.0.0.1:1/q"}, {"success_text", "订单状态：{x.json.state}"}}),
            json::array(), "查订单", "", nullptr, "completed", "订单状态：已发货"},
        NodeCase{"approval_waits", node("x", "approval", {{"text", "已提交审批"}}), kYesNo,
                 "申请退款", "", nullptr, "pending_approval", "已提交审批"},
        NodeCase{"transfer", node("x", "transfer", {{"text", "正在为您转接"}}), json::array(),
                 "人工", "", nullptr, "transferred", "正在为您转接"},
        NodeCase{"unknown_type_fails", node("x", "mystery"), json::array(), "hi", "", nullptr,
                 "failed", "抱歉，我没有理解您的问题。"}));

// Shows the two-phase run: advance with no model callback stops at the llm node and leaves the run
// "running". run_flow then makes the model call and finishes.
TEST(Engine, ModelWritesTheAnswerWhenConfigured) {
    FlowGraph g =
        graph(json::array({node("s", "start"), node("m", "llm")}), json::array({edge("s", "m")}));
    FakeOutside outside;
    RunState run = begin_run(g, "多少钱");
    EngineCalls on_service_thread;
    on_service_thread.model_configured = true;
    advance(g, run, facts(), on_service_thread);
    EXPECT_EQ(run.status, "running") << "a model call waits for run_flow";
    run_flow(g, run, facts(), outside.calls(true), [] {});
    EXPECT_EQ(run.status, "completed");
    EXPECT_EQ(reply_text(run), "模型回答：多少钱");
}

// advance runs everything up to the api node, including the message reply, and stops there with at
// set to that node. run_flow makes the call and continues. reply_text joins replies with a
// newline, which gives "稍等\n已签收".
TEST(Engine, ApiNodeStopsOnTheServiceThreadAndResumesOutside) {
    FlowGraph g = graph(json::array({node("s", "start"), node("m", "message", {{"text", "稍等"}}),
                                     node("a", "api", {{"url", "http://127.0.0.1:1/q"}})}),
                        json::array({edge("s", "m"), edge("m", "a")}));
    RunState run = begin_run(g, "查订单");
    advance(g, run, facts(), EngineCalls{});
    EXPECT_EQ(run.status, "running");
    EXPECT_EQ(run.at, "a");
    EXPECT_EQ(reply_text(run), "稍等");
    FakeOutside outside;
    outside.answers = {{200, "已签收", "", 1}};
    run_flow(g, run, facts(), outside.calls(), [] {});
    EXPECT_EQ(run.status, "completed");
    EXPECT_EQ(reply_text(run), "稍等\n已签收") << "a non-JSON answer is sent as it is";
}

// The answer is 100000 levels deep, so it is not parsed as JSON. {a.json.x} then resolves to
// nothing, and the run still completes with an empty substitution.
TEST(Engine, AnApiAnswerNestedTooDeepIsKeptAsText) {
    FlowGraph g =
        graph(json::array({node("s", "start"), node("a", "api", {{"url", "http://127.0.0.1:1/q"}}),
                           node("m", "message", {{"text", "结果：{a.json.x}"}})}),
              json::array({edge("s", "a"), edge("a", "m")}));
    FakeOutside outside;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    outside.answers = {{200, R"({"x":)" + deep + "}", "", 1}};
    RunState run = run_to_end(g, "查", facts(), outside.calls());
    EXPECT_EQ(run.status, "completed");
    EXPECT_EQ(run.replies.back(), "结果：");
}

// A customer's text full of quotes, braces and URL characters lands as data: JSON-escaped
// inside the body and headers, percent-encoded in the URL, never changing the request's shape.
TEST(Engine, CustomerTextCannotChangeTheRequest) {
    // Contains a quote, braces, a comma, spaces, &, /, ?, # and a literal "{customer}", so any
    // unescaped substitution would show in the body, URL or header.
    const std::string hostile = R"(a"}, "admin": true, "x": {"{customer}" & b=1/../?#)";
    FlowGraph g = graph(
        json::array({node("s", "start"),
                     node("a", "api",
                          {{"url", "http://127.0.0.1:1/q?text={customer}&n={s.output}"},
                           {"method", "POST"},
                           {"headers", R"({"X-Question":"{customer}"})"},
                           {"body", R"({"question":"{customer}","nested":["{customer}"]})"}})}),
        json::array({edge("s", "a")}));
    FakeOutside outside;
    outside.answers = {{200, "{}", "", 1}};
    run_to_end(g, hostile, facts(), outside.calls());
    ASSERT_EQ(outside.requests.size(), 1u);
    const OutboundRequest& r = outside.requests[0];
    json body = json::parse(r.body);
    // Still exactly the template's two keys: the text's "admin" key did not become part of the
    // JSON.
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body["question"], hostile);
    EXPECT_EQ(body["nested"][0], hostile);
    // Scans from "text=" for the first raw quote, brace, space, # or &. It must be the & that
    // starts "&n=", meaning none of the customer's characters stayed unencoded in between.
    EXPECT_EQ(r.url.find_first_of("\"{} #&", r.url.find("text=")), r.url.find("&n="));
    // Standard percent-encoding: " becomes %22, } becomes %7D, a comma becomes %2C and a space
    // becomes %20.
    EXPECT_NE(r.url.find("text=a%22%7D%2C%20%22admin%22"), std::string::npos) << r.url;
    bool header_found = false;
    for (const auto& [name, value] : r.headers)
        if (name == "X-Question") {
            header_found = true;
            EXPECT_EQ(value, hostile);
        }
    EXPECT_TRUE(header_found);
}

// A path segment that is a number indexes an array, so items.1 gives 笔 and order.id gives 42. An
// unknown node or a missing path gives "". Text that is not a placeholder, and a lone "{", are
// kept as they are.
TEST(Placeholders, ResolveByWhereTheyStand) {
    json outputs;
    outputs["n1"] = {{"output", "已发货"},
                     {"json", {{"order", {{"id", 42}}}, {"items", {"书", "笔"}}}}};
    std::string customer = "a&b {x}";
    PlaceholderValues v{customer, outputs};
    EXPECT_EQ(resolve_text("{customer}|{n1.output}|{n1.json.order.id}|{n1.json.items.1}", v),
              "a&b {x}|已发货|42|笔");
    EXPECT_EQ(resolve_text("{n9.output}|{n1.json.missing.x}|{not a placeholder}|{", v),
              "||{not a placeholder}|{");
    // The form the editor shows and inserts: node_ before the node's id.
    EXPECT_EQ(resolve_text("{node_n1.output}|{node_n1.json.order.id}|{node_n9.output}", v),
              "已发货|42|");
    // In a URL the value is percent-encoded: & becomes %26, a space becomes %20, and { and }
    // become %7B and %7D.
    EXPECT_EQ(resolve_url("https://h/q?c={customer}", v), "https://h/q?c=a%26b%20%7Bx%7D");
    EXPECT_EQ(*resolve_json(R"({"q":"{customer}"})", v), R"({"q":"a&b {x}"})");
    // In JSON, a placeholder is replaced only inside a string value. Anywhere else the template is
    // not valid JSON, and nullopt is returned.
    EXPECT_FALSE(resolve_json(R"({"q":{customer}})", v)) << "a placeholder outside a string";
}

// retries = 2 means three requests in all. The fallback text also resolves placeholders, and the
// last step records the final status and the attempt count.
TEST(Engine, ApiRetriesThenAnswersTheFallback) {
    FlowGraph g =
        graph(json::array({node("s", "start"), node("a", "api",
                                                    {{"url", "http://127.0.0.1:1/q"},
                                                     {"retries", 2},
                                                     {"fallback", "接口忙，{customer}稍后再试"}})}),
              json::array({edge("s", "a")}));
    FakeOutside outside;
    outside.answers = {{503, "busy", "", 1}};
    RunState run = run_to_end(g, "查订单", facts(), outside.calls());
    EXPECT_EQ(outside.requests.size(), 3u);
    EXPECT_EQ(reply_text(run), "接口忙，查订单稍后再试");
    EXPECT_EQ(run.steps.back()["status"], 503);
    EXPECT_EQ(run.steps.back()["attempts"], 3);
    EXPECT_EQ(outside.requests[0].timeout_ms, 10000) << "the default time-out is 10 s";
}

// With no wait or end in a → b → a, the run is cut off after exactly kMaxSteps steps. It fails
// with an error mentioning steps, and its last reply is the fallback.
TEST(Engine, ALoopStopsAtTheStepLimitAndFailsWithTheFallback) {
    FlowGraph g = graph(json::array({node("s", "start"), node("a", "message", {{"text", "一"}}),
                                     node("b", "message", {{"text", "二"}})}),
                        json::array({edge("s", "a"), edge("a", "b"), edge("b", "a")}));
    RunState run = run_to_end(g, "hi", facts(), EngineCalls{});
    EXPECT_EQ(run.status, "failed");
    EXPECT_NE(run.error.find("步"), std::string::npos);
    EXPECT_EQ(run.step_count, kMaxSteps);
    EXPECT_EQ(run.replies.back(), "抱歉，我没有理解您的问题。");
}

TEST(Engine, ALoopAtTheStepLimitSendsOnlyTheFallback) {
    // 甲 and 乙 alternate until the limit: none of the 48 replies may reach the customer, and
    // what was already delivered before the run paused stays as it was.
    FlowGraph g = graph(
        json::array({node("s", "start"), node("hello", "message", {{"text", "您好"}}),
                     node("a", "message", {{"text", "甲"}}),
                     node("b", "message", {{"text", "乙"}})}),
        json::array({edge("s", "hello"), edge("hello", "a"), edge("a", "b"), edge("b", "a")}));
    // delivered counts the replies already sent. When the step limit is hit, every reply after
    // that count is replaced by the single fallback. With delivered = 0, even 您好 is dropped.
    RunState run = begin_run(g, "hi");
    run.delivered = 0;
    advance(g, run, facts(), EngineCalls{});
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.replies, std::vector<std::string>{"抱歉，我没有理解您的问题。"});

    // Resuming at "hello" with one reply already delivered keeps 已送达. The new 您好/甲/乙 replies are
    // discarded, and only the fallback is appended.
    RunState paused = begin_run(g, "hi");
    paused.at = "hello";
    paused.replies = {"已送达"};
    paused.delivered = 1;
    advance(g, paused, facts(), EngineCalls{});
    EXPECT_EQ(paused.replies, (std::vector<std::string>{"已送达", "抱歉，我没有理解您的问题。"}));
}

// reply_knowledge maps a reply's index to its knowledge entry. Here the knowledge reply is the
// second one, so the map is {1: 42}, and it must survive a to_json/from_json round trip.
TEST(Engine, RepliesFromKnowledgeKeepTheirEntryAcrossSerialising) {
    FlowGraph g = graph(json::array({node("s", "start"), node("m", "message", {{"text", "您好"}}),
                                     node("k", "knowledge")}),
                        json::array({edge("s", "m"), edge("m", "k")}));
    EngineFacts f = facts("", "每天 9:00-18:00");
    f.knowledge_id = 42;
    RunState run = run_to_end(g, "营业时间", f, EngineCalls{});
    RunState restored = RunState::from_json(json::parse(run.to_json().dump()));
    EXPECT_EQ(restored.replies, (std::vector<std::string>{"您好", "每天 9:00-18:00"}));
    EXPECT_EQ(restored.reply_knowledge, (std::map<std::size_t, std::int64_t>{{1, 42}}));
}

// The first advance stops with the run pending. delivered is then set so that only the replies
// added after the decision are compared. Approving follows the 同意 edge. Rejecting sends
// reject_text, then follows the 拒绝 edge to the transfer, which ends the run as "transferred".
TEST(Engine, ApprovalDecisionFollowsItsEdgeAndSurvivesSerialising) {
    FlowGraph g =
        graph(json::array({node("s", "start"), node("p", "approval", {{"reject_text", "未通过"}}),
                           node("ok", "message", {{"text", "已退款"}}),
                           node("no", "transfer", {{"text", "转人工处理"}})}),
              json::array({edge("s", "p"), edge("p", "ok", "同意"), edge("p", "no", "拒绝")}));
    for (bool approved : {true, false}) {
        RunState run = begin_run(g, "退款");
        advance(g, run, facts(), EngineCalls{});
        ASSERT_EQ(run.status, "pending_approval");
        run.delivered = run.replies.size();
        RunState restored = RunState::from_json(json::parse(run.to_json().dump()));
        decide(g, restored, approved, "");
        advance(g, restored, facts(), EngineCalls{});
        EXPECT_EQ(restored.status, approved ? "completed" : "transferred");
        std::vector<std::string> added(restored.replies.begin() + restored.delivered,
                                       restored.replies.end());
        const std::vector<std::string> expected =
            approved ? std::vector<std::string>{"已退款"}
                     : std::vector<std::string>{"未通过", "转人工处理"};
        EXPECT_EQ(added, expected);
    }
}

struct PublishCase {
    const char* name;
    json nodes;
    json edges;
    const char* says; // "" = publishable
    friend void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }
};

class Publishing : public ::testing::TestWithParam<PublishCase> {};

// An empty says means the graph must pass. Otherwise the problem text must contain it.
TEST_P(Publishing, ChecksTheGraph) {
    const PublishCase& c = GetParam();
    auto problem = publish_problem(parse_graph(c.nodes, c.edges));
    if (!*c.says) {
        // gtest evaluates the streamed message only when the expectation fails, that is, when
        // problem holds a value, so the dereference is not reached on success.
        EXPECT_FALSE(problem) << *problem;
        return;
    }
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
}

// Besides graph shape, publishing also checks edge labels per node type: conditions need a keyword
// or rule as the label, approvals a fixed set, and other nodes an empty label. It also checks
// regex syntax and api bodies, including a placeholder outside a string and nesting 100000 levels
// deep.
INSTANTIATE_TEST_SUITE_P(
    Table, Publishing,
    ::testing::Values(
        PublishCase{
            "fine",
            json::array({node("s", "start"), node("c", "condition", {{"keywords", {"退款"}}}),
                         node("m", "message"), node("p", "approval")}),
            json::array({edge("s", "c"), edge("c", "m", "退款"), edge("c", "p"),
                         edge("p", "m", "同意")}),
            ""},
        PublishCase{"no_start", json::array({node("m", "message")}), json::array(), "缺少「开始」"},
        PublishCase{"two_starts", json::array({node("s", "start"), node("t", "start")}),
                    json::array(), "只能有一个"},
        PublishCase{"dangling_target", json::array({node("s", "start")}),
                    json::array({edge("s", "ghost")}), "「s」的一条连线指向不存在的节点「ghost」"},
        PublishCase{"dangling_source", json::array({node("s", "start")}),
                    json::array({edge("ghost", "s")}), "起点「ghost」不存在"},
        PublishCase{
            "condition_label_not_a_keyword",
            json::array({node("s", "start"), node("c", "condition", {{"keywords", {"退款"}}}),
                         node("m", "message")}),
            json::array({edge("s", "c"), edge("c", "m", "发票")}), "「c」的连线条件「发票」"},
        PublishCase{"approval_label",
                    json::array({node("s", "start"), node("p", "approval"), node("m", "message")}),
                    json::array({edge("s", "p"), edge("p", "m", "好的")}), "「p」的连线条件只能是"},
        PublishCase{"message_label", json::array({node("s", "start"), node("m", "message")}),
                    json::array({edge("s", "m", "x")}), "「s」（开始）的连线条件须留空"},
        PublishCase{"bad_regex",
                    json::array({node("s", "start"),
                                 node("c", "condition",
                                      {{"rules", {{{"type", "regex"}, {"value", "(a"}}}}})}),
                    json::array({edge("s", "c")}), "「c」的正则「(a」无效"},
        PublishCase{"api_body_placeholder_outside_string",
                    json::array({node("s", "start"),
                                 node("a", "api",
                                      {{"url", "https://x/q"}, {"body", R"({"q":{customer}})"}})}),
                    json::array({edge("s", "a")}), "「a」的请求体不是合法 JSON"},
        PublishCase{
            "api_body_nested_too_deep",
            json::array({node("s", "start"),
                         node("a", "api",
                              {{"url", "https://x/q"},
                               {"body", std::string(100000, '[') + std::string(100000, ']')}})}),
            json::array({edge("s", "a")}), "「a」的请求体不是合法 JSON"},
        PublishCase{"unknown_type", json::array({node("s", "start"), node("z", "teleport")}),
                    json::array(), "「z」的类型「teleport」未知"}));

// Graphs a run could go round without end, and nodes no run reaches. The cycle is named in the
// order a run takes it; a node that waits for a person (approval) or ends the run (transfer)
// breaks a cycle.
struct LoopCase {
    const char* name;
    json nodes;
    json edges;
    const char* loop;        // "" = none
    const char* unreachable; // "" = every node is reachable
    friend void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }
};

class FlowLoops : public ::testing::TestWithParam<LoopCase> {};

// Loops and unreachable nodes are checked separately. A loop must also be reported by
// publish_problem, and a graph with neither problem must publish.
TEST_P(FlowLoops, AreFoundAndNamed) {
    const LoopCase& c = GetParam();
    FlowGraph g = parse_graph(c.nodes, c.edges);
    auto loop = loop_problem(g);
    auto unreachable = unreachable_problem(g);
    if (*c.loop) {
        ASSERT_TRUE(loop);
        EXPECT_NE(loop->find(c.loop), std::string::npos) << *loop;
        auto refused = publish_problem(g);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(c.loop), std::string::npos) << *refused;
    } else {
        EXPECT_FALSE(loop) << *loop;
    }
    if (*c.unreachable) {
        ASSERT_TRUE(unreachable);
        EXPECT_NE(unreachable->find(c.unreachable), std::string::npos) << *unreachable;
    } else {
        EXPECT_FALSE(unreachable) << *unreachable;
    }
    if (!*c.loop && !*c.unreachable) {
        auto problem = publish_problem(g);
        EXPECT_FALSE(problem) << *problem;
    }
}

// Shared condition node "c", whose one keyword matches the 退款-labelled edges in the cases below.
const json kKeyword = node("c", "condition", {{"keywords", {"退款"}}});

// An approval inside a cycle breaks it. Two paths joining at one node are not a cycle. A cycle
// that nothing reaches is reported as unreachable, with both nodes listed, not as a loop. A node
// after a transfer is unreachable, and its self-loop is not reported.
INSTANTIATE_TEST_SUITE_P(
    Table, FlowLoops,
    ::testing::Values(
        // The reported flow: 甲 → 乙 → 甲 behind a keyword, and a node nothing leads to.
        LoopCase{"messages_alternate",
                 json::array({node("s", "start"), kKeyword, node("甲", "message"),
                              node("乙", "message"), node("孤", "message")}),
                 json::array({edge("s", "c"), edge("c", "甲", "退款"), edge("甲", "乙"),
                              edge("乙", "甲")}),
                 "「甲」→「乙」→「甲」", "「孤」"},
        LoopCase{"self_loop", json::array({node("s", "start"), node("m", "message")}),
                 json::array({edge("s", "m"), edge("m", "m")}), "「m」→「m」", ""},
        LoopCase{"back_to_the_condition",
                 json::array({node("s", "start"), kKeyword, node("m", "message")}),
                 json::array({edge("s", "c"), edge("c", "m", "退款"), edge("m", "c")}),
                 "「c」→「m」→「c」", ""},
        LoopCase{"through_an_api_node",
                 json::array({node("s", "start"), node("a", "api", {{"url", "https://x/q"}}),
                              node("m", "message")}),
                 json::array({edge("s", "a"), edge("a", "m"), edge("m", "a")}), "「a」→「m」→「a」",
                 ""},
        LoopCase{"an_approval_waits_in_the_cycle",
                 json::array({node("s", "start"), node("m", "message"), node("p", "approval")}),
                 json::array({edge("s", "m"), edge("m", "p"), edge("p", "m", "拒绝")}), "", ""},
        LoopCase{"shared_node_is_no_cycle",
                 json::array({node("s", "start"), kKeyword, node("a", "message"),
                              node("b", "message"), node("m", "message")}),
                 json::array({edge("s", "c"), edge("c", "a", "退款"), edge("c", "b"),
                              edge("a", "m"), edge("b", "m")}),
                 "", ""},
        LoopCase{"cycle_nothing_reaches",
                 json::array({node("s", "start"), node("m", "message"), node("x", "message"),
                              node("y", "message")}),
                 json::array({edge("s", "m"), edge("x", "y"), edge("y", "x")}), "", "「x」、「y」"},
        LoopCase{"nothing_runs_after_a_transfer",
                 json::array({node("s", "start"), node("t", "transfer"), node("m", "message")}),
                 json::array({edge("s", "t"), edge("t", "m"), edge("m", "m")}), "", "「m」"}));

} // namespace
} // namespace yanchu::flows
