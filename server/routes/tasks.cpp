// GET /tasks/{id}: how a long piece of work a user started is getting on (see core/jobs.hpp).
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Staff read their company's tasks; the platform operator reads every task.
Response task(Request& req) {
    const Caller& caller = req.user();
    std::int64_t id = req.param_id("id");
    auto st = req.app.db.query(
        "SELECT id, kind, status, progress, result, error, created_at, updated_at FROM tasks"
        " WHERE id = ? AND (? = 1 OR tenant_id = ?)",
        id, caller.is_operator(), caller.tenant_id);
    if (!st.step()) throw_not_found("任务不存在或已过期");
    nlohmann::json result = nullptr;
    if (auto text = st.optional_text(4)) {
        result = nlohmann::json::parse(*text, nullptr, false);
        if (result.is_discarded()) result = nullptr;
    }
    return nlohmann::json{{"id", st.int64(0)},        {"kind", st.text(1)},
                          {"status", st.text(2)},     {"progress", st.int64(3)},
                          {"result", result},         {"error", st.text(5)},
                          {"created_at", st.text(6)}, {"updated_at", st.text(7)}};
}

void add_routes(Router& router) {
    router.add("GET", "/tasks/{id}", kStaff, task);
}

const RegisterArea tasks_routes{{.name = "tasks", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
