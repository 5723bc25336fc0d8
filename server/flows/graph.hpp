// A flow's graph as the editor stores it: typed nodes with their settings and labelled edges.
// Reading is lenient (a missing field reads as empty) because drafts may be unfinished;
// publishing checks the graph with publish_problem().
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu::flows {

inline constexpr const char* kNodeTypes[] = {
    "start", "message", "intent", "condition", "knowledge", "llm", "api", "approval", "transfer"};

inline constexpr const char* kApproveLabel = "同意";
inline constexpr const char* kRejectLabel = "拒绝";

struct FlowNode {
    std::string id;
    std::string type;
    std::string name;
    nlohmann::json config = nlohmann::json::object();

    // A text setting, or "" when it is absent or not text.
    std::string text(const char* field) const;
};

struct FlowEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string label;
};

struct FlowGraph {
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;

    const FlowNode* find(const std::string& id) const;
    const FlowNode* start() const; // the first start node
    // The edges leaving `id`, in list order.
    std::vector<const FlowEdge*> edges_from(const std::string& id) const;
    bool has_type(const char* type) const;
};

bool known_node_type(const std::string& type);
// The type's label as the editor shows it ("开始", "固定回复", ...), or the type itself.
std::string node_type_label(const std::string& type);

FlowGraph parse_graph(const nlohmann::json& nodes, const nlohmann::json& edges);

// Why the graph cannot be published (a Chinese sentence naming the offending node), or nothing.
// Checks: exactly one start node, every node of a known type with a unique id, every edge
// naming existing nodes, every label fitting its source's type, condition rules well formed
// (regular expressions that compile), api settings usable, no endless loop (loop_problem) and
// every node reachable from the start.
std::optional<std::string> publish_problem(const FlowGraph& graph);

// A cycle a run can enter from the start node and go round without anyone acting: its nodes in
// order, the first repeated at the end, or nothing. An approval node waits for a person, so a
// cycle through it is not endless; a transfer node ends the run, so nothing after it runs. The
// customer's message stays the same, so a run that takes such a cycle once takes it forever.
std::optional<std::string> loop_problem(const FlowGraph& graph);

// The nodes no run can reach from the start node (none reach them, or only through a transfer
// node), in list order.
std::vector<const FlowNode*> unreachable_nodes(const FlowGraph& graph);
// Names the unreachable nodes (the first five) and asks to connect or delete them; nothing when
// every node is reachable.
std::optional<std::string> unreachable_problem(const FlowGraph& graph);

// The condition keywords and rules of a node, read leniently.
struct ConditionRule {
    std::string type; // contains, eq, regex
    std::string value;
};
std::vector<std::string> condition_keywords(const FlowNode& node);

std::vector<ConditionRule> condition_rules(const FlowNode& node);

} // namespace yanchu::flows
