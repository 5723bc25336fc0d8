// GET /users: the company's accounts with their role, for pages that name an account by id
// (the voice-call page keeps the agents). No password hash or session ever leaves.
#include "core/app.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

Response list_users(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    auto st = req.app.db.query("SELECT id, role, nickname, username FROM users WHERE tenant_id = ?"
                               " ORDER BY id",
                               req.user().tenant());
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"role", st.text(1)},
                         {"nickname", st.text(2)},
                         {"username", st.text(3)}});
    return nlohmann::json{{"items", std::move(items)}};
}

void add_routes(Router& router) {
    router.add("GET", "/users", kAdmins, list_users);
}

const RegisterArea users_routes{{.name = "users", .order = 31, .routes = add_routes}};

} // namespace

} // namespace yanchu
