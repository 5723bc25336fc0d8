// Runs a flow's graph node by node on one customer message. A run is plain data (RunState), so
// it can wait for an approval in the database, survive a restart and move to a worker thread:
//
//   start        follows its exit
//   message      sends its text
//   intent       follows the edge named after the recognised intent, else the default edge
//   condition    follows the edge labelled with the first keyword or rule value that hits
//   knowledge    sends the best knowledge answer (nothing on a miss)
//   llm          the language model writes the answer; without one, the local method answers
//                from knowledge (and the step says so)
//   api          calls the outside interface (time-out, retries, success_text, fallback)
//   approval     sends its text and waits as pending_approval; a decision follows 同意 / 拒绝
//   transfer     sends its text and hands the conversation to a human
//
// Everything else takes the default (unlabelled) exit; no exit ends the run. A run that ends at
// an intent or condition node before doing anything counts as `skipped`: the flow does not
// apply to the message. A failed run, and a run that said nothing, answer the company's
// fallback text, so the customer never meets silence.
//
// Publishing refuses graphs with an endless loop (graph.hpp loop_problem); as the last guard,
// more than kMaxSteps nodes since the run started or last waited fail it, and the replies it
// gathered and had not sent yet are dropped: the customer gets the one fallback, not a flood.
#pragma once

#include "core/language_model.hpp"
#include "core/outbound_http.hpp"
#include "flows/graph.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu::flows {

inline constexpr int kMaxSteps = 50;
inline constexpr int kDefaultApiTimeoutSeconds = 10;

// What a run needs to know from the database, gathered on the service thread beforehand.
struct EngineFacts {
    std::string intent;                       // the recognised intent's name, "" for none
    std::optional<std::string> knowledge;     // the best knowledge answer to the customer's text
    std::string fallback;                     // the company's fallback answer
    std::optional<std::int64_t> knowledge_id; // the entry that gave `knowledge`
};

// Calls to outside parties. Each answers through its reply, at once or later on the same
// thread; while one waits, no thread is held. Without them a run stops before an api node
// (or an llm node while a model is configured) with status `running`, to be continued by
// run_flow().
struct EngineCalls {
    bool model_configured = false;
    std::function<void(const OutboundRequest&, std::function<void(OutboundResponse)>)> http;
    std::function<void(const std::vector<ChatTurn>&, std::function<void(ModelAnswer)>)> model;
};

struct RunState {
    std::string customer;           // the message the run answers
    bool debug = false;             // a debug run: nothing reaches a customer, nothing is queued
    std::string at;                 // the node to run next (or the approval node waited at)
    std::string status = "running"; // running, pending_approval, completed, transferred,
                                    // failed, skipped
    std::string error;              // why a run failed
    int step_count = 0;             // nodes run since the start or the last approval decision
    bool acted = false;             // some node other than a router ran
    std::size_t delivered = 0;      // replies already sent to the customer
    nlohmann::json outputs = nlohmann::json::object(); // node id -> {output, json}
    nlohmann::json steps = nlohmann::json::array();
    std::vector<std::string> replies;
    // Replies taken from a knowledge entry (reply index -> entry id): delivery stores the
    // message with its source and counts the entry's hit.
    std::map<std::size_t, std::int64_t> reply_knowledge;

    bool finished() const { return status != "running"; }
    nlohmann::json to_json() const;
    static RunState from_json(const nlohmann::json& j);
};

// A new run standing at the graph's start node.
RunState begin_run(const FlowGraph& graph, const std::string& customer, bool debug = false);

// Runs nodes until the run ends, waits for an approval, or reaches a node that calls out.
void advance(const FlowGraph& graph, RunState& run, const EngineFacts& facts,
             const EngineCalls& calls);

// Runs nodes until the run ends or waits for an approval, making each outside call through
// `calls`; then calls `done`. Graph, run and facts must live until then.
void run_flow(const FlowGraph& graph, RunState& run, const EngineFacts& facts, EngineCalls calls,
              std::function<void()> done);

// Records an approval decision on a run waiting at an approval node and moves it to the next
// node (status `running`); call advance() afterwards.
void decide(const FlowGraph& graph, RunState& run, bool approved, const std::string& note);

// The run's answer as one text: its replies in order, one per line.
std::string reply_text(const RunState& run);

// Whether running the graph may call outside parties at all.
bool graph_calls_out(const FlowGraph& graph, bool model_configured);

} // namespace yanchu::flows
