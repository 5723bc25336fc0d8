/*
 * Ends sign-ins at three scopes: one session token, all of one user's sessions, or all sessions of
 * one tenant's users. Each does so by deleting the stored sessions, closing the matching live
 * sockets with kSignedOutCloseCode, and then calling relay_socket_check. close_stale_sockets
 * instead rechecks every signed-in socket against the database and closes those whose session no
 * longer gives the same user and role.
 */
#include "core/sign_out.hpp"

#include "core/app.hpp"
#include "core/auth.hpp"
#include "core/live_relay.hpp"

#include <map>

namespace yanchu {

void end_session(App& app, std::string_view token) {
    // Empty or overlong tokens are ignored before anything is hashed or deleted.
    if (token.empty() || token.size() > 256) return;
    // The key is taken before revoking, so the sockets opened under the token can still be matched
    // by it.
    std::string key = session_key(token);
    revoke_session(app.db, token);
    app.hub.close_where([&](const WsSession& s) { return s.session_key == key; },
                        kSignedOutCloseCode);
    relay_socket_check(app);
}

void end_user_sessions(App& app, std::int64_t user_id) {
    app.db.execute("DELETE FROM sessions WHERE user_id = ?", user_id);
    close_user_sockets(app, user_id);
    relay_socket_check(app);
}

void end_tenant_sessions(App& app, std::int64_t tenant_id) {
    app.db.execute(
        "DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE tenant_id = ?)",
        tenant_id);
    close_tenant_sockets(app, tenant_id);
    relay_socket_check(app);
}

void close_user_sockets(App& app, std::int64_t user_id) {
    app.hub.close_where(
        [&](const WsSession& s) { return s.caller && s.caller->user_id == user_id; },
        kSignedOutCloseCode);
}

void close_tenant_sockets(App& app, std::int64_t tenant_id) {
    app.hub.close_where(
        [&](const WsSession& s) { return s.caller && s.caller->tenant_id == tenant_id; },
        kSignedOutCloseCode);
}

void close_stale_sockets(App& app) {
    // One lookup per session, however many sockets it opened.
    std::map<std::string, bool> admitted;
    // Sockets with no caller are never closed here. Every socket sharing a session key gets the
    // same verdict from the map.
    app.hub.close_where(
        [&](const WsSession& s) {
            if (!s.caller) return false;
            auto [it, fresh] = admitted.try_emplace(s.session_key, false);
            if (fresh) {
                auto now = caller_for_session_key(app.db, s.session_key);
                it->second =
                    now && now->user_id == s.caller->user_id && now->role == s.caller->role;
            }
            return !it->second;
        },
        kSignedOutCloseCode);
}

} // namespace yanchu
