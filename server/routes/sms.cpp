// SMS verification codes for the chat page (binding a number to a conversation) and for
// self-service registration (session_id "register"), the demo provider's outbox, and the
// company's account and templates.
#include "conversations/store.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/rate_limit.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "sms/codes.hpp"
#include "sms/notify.hpp"

namespace yanchu {

namespace {

constexpr const char* kRegisterScope = "register";
constexpr int kOutboxLimit = 100;
// Codes one address may ask for, whatever the numbers (each number also has its own limits,
// see sms/codes.hpp).
constexpr std::size_t kCodesPerAddress = 10;
constexpr std::chrono::hours kCodesWindow{1};

struct CodeTarget {
    std::string mobile;
    std::string scope;
    std::optional<Conversation> conversation; // empty for registration
};

CodeTarget code_target(Request& req, const JsonBody& body) {
    CodeTarget t;
    t.mobile = body.string("mobile", "手机号");
    t.scope = body.string("session_id", "会话");
    if (!is_mainland_mobile(t.mobile)) throw_invalid("请输入正确的手机号");
    if (t.scope != kRegisterScope) {
        t.conversation = find_conversation(req.app.db, t.scope);
        if (!t.conversation) throw_not_found("会话不存在，请刷新页面后重试");
    }
    return t;
}

Response request_code(Request& req) {
    CodeTarget t = code_target(req, req.json());
    limit_address(req, "sms-code", kCodesPerAddress, kCodesWindow, "验证码请求过于频繁");
    std::optional<std::int64_t> tenant;
    if (t.conversation) tenant = t.conversation->tenant_id;
    send_verification_code(req.app.db, t.mobile, t.scope, tenant);
    return nlohmann::json{{"ok", true}, {"resend_seconds", kResendSeconds}};
}

Response check_code(Request& req) {
    JsonBody body = req.json();
    CodeTarget t = code_target(req, body);
    std::string code = body.string("code", "验证码");
    check_verification_code(req.app.db, t.mobile, t.scope, code);
    if (t.conversation)
        req.app.db.execute("UPDATE conversations SET customer_phone = ? WHERE id = ?", t.mobile,
                           t.conversation->id);
    return nlohmann::json{{"ok", true}};
}

// The demo provider's sent messages: an administrator sees the company's, the platform
// operator every message (registration codes included). Newest first.
Response outbox(Request& req) {
    const Caller& caller = req.user();
    auto st = req.app.db.query("SELECT id, mobile, purpose, text, provider, status, created_at"
                               " FROM sms_outbox WHERE (? IS NULL OR tenant_id = ?)"
                               " ORDER BY id DESC LIMIT ?",
                               caller.tenant_id, caller.tenant_id, kOutboxLimit);
    nlohmann::json items = nlohmann::json::array();
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"mobile", st.text(1)},
                         {"purpose", st.text(2)},
                         {"text", st.text(3)},
                         {"provider", st.text(4)},
                         {"status", st.text(5)},
                         {"created_at", st.text(6)}});
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

// The SMS page: the account, the approved templates (synchronised on every read) and the
// chosen notification template.
Response templates(Request& req) {
    return sync_sms_templates(req.app.db, req.user().tenant());
}

Response choose_template(Request& req) {
    std::string code = trimmed(req.json().string_or("notify_template_code", ""));
    return nlohmann::json{
        {"notify_template_code", choose_notify_template(req.app.db, req.user().tenant(), code)}};
}

void add_routes(Router& router) {
    router.add_public("POST", "/sms/verify-code", request_code);
    router.add_public("POST", "/sms/verify-code/check", check_code);
    router.add("GET", "/admin/sms/outbox", kAdmins, outbox);
    router.add("GET", "/admin/sms/templates", kTenantAdmin, templates);
    router.add("PUT", "/admin/sms/templates", kTenantAdmin, choose_template);
}

const RegisterArea sms_routes{{.name = "sms-codes", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
