// Cron schedules of flows. Each enabled schedule has one pending job
// ("flow.schedule") due at its next fire time (in the service's time zone).
// When the job runs, the flow's published snapshot runs with the schedule's
// trigger text as the customer's message and the final reply is pushed through
// the messaging provider to user_ref (kind `web` only records the run). After
// downtime the late job fires once, and the next time is counted from now, so
// missed times never pile up.
#pragma once

#include "flows/engine.hpp"
#include "flows/store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace yanchu {
struct App;
class JsonBody;
} // namespace yanchu

namespace yanchu::flows {

struct Schedule {
    std::int64_t id = 0;
    std::int64_t tenant_id = 0;
    std::int64_t flow_id = 0;
    std::string name;
    std::string cron;
    std::string trigger_text;
    std::string channel_type = "web";
    std::int64_t channel_id = 0;
    std::string user_ref;
    bool enabled = true;
    std::optional<std::string> last_run_at;
    std::optional<std::int64_t> next_run_at;
};

nlohmann::json schedule_json(const Schedule& s);
std::optional<Schedule> find_schedule(db::Database& db, std::int64_t tenant_id, std::int64_t id);
nlohmann::json list_schedules(db::Database& db, std::int64_t tenant_id, std::int64_t flow_id);

// The body's fields over `base` (the stored schedule, or the defaults); 422
// with a Chinese detail for a bad cron, kind, missing user_ref or over-long
// text.
Schedule schedule_from_body(const JsonBody& body, Schedule base);

// Computes the next fire time from now and queues its job (none while
// disabled).
void plan_next_fire(App& app, Schedule& s);

// One firing, ready to run: the stored run and its state.
struct Firing {
    Schedule schedule;
    RunRecord record;
    std::shared_ptr<const FlowGraph> graph;
    std::shared_ptr<RunState> run;
    std::shared_ptr<const EngineFacts> facts;
};

// Starts a firing (stores the run), or answers why it cannot run (the flow is
// not published).
std::variant<Firing, std::string> start_firing(App& app, const Schedule& s);

struct FiringResult {
    bool ok = false;
    std::string status;
    std::string push; // sent, failed, skipped
    std::string reply;
    std::string msg;
};
// Pushes the run's replies not yet pushed, as one message, to the schedule's
// user; answers sent, or skipped for kind web and for nothing to say.
std::string push_replies(App& app, const Schedule& s, std::int64_t run_id, RunState& run);

// After the run: stores it, pushes the reply, records last_run_at.
FiringResult finish_firing(App& app, Firing& firing);

} // namespace yanchu::flows
