// The visitor's side of a conversation: POST /chat/session starts or continues it, and the
// socket /ws/chat/{session_id} carries its frames both ways (see conversations/engine.hpp).
#include "conversations/channels.hpp"
#include "conversations/engine.hpp"
#include "conversations/live_events.hpp"
#include "conversations/visitor_tenant.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/rate_limit.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "settings/settings.hpp"

#include <regex>

namespace yanchu {

namespace {

constexpr std::size_t kMaxClientIdChars = 100;
// New conversations one address may start; continuing a stored one is free.
constexpr std::size_t kNewChatsPerAddress = 30;
constexpr std::chrono::minutes kNewChatsWindow{10};
constexpr std::size_t kMaxSourceChars = 2000;

bool is_mainland_mobile(const std::string& s) {
    static const std::regex pattern("^1[3-9][0-9]{9}$");
    return std::regex_match(s, pattern);
}

std::string tenant_status(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT status FROM tenants WHERE id = ?", tenant_id);
    return st.step() ? st.text(0) : "";
}

// The name the visitor saw when the agent joined, so a reloaded page can show it again.
std::string agent_name(db::Database& db, std::optional<std::int64_t> agent_id) {
    if (!agent_id) return "";
    auto st = db.query("SELECT nickname, username FROM users WHERE id = ?", *agent_id);
    if (!st.step()) return "";
    std::string nick = st.text(0);
    return nick.empty() ? st.text(1) : nick;
}

Response start_session(Request& req) {
    JsonBody body = req.json();
    std::string source = cut_chars(body.string_or("source", ""), kMaxSourceChars);
    std::string phone = body.string_or("customer_phone", "");
    std::string lang = body.string_or("lang", "zh") == "en" ? "en" : "zh";
    std::string client_id = cut_chars(body.string_or("client_id", ""), kMaxClientIdChars);
    std::string stored_id = body.string_or("session_id", "");
    if (!is_mainland_mobile(phone)) phone.clear();

    db::Database& db = req.app.db;
    auto tenant = tenant_for_visitor(db, source);
    if (!tenant) throw HttpError(503, "在线客服暂未开通");
    if (tenant_status(db, *tenant) != "enabled") throw HttpError(403, "该企业的在线客服已停用");

    // Continued only by the browser that started it, in the same company, while still open.
    std::optional<Conversation> c;
    if (!stored_id.empty() && !client_id.empty()) {
        c = find_conversation(db, stored_id, *tenant);
        if (c && (c->client_id != client_id || c->status == "closed")) c.reset();
    }
    bool reused = c.has_value();
    if (reused) {
        db.execute("UPDATE conversations SET lang = ? WHERE id = ?", lang, c->id);
        if (!phone.empty())
            db.execute("UPDATE conversations SET customer_phone = ? WHERE id = ?", phone, c->id);
    } else {
        limit_address(req, "chat-session", kNewChatsPerAddress, kNewChatsWindow,
                      "新建会话过于频繁");
        c = create_conversation(db, NewConversation{.tenant_id = *tenant,
                                                    .client_id = client_id,
                                                    .customer_phone = phone,
                                                    .source = "web",
                                                    .source_url = source,
                                                    .lang = lang});
    }
    ChatSettings settings = read_chat_settings(db, *tenant, lang);
    // `seq`: the page replays the frames after it, so nothing sent before its socket opens
    // is lost.
    return nlohmann::json{{"session_id", c->session_id},
                          {"status", c->status},
                          {"agent", c->status == "active" ? agent_name(db, c->agent_id) : ""},
                          {"quick_questions", settings.quick_questions},
                          {"reused", reused},
                          {"welcome", settings.welcome},
                          {"seq", last_visitor_seq(db, c->id)}};
}

constexpr int kReplayPage = 200;

// The frames a visitor's socket missed: GET /chat/events?session_id=…&after=<seq>. The
// conversation id is what the socket itself is opened with; `more` asks for another page.
Response missed_events(Request& req) {
    std::string id = req.query_or("session_id", "");
    std::int64_t after = req.query_integer("after", "after").value_or(0);
    auto c = find_conversation(req.app.db, id);
    if (id.empty() || !c) throw_not_found("会话不存在或已被删除");
    nlohmann::json events = visitor_events_after(req.app.db, c->id, after, kReplayPage + 1);
    bool more = events.size() > static_cast<std::size_t>(kReplayPage);
    if (more) events.erase(events.end() - 1);
    return nlohmann::json{{"events", std::move(events)}, {"more", more}};
}

std::string text_field(const nlohmann::json& frame, const char* field) {
    auto it = frame.find(field);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : "";
}

void on_visitor_open(WsSession& ws) {
    const std::string& id = ws.params["session_id"];
    if (!find_conversation(ws.app.db, id)) {
        ws.close();
        return;
    }
    ws.app.hub.join(ws, chat_channel::visitor(id));
}

void on_visitor_frame(WsSession& ws, const nlohmann::json& frame) {
    const std::string& id = ws.params["session_id"];
    std::string type = text_field(frame, "type");
    if (type == "message") {
        NewMessage m;
        m.content = text_field(frame, "content");
        m.media_type = text_field(frame, "media_type");
        m.media_url = text_field(frame, "media_url");
        m.file_name = text_field(frame, "file_name");
        if (auto it = frame.find("file_size"); it != frame.end() && it->is_number_integer())
            m.file_size = it->get<std::int64_t>();
        m.client_msg_id = text_field(frame, "client_msg_id");
        queue_visitor_message(ws.app, id, m);
        return;
    }
    // Whatever else the visitor sent comes after the messages before it.
    flush_visitor_messages();
    if (type == "transfer") {
        visitor_transfer(ws.app, id);
    } else if (type == "rate") {
        auto star = frame.find("star");
        std::int64_t stars =
            star != frame.end() && star->is_number_integer() ? star->get<std::int64_t>() : 0;
        visitor_rate(ws.app, id, stars, text_field(frame, "note"));
    }
}

void add_routes(Router& router) {
    router.add_public("POST", "/chat/session", start_session);
    router.add_public("GET", "/chat/events", missed_events);
    router.add_public_websocket(
        "/ws/chat/{session_id}",
        WsHandler{.on_open = on_visitor_open, .on_message = on_visitor_frame, .on_close = nullptr});
}

const RegisterArea chat_area{{.name = "chat", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
