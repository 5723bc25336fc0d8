// Channels: the console's records (GET/POST /channels, PUT/DELETE /channels/{id}, toggle), the
// addresses platforms call with their users' messages (see channels/inbound.hpp) and
// scan-to-authorise binding with the messaging provider's authorisation page.
#include "channels/inbound.hpp"
#include "channels/messaging.hpp"
#include "channels/store.hpp"
#include "channels/wechat_protocol.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "core/random_id.hpp"
#include "core/router.hpp"
#include "core/sealed_secrets.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"

#include <libsoup/soup.h>
#include <regex>

namespace yanchu {

namespace {

constexpr std::size_t kMaxNameChars = 50;
constexpr std::size_t kMaxAppIdChars = 64;
constexpr std::size_t kMaxSecretChars = 128;
constexpr long kBindTicketSeconds = 600;

struct ChannelForm {
    std::string name;
    std::string channel_type;
    std::string app_id;
    std::string app_secret;
    std::string aes_key;
};

ChannelForm read_form(Request& req) {
    JsonBody body = req.json();
    ChannelForm f{trimmed(body.string_or("name", "")), body.string_or("channel_type", ""),
                  trimmed(body.string_or("app_id", "")), body.string_or("app_secret", ""),
                  body.string_or("aes_key", "")};
    if (f.name.empty()) throw_invalid("请填写渠道名称");
    if (utf8_length(f.name) > kMaxNameChars) throw_invalid("渠道名称不能超过 50 个字");
    if (!is_channel_type(f.channel_type))
        throw_invalid("渠道类型不正确，可选：web、wechat_mp、miniapp、wecom、douyin");
    if (f.channel_type == "web") f.app_id.clear();
    if (f.app_id.size() > kMaxAppIdChars) throw_invalid("AppID 不能超过 64 个字符");
    if (f.app_secret.size() > kMaxSecretChars) throw_invalid("AppSecret 不能超过 128 个字符");
    static const std::regex aes("^[A-Za-z0-9]{43}$");
    if (!f.aes_key.empty() && !std::regex_match(f.aes_key, aes))
        throw_invalid("EncodingAESKey 应为 43 位字母或数字");
    return f;
}

Channel owned_channel(Request& req) {
    auto c = find_channel(req.app.db, req.param_id("id"), req.user().tenant());
    if (!c) throw_not_found("渠道不存在或已被删除");
    return *c;
}

Response list_channels(Request& req) {
    std::int64_t tenant = req.user().tenant();
    std::string base = req.public_base();
    nlohmann::json items = nlohmann::json::array();
    auto st = req.app.db.query("SELECT id FROM channels WHERE tenant_id = ? ORDER BY id", tenant);
    while (st.step())
        if (auto c = find_channel(req.app.db, st.int64(0), tenant))
            items.push_back(channel_record(*c, base));
    std::size_t total = items.size();
    return nlohmann::json{{"items", std::move(items)}, {"total", total}};
}

Response create_channel(Request& req) {
    std::int64_t tenant = req.user().tenant();
    ChannelForm f = read_form(req);
    db::Database& db = req.app.db;
    db::Transaction tx(db);
    require_quota(db, tenant, Quota::channels);
    std::string now = iso_local_now();
    db.execute("INSERT INTO channels(tenant_id, name, channel_type, app_id, app_secret, aes_key,"
               " token, status, bind_type, created_at, updated_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, 1, '', ?, ?)",
               tenant, f.name, f.channel_type, f.app_id,
               seal_secret(req.app.options.data_dir, f.app_secret),
               seal_secret(req.app.options.data_dir, f.aes_key), new_channel_token(), now, now);
    std::int64_t id = db.last_insert_id();
    tx.commit();
    return channel_record(*find_channel(db, id, tenant), req.public_base());
}

Response update_channel(Request& req) {
    Channel c = owned_channel(req);
    ChannelForm f = read_form(req);
    db::Database& db = req.app.db;
    const auto& dir = req.app.options.data_dir;
    // An empty secret keeps the stored one: the page never sees secrets, so it cannot resend them.
    db.execute("UPDATE channels SET name = ?, channel_type = ?, app_id = ?,"
               " app_secret = CASE WHEN ? = '' THEN app_secret ELSE ? END,"
               " aes_key = CASE WHEN ? = '' THEN aes_key ELSE ? END, updated_at = ?"
               " WHERE id = ? AND tenant_id = ?",
               f.name, f.channel_type, f.app_id, f.app_secret, seal_secret(dir, f.app_secret),
               f.aes_key, seal_secret(dir, f.aes_key), iso_local_now(), c.id, c.tenant_id);
    return channel_record(*find_channel(db, c.id, c.tenant_id), req.public_base());
}

Response toggle_channel(Request& req) {
    Channel c = owned_channel(req);
    req.app.db.execute(
        "UPDATE channels SET status = ?, updated_at = ? WHERE id = ? AND tenant_id = ?",
        c.enabled ? 0 : 1, iso_local_now(), c.id, c.tenant_id);
    return nlohmann::json{{"id", c.id}, {"status", !c.enabled}};
}

Response delete_channel(Request& req) {
    Channel c = owned_channel(req);
    req.app.db.execute("DELETE FROM channels WHERE id = ? AND tenant_id = ?", c.id, c.tenant_id);
    return nlohmann::json{{"ok", true}};
}

// --- Platform side -------------------------------------------------------------------------

// A channel a platform names by id: unknown, deleted and the wrong type are all "not found".
Channel platform_channel(Request& req, const char* type) {
    auto c = find_channel(req.app.db, req.param_id("id"));
    if (!c || (type && c->channel_type != type)) throw_not_found("渠道不存在或已被删除");
    return *c;
}

Response plain(std::string text, int status = 200) {
    Response r = Response::bytes(std::move(text), "text/plain; charset=utf-8");
    r.status = status;
    return r;
}

// WeChat: the signature proves the platform sent it; a refusal stores nothing.
void check_wechat_signature(Request& req, const Channel& c) {
    auto v = wechat::verify(c.token, req.query_or("timestamp", ""), req.query_or("nonce", ""),
                            req.query_or("signature", ""), now_unix());
    if (v == wechat::Verdict::bad_signature) throw HttpError(403, "签名校验失败");
    if (v == wechat::Verdict::stale) throw HttpError(403, "请求已过期（时间戳超出 5 分钟）");
}

Response wechat_verify(Request& req) {
    Channel c = platform_channel(req, nullptr);
    if (c.channel_type != "wechat_mp")
        throw HttpError(501, "该渠道类型的消息回调暂未接入，目前只支持推送消息");
    check_wechat_signature(req, c);
    if (!c.enabled) throw HttpError(403, "渠道已停用，不接收消息");
    return plain(req.query_or("echostr", ""));
}

bool first_time_seen(db::Database& db, const Channel& c, const std::string& msg_id) {
    if (msg_id.empty()) return true;
    return db.execute("INSERT INTO channel_inbound_ids(channel_id, msg_id, created_at)"
                      " VALUES(?, ?, ?) ON CONFLICT(channel_id, msg_id) DO NOTHING",
                      c.id, msg_id, iso_local_now()) == 1;
}

Response wechat_message(Request& req) {
    Channel c = platform_channel(req, nullptr);
    if (c.channel_type != "wechat_mp")
        throw HttpError(501, "该渠道类型的消息回调暂未接入，目前只支持推送消息");
    check_wechat_signature(req, c);
    if (!c.enabled) throw HttpError(403, "渠道已停用，不接收消息");
    if (req.query("encrypt_type").value_or("raw") != "raw")
        throw HttpError(400, "只支持明文模式，请在公众号后台把消息加解密方式设为「明文模式」");
    auto xml = wechat::parse_message(req.body());
    if (!xml.ok) throw HttpError(400, "消息格式不正确：" + xml.error);
    auto field = [&](const char* name) {
        auto it = xml.fields.find(name);
        return it == xml.fields.end() ? std::string() : it->second;
    };
    std::string openid = field("FromUserName");
    std::string type = field("MsgType");
    NewMessage m;
    if (type == "text") {
        m.content = field("Content");
    } else if (type == "image") {
        m.media_type = "image";
        m.media_url = field("PicUrl");
    } else {
        // Events (subscribe, menu clicks) and kinds the chat cannot show: acknowledged only.
        return plain("success");
    }
    if (!first_time_seen(req.app.db, c, field("MsgId"))) return plain("success");
    InboundResult result = receive_platform_message(req.app, c, openid, m);
    if (result.replies.empty()) return plain("success");
    std::string text;
    for (const auto& reply : result.replies)
        text += (text.empty() ? "" : "\n\n") + reply;
    return Response::bytes(wechat::text_reply(openid, field("ToUserName"), text, now_unix()),
                           "application/xml; charset=utf-8");
}

nlohmann::json inbound_answer(const InboundResult& r) {
    return {{"session_id", r.session_id}, {"status", r.status}, {"replies", r.replies}};
}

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
    if (!c.enabled) throw HttpError(403, "渠道已停用，不接收消息");
    std::string code = req.query_or("code", "");
    if (code.empty() || code.size() > 128) throw_invalid("缺少登录凭证 code");
    auto openid = messaging_provider().code_to_openid(c, code);
    if (!openid) throw HttpError(400, "登录凭证无效或已过期，请重新调用 wx.login");
    return nlohmann::json{{"openid", *openid}};
}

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
    req.user().tenant();
    return nlohmann::json{{"configured", messaging_provider().supports_binding()},
                          {"provider", messaging_provider().name()}};
}

// Only a path of this console: never another site (an open redirect).
std::string safe_redirect(const std::string& wanted) {
    static const std::regex path("^/[A-Za-z0-9/_-]{0,100}$");
    if (std::regex_match(wanted, path) && !wanted.starts_with("//")) return wanted;
    return "/admin/channels";
}

Response bind_url(Request& req) {
    std::int64_t tenant = req.user().tenant();
    if (!messaging_provider().supports_binding())
        throw HttpError(503, "当前消息平台不支持扫码授权，请手动填写 AppID 与 AppSecret");
    JsonBody body = req.json();
    std::int64_t auth_type = body.integer_or("auth_type", 3);
    if (auth_type < 1 || auth_type > 3)
        throw_invalid("auth_type 只能是 1（小程序）、2（全部）或 3（公众号）");
    std::string ticket = random_hex_id();
    req.app.db.execute("INSERT INTO channel_bind_tickets(ticket, tenant_id, auth_type, redirect,"
                       " expires_at) VALUES(?, ?, ?, ?, ?)",
                       ticket, tenant, auth_type, safe_redirect(body.string_or("redirect", "")),
                       iso_local(now_unix() + kBindTicketSeconds));
    return nlohmann::json{
        {"url", req.public_base() + "/api/channels/wechat/authorize?ticket=" + ticket}};
}

struct BindTicket {
    std::int64_t tenant_id = 0;
    std::int64_t auth_type = 3;
    std::string redirect;
};

std::optional<BindTicket> live_ticket(db::Database& db, const std::string& ticket) {
    auto st = db.query("SELECT tenant_id, auth_type, redirect FROM channel_bind_tickets"
                       " WHERE ticket = ? AND used = 0 AND expires_at > ?",
                       ticket, iso_local_now());
    if (!st.step()) return std::nullopt;
    return BindTicket{st.int64(0), st.int64(1), st.text(2)};
}

std::string html_escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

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

const char* bound_what(std::int64_t auth_type) {
    return auth_type == 1 ? "小程序" : "公众号";
}

Response authorize_page(Request& req) {
    std::string ticket = req.query_or("ticket", "");
    auto t = live_ticket(req.app.db, ticket);
    if (!t)
        return html("<h1>授权链接已失效</h1><p>链接已使用或已超过 10 "
                    "分钟，请回到渠道接入页重新发起绑定。</p>",
                    404);
    std::string demo_app_id =
        std::string(t->auth_type == 1 ? "wxmini" : "wxmp") + random_hex_id().substr(0, 12);
    return html(
        std::string("<h1>模拟授权</h1><p>演示消息平台：确认后，") + bound_what(t->auth_type) +
        "将授权给本企业，并自动创建（或更新）一个扫码绑定的渠道。</p>"
        "<form method=\"post\" action=\"/api/channels/wechat/authorize\">"
        "<input type=\"hidden\" name=\"ticket\" value=\"" +
        html_escape(ticket) + "\"><label for=\"app_id\">" + bound_what(t->auth_type) +
        " AppID</label><input id=\"app_id\" name=\"app_id\" value=\"" + html_escape(demo_app_id) +
        "\" maxlength=\"64\" required><button type=\"submit\">确认授权</button></form>");
}

std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> out;
    std::string text(body);
    GHashTable* table = soup_form_decode(text.c_str());
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
        out[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
    g_hash_table_destroy(table);
    return out;
}

Response authorize_confirm(Request& req) {
    auto fields = form_fields(req.body());
    db::Database& db = req.app.db;
    auto t = live_ticket(db, fields["ticket"]);
    if (!t) return html("<h1>授权链接已失效</h1><p>请回到渠道接入页重新发起绑定。</p>", 404);
    std::string app_id = trimmed(fields["app_id"]);
    static const std::regex app_id_form("^[A-Za-z0-9_]{1,64}$");
    if (!std::regex_match(app_id, app_id_form))
        return html(
            "<h1>AppID 不正确</h1><p>AppID 只能包含字母、数字和下划线。请返回上一页修改。</p>",
            422);
    std::string type = t->auth_type == 1 ? "miniapp" : "wechat_mp";
    std::string now = iso_local_now();
    {
        db::Transaction tx(db);
        if (db.execute("UPDATE channel_bind_tickets SET used = 1 WHERE ticket = ? AND used = 0",
                       fields["ticket"]) != 1)
            return html("<h1>授权链接已失效</h1><p>请回到渠道接入页重新发起绑定。</p>", 404);
        // Authorising the same account again updates its channel instead of adding one.
        int updated = db.execute("UPDATE channels SET bind_type = 'component', status = 1,"
                                 " updated_at = ? WHERE tenant_id = ? AND channel_type = ?"
                                 " AND app_id = ?",
                                 now, t->tenant_id, type, app_id);
        if (updated == 0) {
            try {
                require_quota(db, t->tenant_id, Quota::channels);
            } catch (const HttpError& e) {
                return html("<h1>授权未完成</h1><p>" + html_escape(e.detail()) + "</p>", 403);
            }
            db.execute("INSERT INTO channels(tenant_id, name, channel_type, app_id, token, status,"
                       " bind_type, created_at, updated_at)"
                       " VALUES(?, ?, ?, ?, ?, 1, 'component', ?, ?)",
                       t->tenant_id, std::string(bound_what(t->auth_type)) + "（扫码绑定）", type,
                       app_id, new_channel_token(), now, now);
        }
        tx.commit();
    }
    Response r = plain("", 303);
    r.header("Location", t->redirect);
    return r;
}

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

    router.add_public("GET", "/channels/{id}/callback", wechat_verify);
    router.add_public("POST", "/channels/{id}/callback", wechat_message);
    router.add_public("POST", "/channels/{id}/miniapp/message", miniapp_message);
    router.add_public("GET", "/channels/{id}/miniapp/code2session", miniapp_code2session);
    router.add_public("POST", "/channels/{id}/web/message", web_message);
}

const RegisterArea channel_routes{{.name = "channel-routes", .order = 31, .routes = add_routes}};

} // namespace

} // namespace yanchu
