// Live frames for the sockets of every instance that shares the database. Each instance holds
// the sockets its clients reached; a frame is broadcast to those here and, on a shared
// (PostgreSQL) database, written to `live_frames` too, where the other instances pick it up
// within a fifth of a second and broadcast it to theirs. Frames are written in the order they
// are numbered (a transaction lock), so none is skipped; they carry their `seq`, so a client
// that lost one still catches up as the sequence contract says (conversations/live_events.hpp).
// On one SQLite file there is one instance, and relay() is a plain broadcast.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

struct App;

void relay(App& app, const std::string& channel, const nlohmann::json& frame);

// Start-up: on a shared database, brings the other instances' frames to this one's sockets.
void start_live_relay(App& app);

} // namespace yanchu
