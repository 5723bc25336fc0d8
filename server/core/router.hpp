// Maps method + path pattern to a handler. Patterns are relative to /api and may hold
// `{name}` segments: router.add("PUT", "/bots/{id}", kAdmins, update_bot) answers
// PUT /api/bots/7 with req.param_id("id") == 7.
//
// Every route names the roles it admits. A request to such a route without a valid token is
// answered 401 ("登录已失效，请重新登录"); a signed-in caller of another role gets 403. Public
// routes (sign-in, registration, visitor chat) use add_public: they work without a token and
// ignore a stale one, but still see the caller when the token is valid.
#pragma once

#include "core/request.hpp"
#include "core/response.hpp"
#include "core/websocket.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

using Handler = std::function<Response(Request&)>;

class Router {
  public:
    void add(std::string method, std::string pattern, Roles roles, Handler handler);
    void add_public(std::string method, std::string pattern, Handler handler);
    // Routes that take a multipart file upload: their body may reach kMaxUploadBodyBytes and is
    // spooled to disk while it arrives; every other route's body is capped at kMaxBodyBytes
    // (see request_body.hpp).
    void add_upload(std::string method, std::string pattern, Roles roles, Handler handler);
    void add_public_upload(std::string method, std::string pattern, Handler handler);

    // WebSocket routes: with roles, the token comes from the query parameter `token` (browsers
    // cannot set headers on a WebSocket) and the handshake is refused with 401/403 otherwise.
    void add_websocket(std::string pattern, Roles roles, WsHandler handler);
    void add_public_websocket(std::string pattern, WsHandler handler);

    struct Route {
        std::string method;
        std::vector<std::string> segments;
        bool is_public = false;
        Roles roles;
        Handler handler;
        std::shared_ptr<WsHandler> websocket;
        bool upload = false;
    };

    struct Match {
        const Route* route = nullptr;
        std::map<std::string, std::string> params;
        bool path_matched = false; // some route has this path, maybe with another method
    };

    // `path` is relative to /api.
    Match match(std::string_view method, std::string_view path) const;
    Match match_websocket(std::string_view path) const;

    // Literal prefixes (relative to /api) of the WebSocket routes, for the server glue.
    std::vector<std::string> websocket_prefixes() const;

  private:
    std::vector<Route> routes_;
    std::vector<Route> websockets_;
};

} // namespace yanchu
