// The open platform: administrators manage their company's applications and export the
// description of the open interfaces; other systems call those interfaces with an
// application's credentials (POST /api/openapi/<path>, see openplatform/interfaces.hpp).
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "openplatform/apps.hpp"
#include "openplatform/interfaces.hpp"

namespace yanchu {

namespace {

// Only create and reset_secret answer with this, so they are the only responses that carry the
// secret.
nlohmann::json credentials_json(const Credentials& c) {
    return {{"app_id", c.app_id}, {"secret", c.secret}};
}

Response list(Request& req) {
    nlohmann::json items = list_apps(req.app.db, req.user().tenant());
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

Response create(Request& req) {
    // The body is parsed into AppFields before anything is written, and success returns the new
    // credentials with 201.
    AppFields f = app_fields(req.json());
    return Response::json(credentials_json(create_app(req.app.db, req.user().tenant(), f)), 201);
}

Response update(Request& req) {
    std::int64_t id = req.param_id("id");
    AppFields f = app_fields(req.json());
    update_app(req.app.db, req.user().tenant(), id, f);
    return nlohmann::json{{"ok", true}};
}

// Returns the app id together with the new secret from reset_app_secret.
Response reset_secret(Request& req) {
    return credentials_json(reset_app_secret(req.app.db, req.user().tenant(), req.param_id("id")));
}

Response toggle(Request& req) {
    toggle_app(req.app.db, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

Response remove(Request& req) {
    // delete_app receives the whole App rather than just the database, unlike the other app calls
    // here.
    delete_app(req.app, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

Response export_document(Request& req) {
    // The exported document's base address is the server's public base followed by /api.
    return openapi_document(req.public_base() + "/api");
}

// The returned handler captures the interface pointer. The tenant is taken from the X-App-Id and
// X-App-Secret headers, with a missing header passed as an empty string, never from the body. The
// body is read only after admit_open_call.
Handler open_handler(const OpenInterface* spec) {
    return [spec](Request& req) -> Response {
        std::int64_t tenant = admit_open_call(req.app, req.header("X-App-Id").value_or(""),
                                              req.header("X-App-Secret").value_or(""));
        JsonBody body = req.json();
        OpenCall call{req.app, tenant, body};
        return spec->handler(call);
    };
}

void add_routes(Router& router) {
    router.add("GET", "/openapi/apps", kTenantAdmin, list);
    router.add("POST", "/openapi/apps", kTenantAdmin, create);
    router.add("PUT", "/openapi/apps/{id}", kTenantAdmin, update);
    router.add("POST", "/openapi/apps/{id}/reset-secret", kTenantAdmin, reset_secret);
    router.add("POST", "/openapi/apps/{id}/toggle", kTenantAdmin, toggle);
    router.add("DELETE", "/openapi/apps/{id}", kTenantAdmin, remove);
    router.add("GET", "/openapi/export", kTenantAdmin, export_document);
    // Each open interface gets its own public route with no login role. Admission happens inside
    // the handler instead.
    for (const OpenInterface* spec : open_interfaces())
        router.add_public("POST", "/openapi/" + spec->path, open_handler(spec));
}

// Registers only these routes, with no schema or seed.
const RegisterArea open_platform_routes{
    {.name = "openplatform-routes", .order = 30, .routes = add_routes}};

} // namespace

} // namespace yanchu
