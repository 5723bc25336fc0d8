#include "core/live_relay.hpp"

#include "core/app.hpp"
#include "core/instance_id.hpp"
#include "core/sign_out.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "db/notification_listener.hpp"

#include <algorithm>
#include <ctime>
#include <glib.h>

namespace yanchu {

namespace {

// Notifications bring frames at once; the poll only covers a listener that lost its connection
// (and opens a new one).
constexpr guint kPollMilliseconds = 1000;
constexpr const char* kNotifyChannel = "yanchu_live_frames";
// Not a hub channel: tells the other instances to check their sockets' sessions.
constexpr const char* kSocketCheckChannel = "#socket-check";
constexpr int kFramesPerPoll = 500;
// Frames stored by one statement; a change rarely has more than a few.
constexpr std::size_t kFramesPerStatement = 32;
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
    std::string database_url;
    std::unique_ptr<db::NotificationListener> listener;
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
    bool check_sockets = false;
    // Page by page until a page comes back short: a burst larger than a page goes out now,
    // not at the next notification.
    for (int read = kFramesPerPoll; read == kFramesPerPoll;) {
        std::vector<Frame> frames;
        {
            auto st = app.db.query("SELECT id, channel, frame FROM live_frames"
                                   " WHERE id > ? AND instance <> ? ORDER BY id LIMIT ?",
                                   r.last_id, instance_id(), kFramesPerPoll);
            for (read = 0; st.step(); ++read) {
                r.last_id = st.int64(0);
                auto frame = nlohmann::json::parse(st.text(2), nullptr, false);
                if (frame.is_object()) frames.push_back({st.text(1), std::move(frame)});
            }
        }
        for (const Frame& f : frames) {
            if (f.channel == kSocketCheckChannel)
                check_sockets = true;
            else
                app.hub.broadcast(f.channel, f.frame);
        }
    }
    if (check_sockets) close_stale_sockets(app);
    const std::int64_t now = wall_seconds();
    if (now - r.last_sweep >= kKeepSeconds) {
        r.last_sweep = now;
        app.db.execute("DELETE FROM live_frames WHERE at < ?", now - kKeepSeconds);
    }
}

void bring_frames_logged(Relay& r) {
    try {
        bring_frames(r);
    } catch (const std::exception& e) {
        g_warning("live relay: %s", e.what());
    }
}

void listen(Relay& r) {
    try {
        r.listener = std::make_unique<db::NotificationListener>(
            r.database_url, kNotifyChannel, instance_id(), [&r] { bring_frames_logged(r); });
    } catch (const std::exception& e) {
        g_warning("live relay: %s", e.what());
    }
}

gboolean poll(gpointer data) {
    Relay& r = *static_cast<Relay*>(data);
    if (!r.listener || !r.listener->alive()) listen(r);
    bring_frames_logged(r);
    return G_SOURCE_CONTINUE;
}

// The statement that stores `count` frames: it takes the lock before the rows get their numbers
// (held until they are committed), inserts them in order and notifies the other instances,
// the notification going out with the commit and carrying who sent it. One round trip.
std::string store_statement(std::size_t count) {
    std::string values;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) values += ", ";
        values += "(" + std::to_string(i) + ", ?" + std::to_string(5 + 2 * i) + ", ?" +
                  std::to_string(6 + 2 * i) + ")";
    }
    return "WITH in_order AS (SELECT pg_advisory_xact_lock(?1) AS locked),"
           " added AS (INSERT INTO live_frames(instance, channel, frame, at)"
           " SELECT ?2, v.channel, v.frame, ?3 FROM in_order, (VALUES " +
           values +
           ") AS v(n, channel, frame) ORDER BY v.n RETURNING id)"
           " SELECT pg_notify(?4, ?2) WHERE EXISTS (SELECT 1 FROM added)";
}

void store_frames(App& app, const std::vector<std::pair<std::string, std::string>>& frames) {
    try {
        for (std::size_t from = 0; from < frames.size(); from += kFramesPerStatement) {
            std::size_t count = std::min(kFramesPerStatement, frames.size() - from);
            auto st = app.db.query(store_statement(count));
            st.bind_all(kRelayLock, instance_id(), wall_seconds(), kNotifyChannel);
            for (std::size_t i = 0; i < count; ++i) {
                st.bind(static_cast<int>(5 + 2 * i), frames[from + i].first);
                st.bind(static_cast<int>(6 + 2 * i), frames[from + i].second);
            }
            st.run();
        }
    } catch (const std::exception& e) {
        // The change itself is stored; other instances' clients catch up by seq.
        g_warning("live relay: %s", e.what());
    }
}

} // namespace

void relay(App& app, const ChannelFrames& frames) {
    for (const auto& [channel, frame] : frames)
        app.hub.broadcast(channel, frame);
    if (app.db.dialect() == db::Dialect::sqlite || frames.empty()) return;
    std::vector<std::pair<std::string, std::string>> stored;
    stored.reserve(frames.size());
    for (const auto& [channel, frame] : frames)
        stored.emplace_back(channel, frame.dump());
    store_frames(app, stored);
}

void relay_socket_check(App& app) {
    if (app.db.dialect() == db::Dialect::sqlite) return;
    store_frames(app, {{kSocketCheckChannel, "{}"}});
}

void start_live_relay(App& app, const std::string& database_url) {
    if (app.db.dialect() == db::Dialect::sqlite) return;
    relay_state.app = &app;
    relay_state.database_url = database_url;
    listen(relay_state);
    auto st = app.db.query("SELECT COALESCE(MAX(id), 0) FROM live_frames");
    st.step();
    relay_state.last_id = st.int64(0);
    g_timeout_add(kPollMilliseconds, poll, &relay_state);
}

} // namespace yanchu
