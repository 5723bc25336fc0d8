// The company's webhooks, their delivery log and the test push. Delivery itself is in
// webhooks/webhooks.hpp.
#include "webhooks/webhooks.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/random_id.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

#include <memory>

namespace yanchu {

namespace {

Response list(Request& req) {
    nlohmann::json items = list_webhooks(req.app.db, req.user().tenant());
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

Response logs(Request& req) {
    return nlohmann::json{{"items", delivery_log(req.app.db, req.user().tenant())}};
}

Response create(Request& req) {
    WebhookFields f = webhook_fields(req.json());
    return Response::json({{"id", create_webhook(req.app, req.user().tenant(), f)}}, 201);
}

Response update(Request& req) {
    std::int64_t id = req.param_id("id");
    WebhookFields f = webhook_fields(req.json());
    update_webhook(req.app, req.user().tenant(), id, f);
    return nlohmann::json{{"ok", true}};
}

Response remove(Request& req) {
    delete_webhook(req.app.db, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

// A `test` notice through the same signing and client as real events; the call waits for the
// callback's answer without holding a thread.
Response test_push(Request& req) {
    Event event{.seq = 0,
                .id = random_hex_id(),
                .tenant_id = req.user().tenant(),
                .code = "test",
                .created_at = iso_local_now(),
                .data = {{"message", "这是一条来自砚川云的测试推送"}}};
    auto notice = std::make_shared<PreparedNotice>(
        prepare_notice(req.app, req.user().tenant(), req.param_id("id"), event));
    App* app = &req.app;
    return Response::waiting([notice, app](Response::Reply reply) {
        send_outbound(notice->request, [notice, app, reply](OutboundResponse answer) {
            reply([notice, app, answer]() -> Response {
                log_delivery(app->db, *notice, answer, 1);
                nlohmann::json status =
                    answer.status > 0 ? nlohmann::json(answer.status) : nlohmann::json();
                return nlohmann::json{{"status_code", status},
                                      {"ok", answer.ok()},
                                      {"error", answer.error},
                                      {"duration_ms", answer.duration_ms}};
            });
        });
    });
}

void add_routes(Router& router) {
    router.add("GET", "/webhooks", kTenantAdmin, list);
    router.add("GET", "/webhooks/logs", kTenantAdmin, logs);
    router.add("POST", "/webhooks", kTenantAdmin, create);
    router.add("PUT", "/webhooks/{id}", kTenantAdmin, update);
    router.add("DELETE", "/webhooks/{id}", kTenantAdmin, remove);
    router.add("POST", "/webhooks/{id}/test", kTenantAdmin, test_push);
}

const RegisterArea webhooks_routes{{.name = "webhooks-routes", .order = 30, .routes = add_routes}};

} // namespace

} // namespace yanchu
