// Flows of a company as stored: the draft the editor saves and the snapshot the last publish
// took (what runs), the runs with their steps and state, and the cron schedules.
#pragma once

#include "flows/graph.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {
namespace db {
class Database;
}
} // namespace yanchu

namespace yanchu::flows {

inline constexpr std::size_t kMaxFlowNameChars = 60;
inline constexpr std::size_t kMaxNodes = 500;
inline constexpr std::size_t kMaxEdges = 2000;
inline constexpr std::size_t kMaxGraphBytes = 512 * 1024;

struct StoredFlow {
    std::int64_t id = 0;
    std::int64_t tenant_id = 0;
    std::string name;
    std::string status; // draft, published
    nlohmann::json nodes;
    nlohmann::json edges;
    std::optional<FlowGraph> published; // the snapshot that runs
    nlohmann::json published_nodes;     // the same snapshot as stored
    nlohmann::json published_edges;
};

// The flow list of the editor, oldest first (the order in which published flows are tried).
nlohmann::json list_flows(db::Database& db, std::int64_t tenant_id);
std::optional<StoredFlow> find_flow(db::Database& db, std::int64_t tenant_id, std::int64_t id);
// The tenant's published snapshots in the order they are tried on a customer message.
std::vector<StoredFlow> published_flows(db::Database& db, std::int64_t tenant_id);

struct RunRecord {
    std::int64_t id = 0;
    std::int64_t tenant_id = 0;
    std::int64_t flow_id = 0;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::int64_t> schedule_id;
    std::string session_id;
    std::string trigger_text;
    std::string lang = "zh";
    nlohmann::json graph; // {nodes, edges} the run started with
    nlohmann::json state; // RunState::to_json()
    std::string status;
};

std::int64_t insert_run(db::Database& db, const RunRecord& run);
void update_run(db::Database& db, std::int64_t run_id, const nlohmann::json& state,
                const std::string& status, const std::string& reply, const std::string& error);
std::optional<RunRecord> find_run(db::Database& db, std::int64_t tenant_id, std::int64_t run_id);
// The run of a conversation that waits for an approval, if any.
std::optional<RunRecord> waiting_run(db::Database& db, std::int64_t conversation_id);

} // namespace yanchu::flows
