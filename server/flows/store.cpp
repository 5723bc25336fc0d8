/*
 * Reads and writes the rows behind flows and their runs. read_flow and read_run take columns by
 * position, so kFlowColumns and kRunColumns must list them in exactly the order those readers
 * index, and every query that uses a reader builds its SELECT from the matching constant. JSON
 * columns are parsed leniently: text that fails to parse becomes an empty array or object instead
 * of throwing. Lookups are scoped by tenant except waiting_run, which selects by conversation, and
 * update_run, which selects by run id.
 */
#include "flows/store.hpp"

#include "core/clock.hpp"
#include "db/database.hpp"

namespace yanchu::flows {

namespace {

// Parses without exceptions (the false argument), so malformed stored JSON yields the fallback the
// caller passes, e.g. an empty array for a truncated node list.
nlohmann::json parse_or(const std::string& text, nlohmann::json fallback) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

StoredFlow read_flow(db::Statement& st) {
    StoredFlow f;
    f.id = st.int64(0);
    f.tenant_id = st.int64(1);
    f.name = st.text(2);
    f.status = st.text(3);
    f.nodes = parse_or(st.text(4), nlohmann::json::array());
    f.edges = parse_or(st.text(5), nlohmann::json::array());
    // A null column 6 means the flow has no published snapshot: published stays empty and
    // published_nodes/edges stay null JSON. A null published_edges beside published_nodes is read
    // as an empty array, and the runnable graph is built only from these snapshot columns, never
    // from the draft ones.
    if (!st.is_null(6)) {
        f.published_nodes = parse_or(st.text(6), nlohmann::json::array());
        f.published_edges = parse_or(st.optional_text(7).value_or("[]"), nlohmann::json::array());
        f.published = parse_graph(f.published_nodes, f.published_edges);
    }
    return f;
}

constexpr const char* kFlowColumns =
    "id, tenant_id, name, status, nodes, edges, published_nodes, published_edges";

RunRecord read_run(db::Statement& st) {
    RunRecord r;
    r.id = st.int64(0);
    r.tenant_id = st.int64(1);
    r.flow_id = st.int64(2);
    r.conversation_id = st.optional_int64(3);
    r.schedule_id = st.optional_int64(4);
    r.session_id = st.text(5);
    r.trigger_text = st.text(6);
    r.lang = st.text(7);
    r.graph = parse_or(st.text(8), nlohmann::json::object());
    r.state = parse_or(st.text(9), nlohmann::json::object());
    r.status = st.text(10);
    return r;
}

constexpr const char* kRunColumns = "id, tenant_id, flow_id, conversation_id, schedule_id, "
                                    "session_id, trigger_text, lang, graph, state, status";

} // namespace

// Uses its own column list rather than kFlowColumns, so its indexes are independent of read_flow;
// a null published_at comes out as an empty string.
nlohmann::json list_flows(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT id, name, status, nodes, edges, description, published_at, "
                       "updated_at FROM flows WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    nlohmann::json items = nlohmann::json::array();
    while (st.step()) {
        items.push_back({{"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"status", st.text(2)},
                         {"nodes", parse_or(st.text(3), nlohmann::json::array())},
                         {"edges", parse_or(st.text(4), nlohmann::json::array())},
                         {"description", st.text(5)},
                         {"published_at", st.optional_text(6).value_or("")},
                         {"updated_at", st.text(7)}});
    }
    return items;
}

std::optional<StoredFlow> find_flow(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    auto st = db.query(std::string("SELECT ") + kFlowColumns +
                           " FROM flows WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) return std::nullopt;
    return read_flow(st);
}

// Only rows with a published snapshot, ordered by id, which is the order the pipeline stage tries
// them in.
std::vector<StoredFlow> published_flows(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query(std::string("SELECT ") + kFlowColumns +
                           " FROM flows WHERE tenant_id = ? AND published_nodes IS NOT NULL"
                           " ORDER BY id",
                       tenant_id);
    std::vector<StoredFlow> out;
    while (st.step())
        out.push_back(read_flow(st));
    return out;
}

// reply and error start empty and created_at equals updated_at; graph and state are stored as
// dumped JSON text. The returned id is that of the row just inserted.
std::int64_t insert_run(db::Database& db, const RunRecord& r) {
    const std::string now = iso_local_now();
    db.execute("INSERT INTO flow_runs(tenant_id, flow_id, conversation_id, schedule_id, "
               "session_id, trigger_text, lang, graph, state, status, reply, error, created_at, "
               "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', '', ?, ?)",
               r.tenant_id, r.flow_id, r.conversation_id, r.schedule_id, r.session_id,
               r.trigger_text, r.lang, r.graph.dump(), r.state.dump(), r.status, now, now);
    return db.last_insert_id();
}

// Overwrites all four fields together, so a caller must pass the current reply and error even when
// only the state changed; updated_at is refreshed each time.
void update_run(db::Database& db, std::int64_t run_id, const nlohmann::json& state,
                const std::string& status, const std::string& reply, const std::string& error) {
    db.execute("UPDATE flow_runs SET state = ?, status = ?, reply = ?, error = ?, updated_at = ? "
               "WHERE id = ?",
               state.dump(), status, reply, error, iso_local_now(), run_id);
}

std::optional<RunRecord> find_run(db::Database& db, std::int64_t tenant_id, std::int64_t run_id) {
    auto st = db.query(std::string("SELECT ") + kRunColumns +
                           " FROM flow_runs WHERE id = ? AND tenant_id = ?",
                       run_id, tenant_id);
    if (!st.step()) return std::nullopt;
    return read_run(st);
}

// If several runs of the conversation are pending_approval, the one with the highest id is
// returned.
std::optional<RunRecord> waiting_run(db::Database& db, std::int64_t conversation_id) {
    auto st = db.query(std::string("SELECT ") + kRunColumns +
                           " FROM flow_runs WHERE conversation_id = ? AND status = "
                           "'pending_approval' ORDER BY id DESC LIMIT 1",
                       conversation_id);
    if (!st.step()) return std::nullopt;
    return read_run(st);
}

} // namespace yanchu::flows
