// Running flows inside the service: gathering what a run needs from the
// database, making the calls of runs that call outside parties, storing runs,
// and delivering their replies to the conversation (or, for schedules, to the
// messaging provider).
#pragma once

#include "flows/engine.hpp"
#include "flows/store.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace yanchu {
struct App;
struct Response;
} // namespace yanchu

namespace yanchu::flows {

// Reads what the graph's nodes will need for this text (intent, knowledge,
// fallback answer). Knowledge comes from where the bot stages would answer on
// this channel (a bot's channel type: web, wechat_mp, ...): the routed bot's
// entries, else the global ones.
EngineFacts gather_facts(App& app, std::int64_t tenant_id, const std::string& lang,
                         const std::string& text, const FlowGraph& graph,
                         std::string_view channel_type);

// Calls for a first pass on the service thread: the run stops before any node that calls out.
EngineCalls service_thread_calls();

// Runs what advance() left at a calling node through the outbound client and the language
// model, for the company `tenant_id`, holding no thread while a call waits; `done` runs on the
// service thread once the run stops.
void continue_run(std::int64_t tenant_id, std::shared_ptr<const FlowGraph> graph,
                  std::shared_ptr<RunState> run, std::shared_ptr<const EngineFacts> facts,
                  std::function<void()> done);

// The same for a request handler: the answer `then` builds is sent once the run has stopped.
Response respond_after_run(std::int64_t tenant_id, std::shared_ptr<const FlowGraph> graph,
                           std::shared_ptr<RunState> run, std::shared_ptr<const EngineFacts> facts,
                           std::function<Response()> then);

// Sends the run's replies not yet delivered to its conversation (a reply from a
// knowledge entry counts the entry's hit), and queues the conversation for a
// human when the run transferred it. A closed or vanished conversation gets
// nothing.
void deliver_to_conversation(App& app, const RunRecord& record, RunState& run);

// A stored run's state after a later step, with the columns the list shows.
void save_run(App& app, std::int64_t run_id, const RunState& run);

} // namespace yanchu::flows
