// Knowledge entries of the administrator's company, the CSV import and the questions the bot
// could not answer. Records and rules: knowledge/entries.hpp.
#include "knowledge/entries.hpp"

#include "core/app.hpp"
#include "core/quotas.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Delegates entirely to list_entries for the caller's tenant.
Response list(Request& req) {
    return list_entries(req.app.db, req.user().tenant());
}

Response create(Request& req) {
    std::int64_t tenant = req.user().tenant();
    // The body is validated before the transaction opens. The quota check and the insert then run
    // in one transaction, so the count checked is the count the new entry joins.
    EntryFields fields = entry_fields_from_json(req.app.db, tenant, req.json().raw());
    db::Transaction tx(req.app.db);
    require_quota(req.app.db, tenant, Quota::knowledge);
    std::int64_t id = create_entry(req.app.db, tenant, fields);
    tx.commit();
    return Response::json({{"id", id}}, 201);
}

Response update(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    EntryFields fields = entry_fields_from_json(req.app.db, tenant, body.raw());
    // active stays empty when the body lacks the field, so update_entry receives nullopt. A value
    // that is present is read with body.boolean.
    std::optional<bool> active;
    if (body.has("active")) active = body.boolean("active");
    db::Transaction tx(req.app.db);
    update_entry(req.app.db, tenant, req.param_id("id"), fields, active);
    tx.commit();
    return nlohmann::json{{"ok", true}};
}

Response remove(Request& req) {
    // Unlike the other writes here, deletion opens no transaction in this handler.
    delete_entry(req.app.db, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

Response import(Request& req) {
    // The upload must be in the form field named file. Its bytes are copied into a std::string for
    // the importer.
    UploadedFile file = req.file("file");
    db::Transaction tx(req.app.db);
    // The whole CSV import runs in one transaction. The reply reports how many rows were imported
    // and how many were skipped.
    AddResult result =
        import_knowledge_csv(req.app.db, req.user().tenant(), std::string(file.data));
    tx.commit();
    return nlohmann::json{{"imported", result.imported}, {"skipped", result.skipped}};
}

Response misses(Request& req) {
    return list_misses(req.app.db, req.user().tenant());
}

Response resolve(Request& req) {
    db::Transaction tx(req.app.db);
    // The id of the knowledge entry returned by resolve_miss is passed back to the client.
    std::int64_t id = resolve_miss(req.app.db, req.user().tenant(), req.param_id("id"));
    tx.commit();
    return nlohmann::json{{"ok", true}, {"knowledge_id", id}};
}

void add_routes(Router& router) {
    router.add("GET", "/admin/knowledge", kTenantAdmin, list);
    router.add("POST", "/admin/knowledge", kTenantAdmin, create);
    // A CSV file arrives as an upload (spooled to disk, up to the upload cap).
    router.add_upload("POST", "/admin/knowledge/import", kTenantAdmin, import);
    router.add("GET", "/admin/knowledge/miss", kTenantAdmin, misses);
    router.add("POST", "/admin/knowledge/miss/{id}/resolve", kTenantAdmin, resolve);
    router.add("PUT", "/admin/knowledge/{id}", kTenantAdmin, update);
    router.add("DELETE", "/admin/knowledge/{id}", kTenantAdmin, remove);
}

// Registers routes only, with no schema or seed.
const RegisterArea knowledge_routes{
    {.name = "knowledge_routes", .order = 80, .routes = add_routes}};

} // namespace

} // namespace yanchu
