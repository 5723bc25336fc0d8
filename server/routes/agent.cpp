// The agent's side of conversations (roles agent and admin, own tenant only): the list, a
// conversation's history, accept, message, close, and the live socket /agent/ws/agent.
#include "conversations/channels.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

const Roles kAgents{Role::agent, Role::admin};

// An agent sees the queue and the conversations they hold or held; an administrator sees
// every agent's.
std::optional<std::int64_t> list_scope(const Caller& caller) {
    if (caller.role == Role::admin) return std::nullopt;
    return caller.user_id;
}

Response list_sessions(Request& req) {
    const Caller& caller = req.user();
    return agent_conversation_list(req.app.db, caller.tenant(), list_scope(caller));
}

Response history(Request& req) {
    const Caller& caller = req.user();
    db::Database& db = req.app.db;
    auto c = find_conversation(db, req.param("session_id"), caller.tenant());
    if (!c || c->status == "ai") throw_not_found("会话不存在或已被删除");
    if (caller.role == Role::agent && c->status != "waiting" && c->agent_id != caller.user_id)
        throw HttpError(403, "该会话由其他坐席接待");
    mark_customer_messages_read(db, c->id);
    return nlohmann::json{{"session", conversation_record(db, *c)},
                          {"messages", conversation_messages(db, c->id)}};
}

Response accept(Request& req) {
    std::string id = req.json().string("session_id");
    return accept_conversation(req.app, req.user(), id);
}

Response send_message(Request& req) {
    JsonBody body = req.json();
    NewMessage m;
    std::string id = body.string("session_id");
    m.content = body.string_or("content", "");
    m.media_type = body.string_or("media_type", "");
    m.media_url = body.string_or("media_url", "");
    m.file_name = body.string_or("file_name", "");
    m.file_size = body.integer_or("file_size", 0);
    agent_message(req.app, req.user(), id, m);
    return nlohmann::json{{"ok", true}};
}

Response close(Request& req) {
    JsonBody body = req.json();
    std::string id = body.string("session_id");
    close_conversation(req.app, req.user(), id, body.string("summary", "会话小结"));
    return nlohmann::json{{"ok", true}};
}

void on_agent_open(WsSession& ws) {
    // The router admitted the token and the role; an operator has no tenant and is refused
    // there, so the caller always has one here.
    if (!ws.caller || !ws.caller->tenant_id) {
        ws.close();
        return;
    }
    ws.app.hub.join(ws, chat_channel::tenant_agents(*ws.caller->tenant_id));
    ws.app.hub.join(ws, chat_channel::agent(ws.caller->user_id));
}

void add_routes(Router& router) {
    router.add("GET", "/agent/sessions", kAgents, list_sessions);
    router.add("GET", "/agent/sessions/{session_id}/history", kAgents, history);
    router.add("POST", "/agent/accept", kAgents, accept);
    router.add("POST", "/agent/message", kAgents, send_message);
    router.add("POST", "/agent/close", kAgents, close);
    router.add_websocket(
        "/agent/ws/agent", kAgents,
        WsHandler{.on_open = on_agent_open, .on_message = nullptr, .on_close = nullptr});
}

const RegisterArea agent_area{{.name = "agent", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
