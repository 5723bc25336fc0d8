// Knowledge templates: built-in, the market, and the administrator's own (templates/templates.hpp).
#include "templates/templates.hpp"

#include "core/app.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Shared reply of both apply routes: how many entries the template import added and how many it
// skipped.
nlohmann::json import_result(const AddResult& r) {
    return {{"imported", r.imported}, {"skipped", r.skipped}};
}

// Built-in templates are listed from the database alone. The market and own lists are scoped to
// the caller's tenant.
Response builtin(Request& req) {
    return list_builtin_templates(req.app.db);
}

Response market(Request& req) {
    return list_market_templates(req.app.db, req.user().tenant());
}

Response mine(Request& req) {
    return list_own_templates(req.app.db, req.user().tenant());
}

Response save(Request& req) {
    // The body is parsed before the transaction opens, so a malformed template throws without
    // touching the database.
    TemplateFields fields = template_fields_from_json(req.json().raw());
    db::Transaction tx(req.app.db);
    // The commit is reached only when the save returns normally. The new template's id comes back
    // with status 201.
    std::int64_t id = save_own_template(req.app.db, req.user().tenant(), fields);
    tx.commit();
    return Response::json({{"id", id}}, 201);
}

Response toggle(Request& req) {
    db::Transaction tx(req.app.db);
    // Replies with the template's publication state after the switch, as toggle_own_template
    // reports it.
    bool published = toggle_own_template(req.app.db, req.user().tenant(), req.param_id("id"));
    tx.commit();
    return nlohmann::json{{"published", published}};
}

Response remove(Request& req) {
    db::Transaction tx(req.app.db);
    delete_own_template(req.app.db, req.user().tenant(), req.param_id("id"));
    tx.commit();
    return nlohmann::json{{"ok", true}};
}

// Built-in templates are named by a text key, while shared ones use a numeric id read through
// param_id.
Response apply_builtin(Request& req) {
    db::Transaction tx(req.app.db);
    AddResult r = apply_builtin_template(req.app.db, req.user().tenant(), req.param("key"));
    tx.commit();
    return import_result(r);
}

Response apply_shared(Request& req) {
    db::Transaction tx(req.app.db);
    // Imports a template another company shared into the caller's tenant, inside one transaction.
    // The reply gives the imported and skipped counts.
    AddResult r = apply_shared_template(req.app.db, req.user().tenant(), req.param_id("id"));
    tx.commit();
    return import_result(r);
}

void add_routes(Router& router) {
    // All eight routes require kTenantAdmin, so each one acts on the caller's own tenant.
    router.add("GET", "/templates", kTenantAdmin, builtin);
    router.add("GET", "/templates/market", kTenantAdmin, market);
    router.add("GET", "/templates/mine", kTenantAdmin, mine);
    router.add("POST", "/templates/mine", kTenantAdmin, save);
    router.add("POST", "/templates/mine/{id}/toggle", kTenantAdmin, toggle);
    router.add("DELETE", "/templates/mine/{id}", kTenantAdmin, remove);
    router.add("POST", "/templates/shared/{id}/apply", kTenantAdmin, apply_shared);
    router.add("POST", "/templates/{key}/apply", kTenantAdmin, apply_builtin);
}

const RegisterArea templates_routes{
    {.name = "templates_routes", .order = 80, .routes = add_routes}};

} // namespace

} // namespace yanchu
