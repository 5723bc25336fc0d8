// Flows of the administrator's company: the editor's drafts, publishing and the run records.
// Debug runs, approvals and schedules are in flow_runs.cpp; the logic lives in flows/.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "flows/schema.hpp"
#include "flows/store.hpp"

namespace yanchu {

namespace {

using namespace flows;

// Caps the run list at the newest 200 rows, because the query in runs sorts by id descending
// before applying LIMIT. Older runs are not returned at all, and no paging is offered.
constexpr int kRunListLimit = 200;

// Looks the flow up by the path id inside the caller's tenant. A flow that belongs to another
// company is therefore reported with the same not-found error as a deleted one. The stored flow is
// returned by value.
StoredFlow flow_of(Request& req) {
    auto flow = find_flow(req.app.db, req.user().tenant(), req.param_id("id"));
    if (!flow) throw_not_found("流程不存在或已被删除");
    return *flow;
}

// Editor input after validation. nodes and edges hold the serialized JSON text that goes straight
// into the columns of the same name.
struct FlowFields {
    std::string name;
    std::string description;
    std::string nodes;
    std::string edges;
};

// The editor's lists are stored as sent (fields the service does not know included), after
// checking their shape and size.
FlowFields flow_fields(Request& req) {
    JsonBody body = req.json();
    FlowFields f;
    // The name is trimmed before it is checked, so a name of only spaces fails as empty. Length is
    // counted in UTF-8 characters, not bytes.
    f.name = trimmed(body.string_or("name", ""));
    if (f.name.empty()) throw_invalid("请填写流程名称");
    if (utf8_length(f.name) > kMaxFlowNameChars)
        throw_invalid("流程名称不能超过 " + std::to_string(kMaxFlowNameChars) + " 个字");
    // An over-long description is silently cut to 500 characters rather than rejected, unlike the
    // name.
    f.description = cut_chars(body.string_or("description", ""), 500);
    const auto& raw = body.raw();
    // An absent or null field becomes an empty array and is stored as "[]". A non-array value,
    // more than max items, or any item that is not an object rejects the whole request. Otherwise
    // the items are returned untouched.
    auto list = [&](const char* field, std::size_t max, const char* what) {
        auto it = raw.find(field);
        if (it == raw.end() || it->is_null()) return nlohmann::json::array();
        if (!it->is_array()) throw_invalid(std::string("字段 ") + field + " 须为列表");
        if (it->size() > max)
            throw_invalid(std::string(what) + "不能超过 " + std::to_string(max) + " 个");
        for (const auto& item : *it)
            if (!item.is_object())
                throw_invalid(std::string("字段 ") + field + " 的每一项须为对象");
        return *it;
    };
    f.nodes = list("nodes", kMaxNodes, "节点").dump();
    f.edges = list("edges", kMaxEdges, "连线").dump();
    // This limit applies to the combined serialized byte length of both lists. Each list can be
    // within its item count and the request still fails here.
    if (f.nodes.size() + f.edges.size() > kMaxGraphBytes)
        throw_invalid("流程太大，请拆分成多个流程");
    return f;
}

// Scans the tenant's whole flow list to find the id, so create and update answer with exactly the
// shape of one GET /flows item. The cost is one full list read per write. If the id is not in the
// list, the request fails as not found.
nlohmann::json flow_answer(db::Database& db, std::int64_t tenant, std::int64_t id) {
    for (auto& item : list_flows(db, tenant))
        if (item["id"] == id) return item;
    throw_not_found("流程不存在或已被删除");
}

Response list(Request& req) {
    return nlohmann::json{{"items", list_flows(req.app.db, req.user().tenant())}};
}

Response create(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    FlowFields f = flow_fields(req);
    const std::string now = iso_local_now();
    req.app.db.execute("INSERT INTO flows(tenant_id, name, description, nodes, edges, created_at, "
                       "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                       tenant, f.name, f.description, f.nodes, f.edges, now, now);
    // last_insert_id supplies the id of the row this INSERT just created. It is read immediately,
    // before any other statement runs.
    return flow_answer(req.app.db, tenant, req.app.db.last_insert_id());
}

Response update(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    // The flow is resolved before the body is validated. An invalid body sent for a missing or
    // foreign flow is answered with not-found.
    StoredFlow flow = flow_of(req);
    FlowFields f = flow_fields(req);
    // The published snapshot stays as it is: what customers meet changes only on publish.
    req.app.db.execute("UPDATE flows SET name = ?, description = ?, nodes = ?, edges = ?, "
                       "updated_at = ? WHERE id = ? AND tenant_id = ?",
                       f.name, f.description, f.nodes, f.edges, iso_local_now(), flow.id, tenant);
    return flow_answer(req.app.db, tenant, flow.id);
}

Response publish(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    StoredFlow flow = flow_of(req);
    // Checks the stored draft, not the request. Editor changes that were never saved with PUT are
    // neither checked nor published.
    if (auto problem = publish_problem(parse_graph(flow.nodes, flow.edges)))
        throw_invalid("无法发布：" + *problem);
    const std::string now = iso_local_now();
    // The snapshot is copied inside SQL from the draft columns, so no graph text passes through
    // this handler. status, published_at and updated_at change in the same statement.
    req.app.db.execute("UPDATE flows SET status = 'published', published_nodes = nodes, "
                       "published_edges = edges, published_at = ?, updated_at = ? "
                       "WHERE id = ? AND tenant_id = ?",
                       now, now, flow.id, tenant);
    // published_at echoes the exact timestamp just written to the row.
    return nlohmann::json{{"ok", true}, {"id", flow.id}, {"published_at", now}};
}

Response runs(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    StoredFlow flow = flow_of(req);
    auto st = req.app.db.query(
        "SELECT id, trigger_text, status, created_at, session_id, state, reply, error, "
        "schedule_id, updated_at FROM flow_runs WHERE tenant_id = ? AND flow_id = ? "
        "ORDER BY id DESC LIMIT ?",
        tenant, flow.id, kRunListLimit);
    nlohmann::json items = nlohmann::json::array();
    while (st.step()) {
        // Parsing with exceptions disabled turns malformed state into a discarded value. That
        // value is not an object, so steps falls back to an empty array and the run is still
        // listed.
        auto state = nlohmann::json::parse(st.text(5), nullptr, false);
        nlohmann::json steps =
            state.is_object() && state.contains("steps") ? state["steps"] : nlohmann::json::array();
        nlohmann::json item{
            {"id", st.int64(0)},        {"trigger_text", st.text(1)}, {"status", st.text(2)},
            {"created_at", st.text(3)}, {"session_id", st.text(4)},   {"steps", steps},
            {"reply", st.text(6)},      {"error", st.text(7)},        {"updated_at", st.text(9)}};
        // A NULL schedule_id leaves the key out entirely rather than sending null, so clients must
        // test whether the key is present.
        if (!st.is_null(8)) item["schedule_id"] = st.int64(8);
        items.push_back(std::move(item));
    }
    return nlohmann::json{{"items", items}};
}

// Every flow route requires a tenant administrator.
void add_routes(Router& router) {
    router.add("GET", "/flows", kTenantAdmin, list);
    router.add("POST", "/flows", kTenantAdmin, create);
    router.add("PUT", "/flows/{id}", kTenantAdmin, update);
    router.add("POST", "/flows/{id}/publish", kTenantAdmin, publish);
    router.add("GET", "/flows/{id}/runs", kTenantAdmin, runs);
}

// Registers the flows schema and these routes. seed is null, so no starting rows are inserted.
const RegisterArea flows_area{{
    .name = "flows",
    .order = 40,
    .schema = {kFlowsSchemaV1},
    .seed = nullptr,
    .routes = add_routes,
}};

} // namespace

} // namespace yanchu
