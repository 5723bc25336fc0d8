// The company's agent accounts (administrators of the company): GET/POST /admin/agents, and
// per agent avatar, toggle and reset-password. Rules in agents/agents.hpp.
#include "agents/agents.hpp"

#include "core/app.hpp"
#include "core/auth.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

#include <memory>

namespace yanchu {

namespace {

// Lists the agent accounts of the caller's own company only; the tenant comes from the signed-in
// caller, never from the request.
Response list(Request& req) {
    return agent_list(req.app, req.user().tenant());
}

// Validates the new account on the request thread, then hashes and inserts in two later steps. The
// account and the hash live in shared pointers so the worker's step and the final step both see
// the same objects after this handler has returned.
Response create(Request& req) {
    JsonBody body = req.json();
    auto agent = std::make_shared<NewAgent>();
    agent->username = trimmed(body.string_or("username", ""));
    agent->password = body.string_or("password", "");
    agent->nickname = trimmed(body.string_or("nickname", ""));
    std::int64_t tenant = req.user().tenant();
    // Runs before any hashing, so a rejected name or password costs no Argon2id work.
    check_new_agent(req.app, tenant, *agent);
    auto hash = std::make_shared<std::string>();
    // Argon2id takes a noticeable moment: hash on a worker thread so other requests go on.
    return Response::after([agent, hash] { *hash = hash_password(agent->password); },
                           [agent, hash, tenant, &app = req.app]() -> Response {
                               // Runs only after the hash step has filled `hash`; the insert
                               // therefore never sees an empty hash.
                               std::int64_t id = insert_agent(app, tenant, *agent, *hash);
                               return nlohmann::json{{"ok", true}, {"id", id}};
                           });
}

Response set_avatar(Request& req) {
    JsonBody body = req.json();
    set_agent_avatar(req.app, req.user().tenant(), req.param_id("id"),
                     body.string_or("avatar", ""));
    return nlohmann::json{{"ok", true}};
}

Response toggle(Request& req) {
    bool active = toggle_agent(req.app, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}, {"active", active}};
}

// An empty or missing password asks the service for a random six-digit one, answered here
// once and never stored in the clear.
Response reset_password(Request& req) {
    JsonBody body = req.json();
    std::int64_t tenant = req.user().tenant();
    // Checks that the agent belongs to this company before any hashing, so an unknown id is
    // refused at once.
    std::int64_t id = require_agent(req.app, tenant, req.param_id("id"));
    auto password = std::make_shared<std::string>(body.string_or("password", ""));
    // Decided before the random value replaces the empty one; only a generated password is sent
    // back, and a supplied one is never echoed.
    bool generated = password->empty();
    if (generated) *password = random_six_digits();
    // A generated password goes through the same rules as a supplied one.
    if (std::string problem = password_problem(*password); !problem.empty()) throw_invalid(problem);
    auto hash = std::make_shared<std::string>();
    return Response::after([password, hash] { *hash = hash_password(*password); },
                           [=, &app = req.app]() -> Response {
                               set_agent_password_hash(app, tenant, id, *hash);
                               nlohmann::json answer = {{"ok", true}};
                               // This reply is the only place the plain generated password
                               // appears; only its hash is stored.
                               if (generated) answer["password"] = *password;
                               return answer;
                           });
}

// Every route here uses kTenantAdmin, and each handler scopes its work to the caller's tenant.
void add_routes(Router& router) {
    router.add("GET", "/admin/agents", kTenantAdmin, list);
    router.add("POST", "/admin/agents", kTenantAdmin, create);
    router.add("POST", "/admin/agents/{id}/avatar", kTenantAdmin, set_avatar);
    router.add("POST", "/admin/agents/{id}/toggle", kTenantAdmin, toggle);
    router.add("POST", "/admin/agents/{id}/reset-password", kTenantAdmin, reset_password);
}

const RegisterArea agents_routes{{.name = "agents-routes", .order = 15, .routes = add_routes}};

} // namespace

} // namespace yanchu
