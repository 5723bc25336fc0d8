/*
 * Reads flow graphs from editor JSON, answers lookups on them, and checks a graph before it may be
 * published. publish_problem runs its checks in a fixed order and returns the first problem as a
 * message for the editor, or nothing when the graph passes: ids and types, exactly one start node,
 * edge endpoints and labels, each node's settings, loops, then unreachable nodes. The loop and
 * reachability checks share one numbered Adjacency and a walk from the start node that does not go
 * past transfer nodes.
 */
#include "flows/graph.hpp"

#include "core/outside_input.hpp"
#include "flows/condition.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace yanchu::flows {

namespace {

// Returns "" for a non-object, a missing field or a non-string value, so callers never meet a type
// error; for example {"id": 7} gives an empty id.
std::string text_field(const nlohmann::json& object, const char* field) {
    if (!object.is_object()) return "";
    auto it = object.find(field);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Falls back to the id when the node has no name, so every message names something the editor can
// find.
std::string quoted(const FlowNode& node) {
    return "「" + (node.name.empty() ? node.id : node.name) + "」";
}

// Which labels an edge leaving a node of this type may carry ("" is always allowed: the
// default exit).
std::optional<std::string> label_problem(const FlowNode& source, const std::string& label) {
    // An empty label is the default exit and always passes; intent nodes accept any label because
    // intent names are not checked here.
    if (label.empty()) return std::nullopt;
    const std::string& t = source.type;
    if (t == "intent") return std::nullopt; // any intent name
    if (t == "condition") {
        // A condition label must equal one of the node's keywords or rule values exactly, since
        // that is what the engine matches the label against.
        auto keywords = condition_keywords(source);
        if (std::find(keywords.begin(), keywords.end(), label) != keywords.end())
            return std::nullopt;
        for (const auto& rule : condition_rules(source))
            if (rule.value == label) return std::nullopt;
        return "节点" + quoted(source) + "的连线条件「" + label + "」不是它的关键词或规则值";
    }
    if (t == "approval") {
        if (label == kApproveLabel || label == kRejectLabel) return std::nullopt;
        return "节点" + quoted(source) + "的连线条件只能是「同意」、「拒绝」或留空";
    }
    // Every other node type has only the default exit, so any label at all is refused.
    return "节点" + quoted(source) + "（" + node_type_label(t) + "）的连线条件须留空";
}

// Blank or whitespace-only text passes, meaning no template was given; must_be_object is set for
// headers, which must be a JSON object, while a body may be any JSON value.
bool valid_json_template(const std::string& text, bool must_be_object) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    // Too deep counts as not JSON: resolving placeholders walks the template recursively.
    auto parsed = parse_outside_json(text);
    if (parsed.is_discarded()) return false;
    return !must_be_object || parsed.is_object();
}

// Only condition and api nodes have settings checked here; every other type passes.
std::optional<std::string> node_problem(const FlowNode& node) {
    if (node.type == "condition") {
        for (const auto& rule : condition_rules(node)) {
            if (rule.type != "contains" && rule.type != "eq" && rule.type != "regex")
                return "节点" + quoted(node) + "的规则类型只能是包含、等于或正则";
            // A rule with an empty value is refused.
            if (rule.value.empty()) return "节点" + quoted(node) + "有一条规则没有填写值";
            if (rule.type == "regex") {
                if (auto why = regex_problem(rule.value))
                    return "节点" + quoted(node) + "的正则「" + rule.value + "」无效：" + *why;
            }
        }
    }
    if (node.type == "api") {
        std::string url = node.text("url");
        // rfind with position 0 only tests whether the url begins with the prefix.
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return "节点" + quoted(node) + "的接口地址须以 http:// 或 https:// 开头";
        std::string method = node.text("method");
        // An empty method passes.
        if (!method.empty() && method != "GET" && method != "POST" && method != "PUT" &&
            method != "DELETE")
            return "节点" + quoted(node) + "的请求方式只能是 GET、POST、PUT 或 DELETE";
        // Placeholders must sit inside JSON strings, so a customer's text can never change the
        // request's structure.
        if (!valid_json_template(node.text("headers"), true))
            return "节点" + quoted(node) + "的请求头不是 JSON 对象（占位符须写在引号内）";
        if (!valid_json_template(node.text("body"), false))
            return "节点" + quoted(node) + "的请求体不是合法 JSON（占位符须写在引号内）";
    }
    return std::nullopt;
}

// The graph as numbered nodes with the nodes each one's edges lead to (edges naming a missing
// node left out; a repeated id names its first node, as the engine finds it).
struct Adjacency {
    std::map<std::string, std::size_t> index;
    std::vector<std::vector<std::size_t>> next;
};

// emplace does not overwrite, so a repeated id keeps its first node's index; edges whose source or
// target is unknown are dropped, and parallel edges just add duplicate entries.
Adjacency adjacency(const FlowGraph& graph) {
    Adjacency a;
    a.next.resize(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        a.index.emplace(graph.nodes[i].id, i);
    for (const auto& edge : graph.edges) {
        auto source = a.index.find(edge.source);
        auto target = a.index.find(edge.target);
        if (source != a.index.end() && target != a.index.end())
            a.next[source->second].push_back(target->second);
    }
    return a;
}

// Only transfer ends a run by itself: the conversation goes to a human.
bool ends_run(const FlowNode& node) {
    return node.type == "transfer";
}

// A run leaves these nodes only when a person has acted (an approval's decision) or never.
bool waits_or_ends(const FlowNode& node) {
    return node.type == "approval" || ends_run(node);
}

// Iterative depth-first walk with an explicit stack; a transfer node is marked reached but its
// edges are not followed, so nodes only behind a transfer count as unreachable. Without a start
// node every entry stays false.
std::vector<bool> reached_from_start(const FlowGraph& graph, const Adjacency& a) {
    std::vector<bool> reached(graph.nodes.size(), false);
    const FlowNode* start = graph.start();
    if (!start) return reached;
    // at() cannot throw here: the index was built from every node, including the start.
    std::vector<std::size_t> todo{a.index.at(start->id)};
    reached[todo.front()] = true;
    while (!todo.empty()) {
        std::size_t at = todo.back();
        todo.pop_back();
        if (ends_run(graph.nodes[at])) continue;
        for (std::size_t next : a.next[at])
            if (!reached[next]) {
                reached[next] = true;
                todo.push_back(next);
            }
    }
    return reached;
}

std::string joined_names(const std::vector<const FlowNode*>& nodes, const char* separator) {
    std::string out;
    for (const FlowNode* node : nodes)
        out += (out.empty() ? "" : separator) + quoted(*node);
    return out;
}

} // namespace

std::string FlowNode::text(const char* field) const {
    return text_field(config, field);
}

// Linear search returning the first node with this id, matching what adjacency keeps for a
// repeated id.
const FlowNode* FlowGraph::find(const std::string& id) const {
    for (const auto& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// The first start node; publish_problem refuses graphs with none or more than one.
const FlowNode* FlowGraph::start() const {
    for (const auto& n : nodes)
        if (n.type == "start") return &n;
    return nullptr;
}

// Pointers into edges, in the order the edges were stored; they stay valid only while the graph is
// not changed.
std::vector<const FlowEdge*> FlowGraph::edges_from(const std::string& id) const {
    std::vector<const FlowEdge*> out;
    for (const auto& e : edges)
        if (e.source == id) out.push_back(&e);
    return out;
}

bool FlowGraph::has_type(const char* type) const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const FlowNode& n) { return n.type == type; });
}

bool known_node_type(const std::string& type) {
    return std::any_of(std::begin(kNodeTypes), std::end(kNodeTypes),
                       [&](const char* t) { return type == t; });
}

// An unknown type is returned as it stands, so messages still show something.
std::string node_type_label(const std::string& type) {
    static const std::pair<const char*, const char*> labels[] = {
        {"start", "开始"},         {"message", "固定回复"},   {"intent", "意图判断"},
        {"condition", "条件判断"}, {"knowledge", "知识问答"}, {"llm", "AI 生成"},
        {"api", "外部接口"},       {"approval", "人工审批"},  {"transfer", "转人工"}};
    for (const auto& [t, label] : labels)
        if (type == t) return label;
    return type;
}

// No checking is done here: non-object entries are skipped, missing fields become "", and config
// is kept only when it is an object; publish_problem judges the result.
FlowGraph parse_graph(const nlohmann::json& nodes, const nlohmann::json& edges) {
    FlowGraph g;
    if (nodes.is_array()) {
        for (const auto& n : nodes) {
            if (!n.is_object()) continue;
            FlowNode node{text_field(n, "id"), text_field(n, "type"), text_field(n, "name")};
            auto config = n.find("config");
            if (config != n.end() && config->is_object()) node.config = *config;
            g.nodes.push_back(std::move(node));
        }
    }
    if (edges.is_array()) {
        for (const auto& e : edges) {
            if (!e.is_object()) continue;
            g.edges.push_back({text_field(e, "id"), text_field(e, "source"),
                               text_field(e, "target"), text_field(e, "label")});
        }
    }
    return g;
}

std::optional<std::string> publish_problem(const FlowGraph& graph) {
    int starts = 0;
    std::set<std::string> ids;
    for (const auto& node : graph.nodes) {
        if (node.id.empty()) return std::string("有一个节点没有 id，请删除后重新添加");
        // insert reports false for an id already seen. Ids must be unique before the loop check,
        // whose adjacency would otherwise silently use the first node.
        if (!ids.insert(node.id).second) return "节点 id「" + node.id + "」重复";
        if (!known_node_type(node.type))
            return "节点" + quoted(node) + "的类型「" + node.type + "」未知";
        if (node.type == "start") ++starts;
    }
    if (starts == 0) return std::string("流程缺少「开始」节点");
    if (starts > 1) return std::string("流程只能有一个「开始」节点");
    for (const auto& edge : graph.edges) {
        const FlowNode* source = graph.find(edge.source);
        if (!source) return "有一条连线的起点「" + edge.source + "」不存在";
        const FlowNode* target = graph.find(edge.target);
        if (!target)
            return "节点" + quoted(*source) + "的一条连线指向不存在的节点「" + edge.target + "」";
        // Labels are checked only after both endpoints are known to exist, because label_problem
        // needs the source node's type.
        if (auto why = label_problem(*source, edge.label)) return why;
    }
    for (const auto& node : graph.nodes)
        if (auto why = node_problem(node)) return why;
    if (auto why = loop_problem(graph)) return why;
    return unreachable_problem(graph);
}

// Three-colour depth-first search that starts only from reached nodes. Approval and transfer nodes
// are treated as dead ends because a run stops there, so a cycle through an approval passes.
// Example: message A → message B → A gives path [(A,1),(B,1)]; the next node A is on_path, so the
// message names A→B→A.
std::optional<std::string> loop_problem(const FlowGraph& graph) {
    const Adjacency a = adjacency(graph);
    const std::vector<bool> reached = reached_from_start(graph, a);
    enum class Mark { unseen, on_path, done };
    std::vector<Mark> mark(graph.nodes.size(), Mark::unseen);
    // Depth first along the edges a run follows by itself; meeting a node of the current path
    // again closes a cycle.
    for (std::size_t root = 0; root < graph.nodes.size(); ++root) {
        if (!reached[root] || mark[root] != Mark::unseen) continue;
        // Each entry holds a node and the index of its next edge to try; the reference below
        // advances that index in place.
        std::vector<std::pair<std::size_t, std::size_t>> path{{root, 0}}; // node, next edge
        mark[root] = Mark::on_path;
        while (!path.empty()) {
            const std::size_t at = path.back().first;
            std::size_t& edge = path.back().second;
            // A node is finished when it waits or ends a run, or when all its edges have been
            // tried.
            if (waits_or_ends(graph.nodes[at]) || edge >= a.next[at].size()) {
                mark[at] = Mark::done;
                path.pop_back();
                continue;
            }
            const std::size_t next = a.next[at][edge++];
            if (mark[next] == Mark::on_path) {
                std::vector<const FlowNode*> cycle;
                // The cycle runs from next's place on the path to the top of the path, and next is
                // appended again to close it.
                auto from = std::find_if(path.begin(), path.end(),
                                         [&](const auto& p) { return p.first == next; });
                for (auto it = from; it != path.end(); ++it)
                    cycle.push_back(&graph.nodes[it->first]);
                cycle.push_back(&graph.nodes[next]);
                return "流程有一个不经等待就会反复执行的环：" + joined_names(cycle, "→") +
                       "，客户会不断收到重复的消息。请断开这个环，或在环中加入「人工审批」节点";
            }
            // A done node is skipped: every path from it was already explored without closing a
            // cycle.
            if (mark[next] == Mark::unseen) {
                mark[next] = Mark::on_path;
                path.emplace_back(next, 0);
            }
        }
    }
    return std::nullopt;
}

std::vector<const FlowNode*> unreachable_nodes(const FlowGraph& graph) {
    std::vector<const FlowNode*> out;
    // With no start node nothing is reported; publish_problem already refuses that case earlier.
    if (!graph.start()) return out;
    const std::vector<bool> reached = reached_from_start(graph, adjacency(graph));
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        if (!reached[i]) out.push_back(&graph.nodes[i]);
    return out;
}

std::optional<std::string> unreachable_problem(const FlowGraph& graph) {
    std::vector<const FlowNode*> nodes = unreachable_nodes(graph);
    if (nodes.empty()) return std::nullopt;
    constexpr std::size_t kNamed = 5;
    std::string more;
    // At most five nodes are named; with seven unreachable nodes, five names are shown, followed
    // by the total count of 7.
    if (nodes.size() > kNamed) {
        more = "等 " + std::to_string(nodes.size()) + " 个节点";
        nodes.resize(kNamed);
    }
    return "节点" + joined_names(nodes, "、") + more +
           "从「开始」出发无法到达，永远不会执行（「转人工」之后流程即结束）。请为它连线，或删除它";
}

std::vector<std::string> condition_keywords(const FlowNode& node) {
    std::vector<std::string> out;
    auto it = node.config.find("keywords");
    // A missing or non-array keywords field gives no keywords; non-string and empty entries are
    // skipped below.
    if (it == node.config.end() || !it->is_array()) return out;
    for (const auto& k : *it)
        if (k.is_string() && !k.get<std::string>().empty()) out.push_back(k.get<std::string>());
    return out;
}

std::vector<ConditionRule> condition_rules(const FlowNode& node) {
    std::vector<ConditionRule> out;
    auto it = node.config.find("rules");
    if (it == node.config.end() || !it->is_array()) return out;
    // Non-object rules are skipped; a missing type or value becomes "", which node_problem then
    // refuses.
    for (const auto& r : *it)
        if (r.is_object()) out.push_back({text_field(r, "type"), text_field(r, "value")});
    return out;
}

} // namespace yanchu::flows
