// Bots of the administrator's company (GET/POST /bots, PUT/DELETE /bots/{id}). The record and
// the rules are described in bots/bots.hpp; routing itself in bots/routing.hpp.
#include "bots/bots.hpp"

#include "core/app.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// The list comes only from the caller's own company, because the tenant is read from the signed-in
// user and not from the request.
Response list(Request& req) {
    return list_bots(req.app.db, req.user().tenant());
}

Response create(Request& req) {
    // The body is parsed before the transaction opens, so a malformed body fails without touching
    // the database.
    BotFields fields = bot_fields_from_json(req.json().raw());
    db::Transaction tx(req.app.db);
    std::int64_t id = create_bot(req.app.db, req.user().tenant(), fields);
    // The new id is returned only after the commit, so a caller never gets the id of a row that
    // was not kept.
    tx.commit();
    return Response::json({{"id", id}}, 201);
}

Response update(Request& req) {
    BotFields fields = bot_fields_from_json(req.json().raw());
    db::Transaction tx(req.app.db);
    update_bot(req.app.db, req.user().tenant(), req.param_id("id"), fields);
    tx.commit();
    return nlohmann::json{{"ok", true}};
}

Response remove(Request& req) {
    // No transaction wraps the delete. The count that delete_bot returns is reported to the caller
    // as returned_entries.
    int returned = delete_bot(req.app.db, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}, {"returned_entries", returned}};
}

// Every bot route needs kTenantAdmin.
void add_routes(Router& router) {
    router.add("GET", "/bots", kTenantAdmin, list);
    router.add("POST", "/bots", kTenantAdmin, create);
    router.add("PUT", "/bots/{id}", kTenantAdmin, update);
    router.add("DELETE", "/bots/{id}", kTenantAdmin, remove);
}

const RegisterArea bots_routes{{.name = "bots_routes", .order = 80, .routes = add_routes}};

} // namespace

} // namespace yanchu
