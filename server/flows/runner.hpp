// Running flows inside the service: gathering what a run needs from the
// database, moving runs that call outside parties off the service thread,
// storing runs, and delivering their replies to the conversation (or, for
// schedules, to the messaging provider).
#pragma once

#include "flows/engine.hpp"
#include "flows/store.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yanchu {
struct App;
struct Response;
} // namespace yanchu

namespace yanchu::flows {

// Reads what the graph's nodes will need for this text (intent, knowledge,
// fallback answer).
EngineFacts gather_facts(App& app, std::int64_t tenant_id, const std::string& lang,
                         const std::string& text, const FlowGraph& graph);

// Calls for a run on the service thread: it stops before any node that calls
// out.
EngineCalls service_thread_calls();
// Calls for a run off the service thread: the outbound HTTP client and the
// language model.
EngineCalls outside_calls();

// Finishes what advance() left at a calling node: inline when nothing calls
// out, else on the worker pool; `done` runs on the service thread either way.
void continue_run(std::shared_ptr<const FlowGraph> graph, std::shared_ptr<RunState> run,
                  std::shared_ptr<const EngineFacts> facts, std::function<void()> done);

// The same for a request handler: the answer `then` builds is sent once the run
// has finished.
Response respond_after_run(std::shared_ptr<const FlowGraph> graph, std::shared_ptr<RunState> run,
                           std::shared_ptr<const EngineFacts> facts,
                           std::function<Response()> then);

// Sends the run's replies not yet delivered to its conversation, and queues the
// conversation for a human when the run transferred it. A closed or vanished
// conversation gets nothing.
void deliver_to_conversation(App& app, const RunRecord& record, RunState& run);

// A stored run's state after a later step, with the columns the list shows.
void save_run(App& app, std::int64_t run_id, const RunState& run);

} // namespace yanchu::flows
