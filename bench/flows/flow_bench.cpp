// Two figures:
//  1. engine: runs per second of a six-node flow without an api node (start, intent,
//     condition with a regex rule, knowledge, llm on its local method, message), in-process;
//  2. service: p99 time from a visitor's message to the bot's answer, with no flow published
//     and with a flow published whose condition matches every message, over one socket;
//     the difference is what the flow adds.
#include "core/auth.hpp"
#include "flows/engine.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <glib.h>
#include <sodium.h>

using namespace yanchu;
using namespace yanchu::test;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// 200,000 in-process engine runs, and 300 timed messages per visitor socket.
constexpr int kEngineRuns = 200000;
constexpr int kMessages = 300;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The node shape the graph parser and the flows API are both fed. The name repeats the id, and the
// position is zero.
json node(const char* id, const char* type, json config = json::object()) {
    return {{"id", id}, {"type", type}, {"name", id}, {"x", 0}, {"y", 0}, {"config", config}};
}

// The edge id is source id plus target id, for example "s" + "i" gives "si". The label defaults to
// empty.
json edge(const char* s, const char* t, const char* label = "") {
    return {{"id", std::string(s) + t}, {"source", s}, {"target", t}, {"label", label}};
}

// The condition node carries a keyword and a regex rule matching 订单 followed by digits; the
// message node's text holds a {customer} placeholder.
json six_nodes() {
    return json::array(
        {node("s", "start"), node("i", "intent"),
         node("c", "condition",
              {{"keywords", {"发票"}}, {"rules", {{{"type", "regex"}, {"value", "订单\\d+"}}}}}),
         node("k", "knowledge"), node("l", "llm"),
         node("m", "message", {{"text", "已为您查询：{customer}"}})});
}

// A straight chain except at c, which has one edge to k labelled with the regex and one
// unlabelled. The run reaches k, l and m whichever of them is taken.
json six_edges() {
    return json::array({edge("s", "i"), edge("i", "c"), edge("c", "k", "订单\\d+"), edge("c", "k"),
                        edge("k", "l"), edge("l", "m")});
}

// Takes its vector by value, so sorting leaves the caller's copy alone. The index is min(size − 1,
// floor(0.99 · size)); for 300 times that is 297, the 298th smallest.
double p99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * v.size()))];
}

// Median and p99 of message → first bot answer over one visitor socket.
std::vector<double> answer_times(HttpClient& http, const std::string& ws_base, const char* tag) {
    // A distinct client_id per tag gives the plain and flow measurements separate sessions.
    auto r = http.post_json("/api/chat/session", {{"source", "http://bench/chat"},
                                                  {"client_id", std::string("bench-") + tag},
                                                  {"lang", "zh"}});
    std::string session = r.json()["session_id"];
    WsClient visitor;
    if (visitor.connect(ws_base + "/api/ws/chat/" + session) != 101) return {};
    // Discards whatever the session sends on connect until 200 ms pass without a frame, so those
    // frames are not taken for answers.
    while (visitor.receive(std::chrono::milliseconds(200))) {
    }
    std::vector<double> times;
    for (int i = 0; i < kMessages; ++i) {
        auto sent = Clock::now();
        // Each message holds 订单 followed by digits, so it matches the condition's regex.
        visitor.send({{"type", "message"}, {"content", "查一下订单" + std::to_string(1000 + i)}});
        // Skips every frame until a message from the sender "ai". A 5-second silence ends the
        // measurement early and returns only the times gathered so far.
        for (;;) {
            auto frame = visitor.receive(std::chrono::seconds(5));
            if (!frame) return times;
            if ((*frame)["type"] == "message" && (*frame).value("sender", "") == "ai") break;
        }
        times.push_back(ms(Clock::now() - sent));
    }
    return times;
}

} // namespace

int main() {
    if (sodium_init() < 0) return 1;

    // 1. The engine alone.
    flows::FlowGraph graph = flows::parse_graph(six_nodes(), six_edges());
    flows::EngineFacts facts{"", std::string("订单在途，预计明天送达"), "抱歉"};
    flows::EngineCalls calls;
    auto start = Clock::now();
    std::size_t replies = 0;
    for (int i = 0; i < kEngineRuns; ++i) {
        // Each iteration starts a fresh run with a different input text, then advances it once
        // with the same facts and calls.
        flows::RunState run = flows::begin_run(graph, "帮我查订单" + std::to_string(i));
        flows::advance(graph, run, facts, calls);
        // The reply total is printed with the timing, showing that the runs did produce replies.
        replies += run.replies.size();
    }
    double seconds = ms(Clock::now() - start) / 1000.0;
    std::printf("engine: six-node flow, %d runs in %.2f s: %.0f runs/s (%zu replies)\n",
                kEngineRuns, seconds, kEngineRuns / seconds, replies);

    // 2. Through the service.
    std::filesystem::path dir = make_seeded_data_dir();
    ServiceProcess service(dir);
    service.start();
    HttpClient http(service.base_url());
    std::string ws_base = "ws://127.0.0.1:" + std::to_string(service.port());
    std::string admin;
    {
        // Reads the admin's id straight from the service's database and issues a session token for
        // the flow API. The scope closes this connection before the requests start.
        db::Database db((dir / "yanchu.db").string());
        auto st = db.query("SELECT id FROM users WHERE username = 'admin'");
        if (!st.step()) return 1;
        admin = issue_session(db, st.int64(0), 3600);
    }
    // Measured before any flow is created, so it is the baseline.
    auto without = answer_times(http, ws_base, "plain");
    auto created = http.post_json(
        "/api/flows",
        {{"name", "bench"}, {"description", ""}, {"nodes", six_nodes()}, {"edges", six_edges()}},
        admin);
    std::string id = std::to_string(created.json()["id"].get<long>());
    // Creation and publishing both use the admin token; a failed publish ends the benchmark with
    // status 1.
    if (http.post_json("/api/flows/" + id + "/publish", json::object(), admin).status != 200)
        return 1;
    auto with = answer_times(http, ws_base, "flow");
    std::printf("service: %zu messages without a flow, p99 %.2f ms; %zu with the six-node flow, "
                "p99 %.2f ms; the flow adds %.2f ms at p99\n",
                without.size(), p99(without), with.size(), p99(with), p99(with) - p99(without));
    return 0;
}
