// The company's system settings record and sensitive words (administrators), and the chat
// window's look for the embed widget (public).
#include "settings/settings.hpp"

#include "conversations/visitor_tenant.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/outside_input.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "settings/sensitive.hpp"

namespace yanchu {

namespace {

constexpr int kHitsLimit = 200;

Response get_settings(Request& req) {
    return read_settings(req.app.db, req.user().tenant());
}

// The body is the page's list of {key, value} pairs (an object {"items": [...]} is read alike).
Response put_settings(Request& req) {
    nlohmann::json body = parse_body_json(req.body());
    if (body.is_object() && body.contains("items")) body = body["items"];
    if (!body.is_array()) throw_invalid("设置内容应为 key、value 成对的列表");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const nlohmann::json& item : body) {
        auto key = item.is_object() ? item.find("key") : item.end();
        auto value = item.is_object() ? item.find("value") : item.end();
        if (!item.is_object() || key == item.end() || value == item.end() || !key->is_string() ||
            !value->is_string())
            throw_invalid("每个设置项都应有文本 key 和文本 value");
        pairs.emplace_back(key->get<std::string>(), value->get<std::string>());
    }
    save_settings(req.app.db, req.user().tenant(), pairs);
    return read_settings(req.app.db, req.user().tenant());
}

Response list_words(Request& req) {
    return list_sensitive_words(req.app.db, req.user().tenant());
}

Response add_word(Request& req) {
    JsonBody body = req.json();
    std::int64_t id =
        add_sensitive_word(req.app.db, req.user().tenant(), body.string("word", "敏感词"),
                           body.string_or("action", "block"));
    return Response::json({{"id", id}}, 201);
}

Response delete_word(Request& req) {
    delete_sensitive_word(req.app.db, req.user().tenant(), req.param_id("id"));
    return nlohmann::json{{"ok", true}};
}

Response list_hits(Request& req) {
    return nlohmann::json{
        {"items", list_sensitive_hits(req.app.db, req.user().tenant(), kHitsLimit)}};
}

// GET /chat/widget-settings?source=<page address>&lang=zh|en: the floating window's size,
// colour and texts of the company the page belongs to (same rule as POST /chat/session).
Response widget_settings(Request& req) {
    std::string lang = req.query_or("lang", "zh") == "en" ? "en" : "zh";
    auto tenant = tenant_for_visitor(req.app.db, req.query_or("source", ""));
    if (!tenant) throw HttpError(503, "在线客服暂未开通");
    return read_widget_settings(req.app.db, *tenant, lang);
}

void add_routes(Router& router) {
    router.add("GET", "/admin/settings", kTenantAdmin, get_settings);
    router.add("PUT", "/admin/settings", kTenantAdmin, put_settings);
    router.add("GET", "/admin/sensitive", kTenantAdmin, list_words);
    router.add("POST", "/admin/sensitive", kTenantAdmin, add_word);
    router.add("DELETE", "/admin/sensitive/{id}", kTenantAdmin, delete_word);
    router.add("GET", "/admin/sensitive/hits", kTenantAdmin, list_hits);
    router.add_public("GET", "/chat/widget-settings", widget_settings);
}

const RegisterArea settings_routes{{.name = "settings-routes", .order = 30, .routes = add_routes}};

} // namespace

} // namespace yanchu
