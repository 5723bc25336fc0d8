// Channels: the console's records (GET/POST /channels, PUT/DELETE /channels/{id}, toggle), the
// addresses platforms call with their users' messages (the official account's, WeCom's and
// Douyin's callbacks, the mini program's and the web channel's message paths; see
// channels/inbound.hpp) and scan-to-authorise binding with the messaging provider's
// authorisation page.
#include "channels/binding.hpp"
#include "channels/callbacks.hpp"
#include "channels/douyin_protocol.hpp"
#include "channels/inbound.hpp"
#include "channels/messaging.hpp"
#include "channels/store.hpp"
#include "channels/wechat_protocol.hpp"
#include "channels/wecom_protocol.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/html.hpp"
#include "core/http_error.hpp"
#include "core/outside_input.hpp"
#include "core/random_id.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"

#include <glib.h>
#include <regex>

namespace yanchu {

namespace {

// The name limit counts characters with utf8_length. The AppID and AppSecret limits count bytes
// with size().
constexpr std::size_t kMaxNameChars = 50;
constexpr std::size_t kMaxAppIdChars = 64;
constexpr std::size_t kMaxSecretChars = 128;

// The form is checked one rule at a time, and the first rule that fails throws with its own
// message. The name and AppID are trimmed, but the secret and the AES key are kept exactly as
// sent.
ChannelFields read_form(Request& req) {
    JsonBody body = req.json();
    ChannelFields f{trimmed(body.string_or("name", "")), body.string_or("channel_type", ""),
                    trimmed(body.string_or("app_id", "")), body.string_or("app_secret", ""),
                    body.string_or("aes_key", "")};
    if (f.name.empty()) throw_invalid("请填写渠道名称");
    if (utf8_length(f.name) > kMaxNameChars) throw_invalid("渠道名称不能超过 50 个字");
    if (!is_channel_type(f.channel_type))
        throw_invalid("渠道类型不正确，可选：web、wechat_mp、miniapp、wecom、douyin");
    // A web channel never stores an AppID, even when one is sent. Because it is cleared before the
    // length check, a long AppID on a web channel is not refused.
    if (f.channel_type == "web") f.app_id.clear();
    if (f.app_id.size() > kMaxAppIdChars) throw_invalid("AppID 不能超过 64 个字符");
    if (f.app_secret.size() > kMaxSecretChars) throw_invalid("AppSecret 不能超过 128 个字符");
    // The EncodingAESKey is optional. It is checked only when it is given.
    if (!f.aes_key.empty() && !wecom::aes_key(f.aes_key))
        throw_invalid("EncodingAESKey 应为 43 位字母或数字");
    return f;
}

// The lookup carries the caller's company, so another company's channel id gets the same "not
// found" as a deleted channel.
Channel owned_channel(Request& req) {
    auto c = find_channel(req.app.db, req.param_id("id"), req.user().tenant());
    if (!c) throw_not_found("渠道不存在或已被删除");
    return *c;
}

Response list_channels(Request& req) {
    // The public base address is read once and passed to every record.
    std::string base = req.public_base();
    nlohmann::json items = nlohmann::json::array();
    for (const Channel& c : company_channels(req.app.db, req.user().tenant()))
        items.push_back(channel_record(c, base));
    // There is no paging: total is simply the number of items returned.
    std::size_t total = items.size();
    return nlohmann::json{{"items", std::move(items)}, {"total", total}};
}

Response create_channel(Request& req) {
    std::int64_t tenant = req.user().tenant();
    ChannelFields f = read_form(req);
    std::int64_t id = yanchu::create_channel(req.app.db, req.app.options.data_dir, tenant, f);
    // The channel is read back after it is stored, so the answer shows the record as saved rather
    // than as submitted.
    return channel_record(*find_channel(req.app.db, id, tenant), req.public_base());
}

Response update_channel(Request& req) {
    // Ownership is checked before the form, so another company's id gets "not found" even when its
    // body is invalid.
    Channel c = owned_channel(req);
    ChannelFields f = read_form(req);
    yanchu::update_channel(req.app.db, req.app.options.data_dir, c, f);
    return channel_record(*find_channel(req.app.db, c.id, c.tenant_id), req.public_base());
}

Response toggle_channel(Request& req) {
    Channel c = owned_channel(req);
    // The status returned is the one toggle_channel reports after the switch.
    return nlohmann::json{{"id", c.id}, {"status", yanchu::toggle_channel(req.app.db, c)}};
}

Response delete_channel(Request& req) {
    Channel c = owned_channel(req);
    yanchu::delete_channel(req.app.db, c);
    return nlohmann::json{{"ok", true}};
}

// --- Platform side -------------------------------------------------------------------------

// A channel a platform names by id: unknown, deleted and the wrong type are all "not found".
Channel platform_channel(Request& req, const char* type) {
    // There is no signed-in user on platform calls, so the lookup uses the id alone. A null type
    // accepts a channel of any type.
    auto c = find_channel(req.app.db, req.param_id("id"));
    if (!c || (type && c->channel_type != type)) throw_not_found("渠道不存在或已被删除");
    return *c;
}

Response plain(std::string text, int status = 200) {
    Response r = Response::bytes(std::move(text), "text/plain; charset=utf-8");
    r.status = status;
    return r;
}

wechat::ParsedXml strict_xml(std::string_view text) {
    // A parse failure becomes a 400 that carries the parser's own error text.
    auto xml = wechat::parse_message(text);
    if (!xml.ok) throw HttpError(400, "消息格式不正确：" + xml.error);
    return xml;
}

// --- WeChat official account (plaintext mode) ---

Response wechat_verify(Request& req, const Channel& c) {
    // The signature is checked before the enabled flag, so only a correctly signed request learns
    // whether the channel is disabled. A valid request gets its echostr back unchanged.
    refuse_stale_or_forged(wechat::verify(c.token, req.query_or("timestamp", ""),
                                          req.query_or("nonce", ""), req.query_or("signature", ""),
                                          now_unix()));
    require_enabled(c);
    return plain(req.query_or("echostr", ""));
}

Response wechat_message(Request& req, const Channel& c) {
    refuse_stale_or_forged(wechat::verify(c.token, req.query_or("timestamp", ""),
                                          req.query_or("nonce", ""), req.query_or("signature", ""),
                                          now_unix()));
    require_enabled(c);
    // A request with no encrypt_type counts as plaintext. Any other mode is refused.
    if (req.query("encrypt_type").value_or("raw") != "raw")
        throw HttpError(400, "只支持明文模式，请在公众号后台把消息加解密方式设为「明文模式」");
    auto xml = strict_xml(req.body());
    auto m = chat_message_of(xml);
    // Non-chat messages are answered with "success", so the platform treats them as handled.
    if (!m) return plain("success");
    std::string openid = wechat::field(xml, "FromUserName");
    // A MsgId that was seen before marks a resend. It is acknowledged and not processed a second
    // time.
    if (!first_time_seen(req.app.db, c, wechat::field(xml, "MsgId"))) return plain("success");
    InboundResult result = receive_platform_message(req.app, c, openid, *m);
    if (result.replies.empty()) return plain("success");
    // All replies are joined into one passive reply, addressed back to the sender from the account
    // that received the message.
    return Response::bytes(wechat::text_reply(openid, wechat::field(xml, "ToUserName"),
                                              joined_replies(result.replies), now_unix()),
                           "application/xml; charset=utf-8");
}

// --- WeCom application ("设置API接收") ---

// WeCom drops the connection after 5 s and resends; an answer not ready well before that goes
// out through the messaging provider instead of the passive reply.
constexpr gint64 kWecomReplyMicros = 4 * G_USEC_PER_SEC;

// WeCom signs with msg_signature, not the signature parameter that the official account uses.
WecomSigned wecom_signed(Request& req) {
    return {req.query_or("timestamp", ""), req.query_or("nonce", ""),
            req.query_or("msg_signature", "")};
}

Response wecom_verify(Request& req, const Channel& c) {
    // Unlike the official account, the verify step does not check require_enabled. The echostr
    // goes through wecom_open with the signed query, and its result is the answer.
    WecomSetup setup = wecom_setup(req.app.options.data_dir, c);
    return plain(wecom_open(c, setup, wecom_signed(req), req.query_or("echostr", "")));
}

Response wecom_message(Request& req, const Channel& c) {
    // The clock starts before decryption, so the time limit also covers opening the envelope and
    // running the engine.
    gint64 started = g_get_monotonic_time();
    WecomSetup setup = wecom_setup(req.app.options.data_dir, c);
    // The XML is parsed twice: first the outer envelope, then the plaintext that wecom_open yields
    // from its Encrypt field.
    auto envelope = strict_xml(req.body());
    auto xml =
        strict_xml(wecom_open(c, setup, wecom_signed(req), wechat::field(envelope, "Encrypt")));
    auto m = chat_message_of(xml);
    // An empty answer: received, nothing to reply, no resend.
    if (!m) return plain("");
    std::string member = wechat::field(xml, "FromUserName");
    if (!first_time_seen(req.app.db, c, wechat::field(xml, "MsgId"))) return plain("");
    // AgentID is kept in the context, and the same context goes to push_replies when the answer is
    // late.
    nlohmann::json context = {{"agent_id", wechat::field(xml, "AgentID")}};
    InboundResult result = receive_platform_message(req.app, c, member, *m, context);
    if (result.replies.empty()) return plain("");
    // For example, if the engine took 4.5 s, then 4,500,000 µs exceeds 4,000,000, so the replies
    // are pushed and the passive answer is empty.
    if (g_get_monotonic_time() - started > kWecomReplyMicros) {
        push_replies(req.app, c, member, result.replies, context);
        return plain("");
    }
    return Response::bytes(wecom_sealed_reply(c, setup, member, joined_replies(result.replies)),
                           "application/xml; charset=utf-8");
}

// --- Douyin private messages ("开发配置 → Webhooks") ---

Response douyin_event(Request& req, const Channel& c) {
    // The signature is checked on the raw body before the event is parsed.
    check_douyin_event(req.app.options.data_dir, c, req.header("X-Douyin-Signature").value_or(""),
                       req.body());
    auto event = douyin::parse_event(req.body());
    if (!event.ok) throw HttpError(400, "事件格式不正确：" + event.error);
    // An event names the application it was pushed for; one meant for another application
    // (a copied callback address) is not this channel's, however it was signed.
    if (!c.app_id.empty() && !event.client_key.empty() && event.client_key != c.app_id)
        throw HttpError(403, "事件的 client_key 与该渠道的 Client Key 不符");
    // The webhook check is answered before deduplication and before any message handling.
    if (event.event == "verify_webhook") return douyin::challenge_answer(event);
    auto m = douyin::private_text(event);
    // The company's own sends (im_send_msg), other events and kinds are acknowledged only.
    if (!m) return nlohmann::json::object();
    std::string event_id = req.header("Msg-Id").value_or("");
    // The Msg-Id header is the preferred deduplication key. The event's own message id is used
    // only when that header is missing or empty.
    if (!first_time_seen(req.app.db, c, event_id.empty() ? m->message_id : event_id))
        return nlohmann::json::object();
    NewMessage message;
    message.content = m->text;
    nlohmann::json context = {{"account_open_id", m->account},
                              {"conversation_short_id", m->conversation_id},
                              {"server_message_id", m->message_id}};
    InboundResult result = receive_platform_message(req.app, c, m->sender, message, context);
    // Douyin replies never go in the HTTP answer. They are always pushed, even when there are
    // none, and the webhook gets an empty object.
    push_replies(req.app, c, m->sender, result.replies, context);
    return nlohmann::json::object();
}

// The one callback address of the official account, WeCom and Douyin channels.
Response callback_verify(Request& req) {
    // Douyin channels have no GET verification here, so they fall through to "not found" just like
    // the mini program and web channels.
    Channel c = platform_channel(req, nullptr);
    if (c.channel_type == "wechat_mp") return wechat_verify(req, c);
    if (c.channel_type == "wecom") return wecom_verify(req, c);
    throw_not_found("渠道不存在或已被删除");
}

Response callback_message(Request& req) {
    Channel c = platform_channel(req, nullptr);
    if (c.channel_type == "wechat_mp") return wechat_message(req, c);
    if (c.channel_type == "wecom") return wecom_message(req, c);
    if (c.channel_type == "douyin") return douyin_event(req, c);
    throw_not_found("渠道不存在或已被删除");
}

nlohmann::json inbound_answer(const InboundResult& r) {
    return {{"session_id", r.session_id}, {"status", r.status}, {"replies", r.replies}};
}

// The mini program path does no deduplication and has no explicit enabled check of its own. It
// passes openid and content straight to the engine.
Response miniapp_message(Request& req) {
    Channel c = platform_channel(req, "miniapp");
    JsonBody body = req.json();
    std::string openid = body.string("openid");
    NewMessage m;
    m.content = body.string("content");
    return inbound_answer(receive_platform_message(req.app, c, openid, m));
}

Response miniapp_code2session(Request& req) {
    Channel c = platform_channel(req, "miniapp");
    // This route checks the enabled flag itself and refuses with 403 before it calls the provider.
    if (!c.enabled) throw HttpError(403, "渠道已停用，不接收消息");
    std::string code = req.query_or("code", "");
    // A missing code and one longer than 128 characters get the same "missing" message.
    if (code.empty() || code.size() > 128) throw_invalid("缺少登录凭证 code");
    auto openid = messaging_provider().code_to_openid(c, code);
    if (!openid) throw HttpError(400, "登录凭证无效或已过期，请重新调用 wx.login");
    return nlohmann::json{{"openid", *openid}};
}

// Only client_id is read with string(). The content and media fields fall back to empty strings.
Response web_message(Request& req) {
    Channel c = platform_channel(req, "web");
    JsonBody body = req.json();
    std::string client_id = body.string("client_id");
    NewMessage m;
    m.content = body.string_or("content", "");
    m.media_type = body.string_or("media_type", "");
    m.media_url = body.string_or("media_url", "");
    m.file_name = body.string_or("file_name", "");
    return inbound_answer(receive_platform_message(req.app, c, client_id, m));
}

// --- Scan-to-authorise binding --------------------------------------------------------------

Response bind_status(Request& req) {
    // The tenant value is discarded. It is read only so that this route requires of the caller
    // whatever reading it requires.
    req.user().tenant();
    return nlohmann::json{{"configured", messaging_provider().supports_binding()},
                          {"provider", messaging_provider().name()}};
}

Response bind_url(Request& req) {
    std::int64_t tenant = req.user().tenant();
    // When the provider cannot bind, the route answers 503 and the administrator falls back to
    // typing the AppID and secret by hand.
    if (!messaging_provider().supports_binding())
        throw HttpError(503, "当前消息平台不支持扫码授权，请手动填写 AppID 与 AppSecret");
    JsonBody body = req.json();
    // With no auth_type given, it defaults to 3, the official account. Values outside 1 to 3 are
    // refused.
    std::int64_t auth_type = body.integer_or("auth_type", 3);
    if (auth_type < 1 || auth_type > 3)
        throw_invalid("auth_type 只能是 1（小程序）、2（全部）或 3（公众号）");
    // The ticket stores the company, the auth_type and the redirect. The authorise page and its
    // confirmation later read them back with live_ticket.
    std::string ticket =
        open_bind_ticket(req.app.db, tenant, auth_type, body.string_or("redirect", ""));
    return nlohmann::json{
        {"url", req.public_base() + "/api/channels/wechat/authorize?ticket=" + ticket}};
}

// The body is inserted without escaping. Callers escape the values they put into it, such as the
// ticket and the quota detail, with html_escaped.
Response html(std::string body, int status = 200) {
    Response r = Response::bytes(
        "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>模拟授权</title><style>body{font-family:sans-serif;background:#f4f6fb;"
        "display:flex;justify-content:center;padding:40px 16px;color:#1e293b}"
        "main{background:#fff;border-radius:12px;padding:24px;max-width:420px;width:100%;"
        "box-shadow:0 4px 16px rgba(15,23,42,.08)}h1{font-size:20px;margin:0 0 12px}"
        "label{display:block;margin:14px 0 6px}input{width:100%;box-sizing:border-box;"
        "padding:8px;border:1px solid #cbd5e1;border-radius:8px;font-size:14px}"
        "button{margin-top:18px;width:100%;padding:10px;border:0;border-radius:8px;"
        "background:#16a34a;color:#fff;font-size:15px;cursor:pointer}"
        "p{color:#475569;line-height:1.6}</style></head><body><main>" +
            body + "</main></body></html>",
        "text/html; charset=utf-8");
    r.status = status;
    // The page is the service's own: no script, no framing by other sites.
    r.header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                        "form-action 'self'; frame-ancestors 'none'");
    return r;
}

Response authorize_page(Request& req) {
    std::string ticket = req.query_or("ticket", "");
    // A ticket that is unknown, already used or expired gets a 404 page instead of the form.
    auto t = live_ticket(req.app.db, ticket);
    if (!t)
        return html("<h1>授权链接已失效</h1><p>链接已使用或已超过 10 "
                    "分钟，请回到渠道接入页重新发起绑定。</p>",
                    404);
    // For example, with auth_type 1 the default becomes "wxmini" plus 12 hex characters, 18 in
    // all. That is well under the field's 64-character limit and matches the AppID pattern checked
    // on confirmation.
    std::string demo_app_id =
        std::string(t->auth_type == 1 ? "wxmini" : "wxmp") + random_hex_id().substr(0, 12);
    return html(
        std::string("<h1>模拟授权</h1><p>演示消息平台：确认后，") + bound_what(t->auth_type) +
        "将授权给本企业，并自动创建（或更新）一个扫码绑定的渠道。</p>"
        "<form method=\"post\" action=\"/api/channels/wechat/authorize\">"
        "<input type=\"hidden\" name=\"ticket\" value=\"" +
        html_escaped(ticket) + "\"><label for=\"app_id\">" + bound_what(t->auth_type) +
        " AppID</label><input id=\"app_id\" name=\"app_id\" value=\"" + html_escaped(demo_app_id) +
        "\" maxlength=\"64\" required><button type=\"submit\">确认授权</button></form>");
}

Response authorize_confirm(Request& req) {
    auto fields = decode_form(req.body());
    db::Database& db = req.app.db;
    auto t = live_ticket(db, fields["ticket"]);
    if (!t) return html("<h1>授权链接已失效</h1><p>请回到渠道接入页重新发起绑定。</p>", 404);
    std::string app_id = trimmed(fields["app_id"]);
    // This pattern is stricter than the console form: after trimming, it allows only 1 to 64
    // letters, digits or underscores. For example, "wx_1" passes, while "wx-1" gets the 422 page.
    static const std::regex app_id_form("^[A-Za-z0-9_]{1,64}$");
    if (!std::regex_match(app_id, app_id_form))
        return html(
            "<h1>AppID 不正确</h1><p>AppID 只能包含字母、数字和下划线。请返回上一页修改。</p>",
            422);
    std::string quota_detail;
    // bind_channel can still report the ticket gone after the check above succeeded, and that case
    // gets the same 404 page. Going over quota shows the detail that bind_channel filled in.
    switch (bind_channel(db, fields["ticket"], *t, app_id, quota_detail)) {
    case BindResult::ticket_gone:
        return html("<h1>授权链接已失效</h1><p>请回到渠道接入页重新发起绑定。</p>", 404);
    case BindResult::over_quota:
        return html("<h1>授权未完成</h1><p>" + html_escaped(quota_detail) + "</p>", 403);
    case BindResult::bound:
        break;
    }
    // A 303 makes the browser follow with a GET to the redirect stored in the ticket, so reloading
    // does not resubmit the form.
    Response r = plain("", 303);
    r.header("Location", t->redirect);
    return r;
}

// The console routes need kAdmins. The platform and authorisation addresses are public, and their
// checks are the signatures, tickets and channel lookups inside the handlers.
void add_routes(Router& router) {
    router.add("GET", "/channels", kAdmins, list_channels);
    router.add("POST", "/channels", kAdmins, create_channel);
    router.add("PUT", "/channels/{id}", kAdmins, update_channel);
    router.add("DELETE", "/channels/{id}", kAdmins, delete_channel);
    router.add("POST", "/channels/{id}/toggle", kAdmins, toggle_channel);

    router.add("GET", "/channels/wechat/bind-status", kAdmins, bind_status);
    router.add("POST", "/channels/wechat/bind-url", kAdmins, bind_url);
    router.add_public("GET", "/channels/wechat/authorize", authorize_page);
    router.add_public("POST", "/channels/wechat/authorize", authorize_confirm);

    router.add_public("GET", "/channels/{id}/callback", callback_verify);
    router.add_public("POST", "/channels/{id}/callback", callback_message);
    router.add_public("POST", "/channels/{id}/miniapp/message", miniapp_message);
    router.add_public("GET", "/channels/{id}/miniapp/code2session", miniapp_code2session);
    router.add_public("POST", "/channels/{id}/web/message", web_message);
}

// The routes are registered under order 31.
const RegisterArea channel_routes{{.name = "channel-routes", .order = 31, .routes = add_routes}};

} // namespace

} // namespace yanchu
