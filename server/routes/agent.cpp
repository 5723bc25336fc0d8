// The agent's side of conversations (roles agent and admin, own tenant only): the list, a
// conversation's history, accept, message, close, and the live socket /agent/ws/agent.
#include "conversations/channels.hpp"
#include "conversations/engine.hpp"
#include "conversations/live_events.hpp"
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

constexpr int kMaxHistoryPage = 200;

// Without `since`: the whole list as a bare array. With `since` (a sequence number; 0 for the
// first load): {cursor, full, items, removed, viewer}; the next poll passes `cursor` as
// `since` and receives only the records changed after it.
Response list_sessions(Request& req) {
    const Caller& caller = req.user();
    db::Database& db = req.app.db;
    auto since = req.query_integer("since", "since");
    if (!since) return agent_conversation_list(db, caller.tenant(), list_scope(caller));
    // Read the cursor first: a change stored after it is answered again next time, never lost.
    std::int64_t cursor = current_sequence(db, caller.tenant());
    nlohmann::json answer = {
        {"cursor", cursor},
        {"full", *since == 0},
        {"viewer", {{"user_id", caller.user_id}, {"sees_all", caller.role == Role::admin}}}};
    if (*since == 0) {
        answer["items"] = agent_conversation_list(db, caller.tenant(), list_scope(caller));
        answer["removed"] = nlohmann::json::array();
    } else {
        ListChanges changes =
            agent_conversation_changes(db, caller.tenant(), list_scope(caller), *since);
        answer["items"] = std::move(changes.items);
        answer["removed"] = std::move(changes.removed);
    }
    return answer;
}

// Without paging: every message. `limit` (1-200) answers the newest page before the message id
// `before` (none: the newest) with `has_more`; `after` answers every message after that id.
Response history(Request& req) {
    const Caller& caller = req.user();
    db::Database& db = req.app.db;
    auto c = find_conversation(db, req.param("session_id"), caller.tenant());
    if (!c || c->status == "ai") throw_not_found("会话不存在或已被删除");
    if (caller.role == Role::agent && c->status != "waiting" && c->agent_id != caller.user_id)
        throw HttpError(403, "该会话由其他坐席接待");
    MessagePage page;
    page.before = req.query_integer("before", "before");
    page.after = req.query_integer("after", "after");
    if (auto limit = req.query_integer("limit", "limit")) {
        if (*limit < 1 || *limit > kMaxHistoryPage) throw_invalid("limit 必须在 1 到 200 之间");
        page.limit = static_cast<int>(*limit);
    }
    mark_customer_messages_read(db, c->id);
    bool more = false;
    nlohmann::json answer = {{"session", conversation_record(db, *c)},
                             {"messages", conversation_messages(db, c->id, page, &more)}};
    if (page.limit) answer["has_more"] = more;
    return answer;
}

// The open conversation's messages arrive on the live socket rather than through its history,
// so the workbench says when the agent has seen them.
Response mark_read(Request& req) {
    const Caller& caller = req.user();
    db::Database& db = req.app.db;
    auto c = find_conversation(db, req.json().string("session_id"), caller.tenant());
    if (!c || c->status == "ai") throw_not_found("会话不存在或已被删除");
    if (caller.role == Role::agent && c->status != "waiting" && c->agent_id != caller.user_id)
        throw HttpError(403, "该会话由其他坐席接待");
    mark_customer_messages_read(db, c->id);
    return nlohmann::json{{"ok", true}};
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
    m.client_msg_id = body.string_or("client_msg_id", "");
    nlohmann::json stored = agent_message(req.app, req.user(), id, m);
    return nlohmann::json{{"ok", true}, {"message", stored}};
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
    router.add("POST", "/agent/read", kAgents, mark_read);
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
