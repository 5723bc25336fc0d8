// Ending signed-in access at once: the stored sessions and the live sockets opened with them,
// on this instance and (through the live relay) on every other one sharing the database.
// Whatever signs a user out, disables or deletes a user or a company calls one of these right
// after its change, so the agent socket stops receiving queue events and customers' text.
#pragma once

#include <cstdint>
#include <string_view>

namespace yanchu {

struct App;

// POST /logout: this one session.
void end_session(App& app, std::string_view token);
// A user disabled, deleted or given a new password: every session of theirs.
void end_user_sessions(App& app, std::int64_t user_id);
// A company disabled or deleted: every session of its users.
void end_tenant_sessions(App& app, std::int64_t tenant_id);

// Only the sockets, for callers that keep the stored sessions.
void close_user_sockets(App& app, std::int64_t user_id);
void close_tenant_sockets(App& app, std::int64_t tenant_id);

// Closes the sockets whose session no longer admits its caller by any other way (expired, or
// changed straight in the database); the server runs it every few seconds.
void close_stale_sockets(App& app);

// WebSocket close code for a socket whose caller is no longer admitted (policy violation).
inline constexpr int kSignedOutCloseCode = 1008;

} // namespace yanchu
