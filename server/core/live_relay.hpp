// Live frames for the sockets of every instance that shares the database. Each instance holds
// the sockets its clients reached; a frame is broadcast to those here and, on a shared
// (PostgreSQL) database, written to `live_frames` too, with a notification that wakes the other
// instances when it commits; they read what is new and broadcast it to their sockets. Frames
// are written in the order they are numbered (a transaction lock), so none is skipped; they
// carry their `seq`, so a client that lost one still catches up as the sequence contract says
// (conversations/live_events.hpp). A slow poll covers a listening connection that broke.
// On one SQLite file there is one instance, and relay() is a plain broadcast.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace yanchu {

struct App;

using ChannelFrames = std::vector<std::pair<std::string, nlohmann::json>>;

// The frames of one change, in order: broadcast here, and on a shared database stored and
// announced in one statement.
void relay(App& app, const ChannelFrames& frames);

// After sessions ended (sign-out, a user or company disabled, a new password): the other
// instances check their sockets at once instead of at their next periodic check.
void relay_socket_check(App& app);

// Start-up: on a shared database (`database_url`), brings the other instances' frames to this
// one's sockets.
void start_live_relay(App& app, const std::string& database_url);

} // namespace yanchu
