/*
 * Counts rate-limit events in the rate_windows table, so every instance using the same database
 * shares one fixed window per key. Each call upserts the key's row in a single statement. That
 * statement either starts a new window, counts one more event, or leaves alone a count already
 * past the limit. The call then reads back the window start and count to decide.
 */
#include "core/shared_limits.hpp"

#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <sodium.h>

namespace yanchu {

namespace {

const RegisterArea shared_limits_area{{
    .name = "shared_limits",
    .order = 1,
    .schema = {R"sql(
-- Limit windows counted across instances (see core/shared_limits.hpp).
--   started  Unix seconds when the key's current window began
--   count    events in it; one past the limit once a refusal was answered
CREATE TABLE rate_windows (
    key TEXT PRIMARY KEY,
    started INTEGER NOT NULL,
    count INTEGER NOT NULL
);
CREATE INDEX rate_windows_started ON rate_windows(started);
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

// No window is longer than a day; older rows are swept now and then by whoever counts.
constexpr std::int64_t kSweepAfterSeconds = 24 * 3600;

} // namespace

long shared_hit(db::Database& db, const std::string& key, std::size_t limit,
                std::chrono::seconds window) {
    const auto now = static_cast<std::int64_t>(now_unix());
    // About one call in 256 also deletes windows that began over a day ago, so the table stays
    // small without a separate sweeper.
    if (randombytes_uniform(256) == 0)
        db.execute("DELETE FROM rate_windows WHERE started < ?", now - kSweepAfterSeconds);
    // One statement, so two instances counting the same key at once both see the other's event.
    auto st = db.query("INSERT INTO rate_windows(key, started, count) VALUES(?1, ?2, 1)"
                       " ON CONFLICT(key) DO UPDATE SET"
                       " count = CASE WHEN rate_windows.started <= ?2 - ?3 THEN 1"
                       " WHEN rate_windows.count <= ?4 THEN rate_windows.count + 1"
                       " ELSE rate_windows.count END,"
                       " started = CASE WHEN rate_windows.started <= ?2 - ?3 THEN ?2"
                       " ELSE rate_windows.started END"
                       " RETURNING started, count",
                       key, now, static_cast<std::int64_t>(window.count()),
                       static_cast<std::int64_t>(limit));
    // When no row comes back, the call counts as allowed.
    if (!st.step()) return 0;
    const std::int64_t started = st.int64(0), count = st.int64(1);
    if (count <= static_cast<std::int64_t>(limit)) return 0;
    // Example: with limit 3 and window 60 started at 100, the fourth hit at 110 raises count to 4
    // and answers 50; at 160 the window restarts at count 1. The floor of 1 keeps a refusal from
    // reading as 0.
    return static_cast<long>(std::max<std::int64_t>(1, started + window.count() - now));
}

} // namespace yanchu
