/*
 * Wraps libsoup WebSocket connections. WsSession holds one connection reference and sends or
 * closes only while the connection is open. WsHub keeps each adopted session alive in sessions_ by
 * id, passes its text frames to the route's handler, and tracks channel membership on both sides:
 * channels_ in the hub and channels_ in the session. Only the connection's "closed" signal removes
 * a session: it drops the session from sessions_, leaves all its channels, then calls on_close.
 */
#include "core/websocket.hpp"

#include "core/outside_input.hpp"

#include <libsoup/soup.h>
#include <vector>

namespace yanchu {

namespace {
// Ids come from one plain counter for the process, starting at 1 and incremented without locking.
std::uint64_t next_id = 1;
}

WsSession::WsSession(App& app, SoupWebsocketConnection* connection)
    : app(app), id_(next_id++), connection_(connection) {
    // The session takes its own reference, and the destructor drops it, so connection_ stays valid
    // for the session's whole life.
    g_object_ref(connection_);
}

WsSession::~WsSession() {
    g_object_unref(connection_);
}

void WsSession::send(const nlohmann::json& message) {
    send_text(message.dump());
}

void WsSession::send_text(const std::string& text) {
    // A frame sent once closing has begun is dropped rather than handed to libsoup.
    if (soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN) return;
    soup_websocket_connection_send_text(connection_, text.c_str());
}

void WsSession::close(int code) {
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(connection_, static_cast<gushort>(code), nullptr);
}

void WsHub::join(WsSession& session, const std::string& channel) {
    // Membership is recorded on both sides so closed() can leave each of a session's channels
    // without scanning every channel.
    channels_[channel].insert(&session);
    session.channels_.insert(channel);
}

void WsHub::leave(WsSession& session, const std::string& channel) {
    auto it = channels_.find(channel);
    if (it != channels_.end()) {
        it->second.erase(&session);
        // Empty channels are erased, so channels_ holds only channels with members.
        if (it->second.empty()) channels_.erase(it);
    }
    session.channels_.erase(channel);
}

int WsHub::broadcast(const std::string& channel, const nlohmann::json& message) {
    auto it = channels_.find(channel);
    if (it == channels_.end()) return 0;
    // Sending can run other callbacks; work on a copy of the member list. One serialisation
    // serves every member.
    std::set<WsSession*> members = it->second;
    std::string text = message.dump();
    for (WsSession* s : members)
        s->send_text(text);
    // Counts the members at send time, including any whose connection was no longer open and
    // silently dropped the frame.
    return static_cast<int>(members.size());
}

int WsHub::count(const std::string& channel) const {
    auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : static_cast<int>(it->second.size());
}

int WsHub::close_where(const std::function<bool(const WsSession&)>& pick, int code) {
    // Closing runs the "closed" handler, which edits sessions_; pick first, close afterwards.
    std::vector<std::shared_ptr<WsSession>> picked;
    // The shared_ptr copies keep each picked session alive even when closed() erases it from
    // sessions_ during close.
    for (const auto& [id, entry] : sessions_)
        if (pick(*entry.first)) picked.push_back(entry.first);
    for (const auto& session : picked)
        session->close(code);
    // Counts every picked session, even one already closing whose close call did nothing.
    return static_cast<int>(picked.size());
}

struct WsHub::SignalContext {
    WsHub* hub;
    std::uint64_t id;
};

void WsHub::on_message(SoupWebsocketConnection*, int type, GBytes* message, void* data) {
    auto* c = static_cast<SignalContext*>(data);
    auto it = c->hub->sessions_.find(c->id);
    // A frame can arrive for an id already removed; it is ignored, as is every binary frame.
    if (it == c->hub->sessions_.end() || type != SOUP_WEBSOCKET_DATA_TEXT) return;
    // The local shared_ptr copies keep the session and handler alive even if the handler closes
    // the connection.
    auto [session, handler] = it->second;
    if (!handler->on_message) return;
    gsize size = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
    JsonProblem problem = JsonProblem::none;
    auto value = parse_outside_json(std::string_view(p ? p : "", size), &problem);
    // A frame nested too deep is answered, so the page learns why nothing happened.
    if (problem == JsonProblem::too_deep)
        return session->send({{"type", "error"}, {"detail", kTooDeepDetail}});
    // Unparsable frames and JSON that is not an object are dropped without an answer.
    if (value.is_discarded() || !value.is_object()) return;
    // A handler exception is logged and swallowed, so one bad frame neither ends the connection
    // nor unwinds into libsoup's C code.
    try {
        handler->on_message(*session, value);
    } catch (const std::exception& e) {
        g_warning("websocket message handler failed: %s", e.what());
    }
}

void WsHub::on_closed(SoupWebsocketConnection*, void* data) {
    auto* c = static_cast<SignalContext*>(data);
    c->hub->closed(c->id);
}

void WsHub::adopt(std::shared_ptr<WsSession> session, std::shared_ptr<WsHandler> handler) {
    std::uint64_t id = session->id();
    SoupWebsocketConnection* conn = session->connection_;
    sessions_[id] = {session, handler};
    // libsoup sends a ping every 30 seconds on this connection.
    soup_websocket_connection_set_keepalive_interval(conn, 30);

    // One context for both signals, freed with the "closed" connection when the
    // connection object goes away.
    auto* ctx = new SignalContext{this, id};
    g_signal_connect(conn, "message", G_CALLBACK(&WsHub::on_message), ctx);
    g_signal_connect_data(
        conn, "closed", G_CALLBACK(&WsHub::on_closed), ctx,
        [](gpointer data, GClosure*) { delete static_cast<SignalContext*>(data); },
        GConnectFlags(0));

    if (handler->on_open) {
        try {
            handler->on_open(*session);
        } catch (const std::exception& e) {
            g_warning("websocket open handler failed: %s", e.what());
            // A failing on_open closes the connection. The session stays in sessions_ until the
            // "closed" signal removes it.
            session->close();
        }
    }
}

void WsHub::closed(std::uint64_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    auto [session, handler] = it->second;
    // Erasing first means a second "closed" for the same id finds nothing. The local shared_ptr
    // keeps the session alive through on_close.
    sessions_.erase(it);
    // The loop iterates over a copy because leave erases from session->channels_.
    for (const std::string& channel : std::set<std::string>(session->channels_))
        leave(*session, channel);
    if (handler->on_close) {
        try {
            handler->on_close(*session);
        } catch (const std::exception& e) {
            g_warning("websocket close handler failed: %s", e.what());
        }
    }
}

} // namespace yanchu
