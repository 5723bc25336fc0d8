#include "core/events.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/instance_id.hpp"
#include "core/random_id.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <glib.h>
#include <map>

namespace yanchu {

namespace {

// Events handed to one consumer per round; the next round (at once, or on the timer) goes on.
constexpr int kEventsPerRound = 200;
constexpr guint kDispatchIntervalSeconds = 2;
// A consumer that threw waits this long, doubling up to the cap, before it sees the event again.
constexpr std::int64_t kFirstRetrySeconds = 5;
constexpr std::int64_t kMaxRetrySeconds = 300;
// How long an instance holds a consumer without feeding it again.
constexpr std::int64_t kConsumerLeaseSeconds = 30;
// The transaction lock that keeps outbox numbers in commit order on PostgreSQL (any number
// of the service's own will do, as long as it is this one everywhere).
constexpr std::int64_t kOutboxLock = 0x79616e6368750001;

struct Consumer {
    EventConsumer consume;
    std::int64_t retry_at = 0; // Unix seconds; 0: ready
    std::int64_t wait = 0;     // the last wait after a failure
};

std::map<std::string, Consumer>& consumers() {
    static std::map<std::string, Consumer> all;
    return all;
}

App* dispatching_app = nullptr;
guint pending_idle = 0;
bool dispatching = false;

const RegisterArea events_area{{
    .name = "events",
    .order = 1,
    .schema = {R"sql(
-- The events outbox (see core/events.hpp), written in the transaction of the change itself.
--   seq        delivery order; never reused
--   id         random and unique: what receivers deduplicate on
--   data       the event's JSON body
CREATE TABLE events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    tenant_id INTEGER NOT NULL,
    code TEXT NOT NULL,
    data TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE INDEX events_tenant ON events(tenant_id, seq);

-- How far each consumer has read the outbox: the seq of the last event it took.
CREATE TABLE event_cursors (
    consumer TEXT PRIMARY KEY,
    last_seq INTEGER NOT NULL
);
)sql",
               // Several instances may share the database: one at a time feeds a consumer,
               // holding it until lease_until (Unix seconds) and renewing while it feeds.
               "ALTER TABLE event_cursors ADD COLUMN holder TEXT NOT NULL DEFAULT '';"
               "ALTER TABLE event_cursors ADD COLUMN lease_until INTEGER NOT NULL DEFAULT 0;"},
    .seed = nullptr,
    .routes = nullptr,
}};

// Takes (or keeps) the consumer for this instance. Another instance's hold lasts until its
// lease lapses, so a consumer whose instance died mid-batch is fed again from its cursor.
bool hold_consumer(db::Database& db, const std::string& consumer) {
    const auto now = static_cast<std::int64_t>(now_unix());
    return db.execute("INSERT INTO event_cursors(consumer, last_seq, holder, lease_until)"
                      " VALUES(?, 0, ?, ?) ON CONFLICT(consumer) DO UPDATE"
                      " SET holder = excluded.holder, lease_until = excluded.lease_until"
                      " WHERE event_cursors.holder = ? OR event_cursors.lease_until < ?",
                      consumer, instance_id(), now + kConsumerLeaseSeconds, instance_id(),
                      now) == 1;
}

std::int64_t cursor_of(db::Database& db, const std::string& consumer) {
    auto st = db.query("SELECT last_seq FROM event_cursors WHERE consumer = ?", consumer);
    return st.step() ? st.int64(0) : 0;
}

void move_cursor(db::Database& db, const std::string& consumer, std::int64_t seq) {
    db.execute("INSERT INTO event_cursors(consumer, last_seq) VALUES(?, ?)"
               " ON CONFLICT(consumer) DO UPDATE SET last_seq = excluded.last_seq",
               consumer, seq);
}

// Answers whether the consumer may have more to read.
bool feed(App& app, const std::string& name, Consumer& consumer) {
    if (consumer.retry_at > now_unix()) return false;
    // One SQLite file serves one instance; a shared database needs the hold.
    if (app.db.dialect() == db::Dialect::postgres && !hold_consumer(app.db, name)) return false;
    std::vector<Event> batch;
    {
        auto st = app.db.query("SELECT seq, id, tenant_id, code, created_at, data FROM events"
                               " WHERE seq > ? ORDER BY seq LIMIT ?",
                               cursor_of(app.db, name), kEventsPerRound);
        while (st.step()) {
            Event e{st.int64(0), st.text(1), st.int64(2),
                    st.text(3),  st.text(4), nlohmann::json::parse(st.text(5), nullptr, false)};
            if (e.data.is_discarded()) e.data = nlohmann::json::object();
            batch.push_back(std::move(e));
        }
    }
    for (const Event& e : batch) {
        try {
            consumer.consume(app, e);
        } catch (const std::exception& ex) {
            consumer.wait = std::clamp(consumer.wait * 2, kFirstRetrySeconds, kMaxRetrySeconds);
            consumer.retry_at = now_unix() + consumer.wait;
            g_warning("event consumer %s failed on %s (%s): %s", name.c_str(), e.id.c_str(),
                      e.code.c_str(), ex.what());
            return false;
        }
        consumer.wait = 0;
        move_cursor(app.db, name, e.seq);
    }
    return static_cast<int>(batch.size()) == kEventsPerRound;
}

gboolean dispatch_soon(gpointer) {
    pending_idle = 0;
    if (dispatching_app) dispatch_events(*dispatching_app);
    return G_SOURCE_REMOVE;
}

gboolean dispatch_tick(gpointer data) {
    dispatch_events(*static_cast<App*>(data));
    return G_SOURCE_CONTINUE;
}

} // namespace

std::string emit_event(db::Database& db, std::int64_t tenant_id, const std::string& code,
                       const nlohmann::json& data) {
    std::string id = random_hex_id();
    // Readers take events by rising seq, so a number must not become visible after a higher
    // one: with one writer at a time (SQLite) it cannot; on PostgreSQL, transactions that emit
    // take this lock until they end, so they commit in the order they numbered.
    if (db.dialect() == db::Dialect::postgres)
        db.query("SELECT pg_advisory_xact_lock(?)", kOutboxLock).run();
    db.execute("INSERT INTO events(id, tenant_id, code, data, created_at) VALUES(?, ?, ?, ?, ?)",
               id, tenant_id, code, data.dump(), iso_local_now());
    // Runs once the current request or job is over, and so after its transaction ended.
    if (dispatching_app && pending_idle == 0)
        pending_idle = g_idle_add_full(G_PRIORITY_LOW, dispatch_soon, nullptr, nullptr);
    return id;
}

RegisterEventConsumer::RegisterEventConsumer(std::string name, EventConsumer consumer) {
    consumers()[std::move(name)] = Consumer{std::move(consumer)};
}

void dispatch_events(App& app) {
    if (dispatching) return; // a consumer that emits is fed on the next round
    dispatching = true;
    try {
        for (auto& [name, consumer] : consumers()) {
            bool more = true;
            for (int round = 0; more && round < 50; ++round)
                more = feed(app, name, consumer);
        }
    } catch (const std::exception& e) {
        g_warning("event dispatch: %s", e.what());
    }
    dispatching = false;
}

void start_event_dispatch(App& app) {
    // A consumer seen for the first time starts at the newest event: it was not there to
    // promise delivery of what happened before.
    auto st = app.db.query("SELECT COALESCE(MAX(seq), 0) FROM events");
    st.step();
    std::int64_t newest = st.int64(0);
    for (const auto& [name, consumer] : consumers())
        app.db.execute("INSERT INTO event_cursors(consumer, last_seq) VALUES(?, ?)"
                       " ON CONFLICT(consumer) DO NOTHING",
                       name, newest);
    dispatching_app = &app;
    g_timeout_add_seconds(kDispatchIntervalSeconds, dispatch_tick, &app);
    dispatch_events(app);
}

void release_event_consumers(App& app) {
    if (app.db.dialect() != db::Dialect::postgres) return;
    app.db.execute("UPDATE event_cursors SET lease_until = 0 WHERE holder = ?", instance_id());
}

} // namespace yanchu
