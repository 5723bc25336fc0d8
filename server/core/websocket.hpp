// Live connections. An area registers a WebSocket route on the router (see router.hpp) with
// three callbacks; connections can join named channels ("tenant:3:agents", "chat:<id>") and
// anything in the service can broadcast a JSON object to a channel through App::hub.
#pragma once

#include "core/roles.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GBytes GBytes;

namespace yanchu {

struct App;
class WsHub;

class WsSession {
  public:
    WsSession(App& app, SoupWebsocketConnection* connection);
    ~WsSession();
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    App& app;
    std::uint64_t id() const { return id_; }
    std::map<std::string, std::string> params; // path parameters of the route
    std::map<std::string, std::string> query;
    std::optional<Caller> caller; // set when the route admits roles (token from query `token`)
    std::string session_key;      // which stored sign-in session opened it (see auth.hpp)

    // Sends one text frame holding the object; silently dropped once the connection is closed.
    void send(const nlohmann::json& message);
    void send_text(const std::string& text);
    // `code` 1000 is a normal close; 1008 tells the client it is no longer admitted.
    void close(int code = 1000);

  private:
    friend class WsHub;
    std::uint64_t id_;
    SoupWebsocketConnection* connection_;
    std::set<std::string> channels_;
};

struct WsHandler {
    std::function<void(WsSession&)> on_open;
    // Called for every text frame that holds a JSON object; other frames are ignored.
    std::function<void(WsSession&, const nlohmann::json&)> on_message;
    std::function<void(WsSession&)> on_close;
};

class WsHub {
  public:
    void join(WsSession& session, const std::string& channel);
    void leave(WsSession& session, const std::string& channel);
    // Answers the number of connections the message was sent to.
    int broadcast(const std::string& channel, const nlohmann::json& message);
    int count(const std::string& channel) const;
    // Closes every open connection the test picks (for example all of one signed-out user's);
    // answers how many were closed.
    int close_where(const std::function<bool(const WsSession&)>& pick, int code);

    // Used by the server glue: keeps the session alive until its connection closes.
    void adopt(std::shared_ptr<WsSession> session, std::shared_ptr<WsHandler> handler);

  private:
    struct SignalContext;
    static void on_message(SoupWebsocketConnection*, int type, GBytes* message, void* data);
    static void on_closed(SoupWebsocketConnection*, void* data);
    void closed(std::uint64_t id);
    std::map<std::uint64_t, std::pair<std::shared_ptr<WsSession>, std::shared_ptr<WsHandler>>>
        sessions_;
    std::map<std::string, std::set<WsSession*>> channels_;
};

} // namespace yanchu
