#include "core/live_relay.hpp"

#include "core/app.hpp"
#include "core/instance_id.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <ctime>
#include <glib.h>

namespace yanchu {

namespace {

constexpr guint kPollMilliseconds = 200;
constexpr int kFramesPerPoll = 500;
// Frames are for sockets open now; a client that was away catches up from the stored events.
constexpr std::int64_t kKeepSeconds = 60;
// The transaction lock that keeps frame numbers in commit order.
constexpr std::int64_t kRelayLock = 0x79616e6368750002;

const RegisterArea live_relay_area{{
    .name = "live_relay",
    .order = 1,
    .schema = {R"sql(
-- Live frames on their way to the other instances' sockets (see core/live_relay.hpp).
--   instance  the instance that broadcast it to its own sockets already
--   at        Unix seconds, for clearing out
CREATE TABLE live_frames (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    instance TEXT NOT NULL,
    channel TEXT NOT NULL,
    frame TEXT NOT NULL,
    at INTEGER NOT NULL
);
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

std::int64_t wall_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

struct Relay {
    App* app = nullptr;
    std::int64_t last_id = 0;
    std::int64_t last_sweep = 0;
};

Relay relay_state;

void bring_frames(Relay& r) {
    App& app = *r.app;
    struct Frame {
        std::string channel;
        nlohmann::json frame;
    };
    std::vector<Frame> frames;
    {
        auto st = app.db.query("SELECT id, instance, channel, frame FROM live_frames"
                               " WHERE id > ? ORDER BY id LIMIT ?",
                               r.last_id, kFramesPerPoll);
        while (st.step()) {
            r.last_id = st.int64(0);
            if (st.text(1) == instance_id()) continue;
            auto frame = nlohmann::json::parse(st.text(3), nullptr, false);
            if (frame.is_object()) frames.push_back({st.text(2), std::move(frame)});
        }
    }
    for (const Frame& f : frames)
        app.hub.broadcast(f.channel, f.frame);
    const std::int64_t now = wall_seconds();
    if (now - r.last_sweep >= kKeepSeconds) {
        r.last_sweep = now;
        app.db.execute("DELETE FROM live_frames WHERE at < ?", now - kKeepSeconds);
    }
}

gboolean poll(gpointer data) {
    try {
        bring_frames(*static_cast<Relay*>(data));
    } catch (const std::exception& e) {
        g_warning("live relay: %s", e.what());
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void relay(App& app, const std::string& channel, const nlohmann::json& frame) {
    app.hub.broadcast(channel, frame);
    if (app.db.dialect() == db::Dialect::sqlite) return;
    try {
        // The lock is taken before the row gets its number and held until it is committed.
        app.db.execute("INSERT INTO live_frames(instance, channel, frame, at)"
                       " SELECT ?, ?, ?, ? FROM (SELECT pg_advisory_xact_lock(?)) AS in_order",
                       instance_id(), channel, frame.dump(), wall_seconds(), kRelayLock);
    } catch (const std::exception& e) {
        // The change itself is stored; other instances' clients catch up by seq.
        g_warning("live relay: %s", e.what());
    }
}

void start_live_relay(App& app) {
    if (app.db.dialect() == db::Dialect::sqlite) return;
    relay_state.app = &app;
    auto st = app.db.query("SELECT COALESCE(MAX(id), 0) FROM live_frames");
    st.step();
    relay_state.last_id = st.int64(0);
    g_timeout_add(kPollMilliseconds, poll, &relay_state);
}

} // namespace yanchu
