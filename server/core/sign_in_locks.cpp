/*
 * Keeps the sign-in lock rules in the database unless the dialect is SQLite; otherwise each call
 * goes to app.sign_in_locks. The sign_in_failures table counts wrong passwords in a row per hashed
 * name-and-address key and holds when its lock ends. The sign_in_accounts table counts wrong
 * passwords per hashed name over kAccountWindowSeconds. sign_in_failed updates both in one
 * transaction. Once a name has kAccountFailures failures in its window, every address gets only
 * one free try. sign_in_locked_for and sign_in_tries_left only read, and sign_in_succeeded deletes
 * only the address row, leaving the account count as it is.
 */
#include "core/sign_in_locks.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/rate_limit.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>

namespace yanchu {

namespace {

using Locks = SignInLocks;

const RegisterArea sign_in_locks_area{{
    .name = "sign_in_locks",
    .order = 1,
    .schema = {R"sql(
-- Sign-in locks shared by the instances of one database (see core/sign_in_locks.hpp); times
-- are Unix seconds.
--   lock_key      hash of account name, a line feed, address; sign_in_accounts.name: hash of
--                 the name (core/sign_in_locks.cpp)
CREATE TABLE sign_in_failures (
    lock_key TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    locked_until INTEGER NOT NULL,
    last_failure INTEGER NOT NULL
);
CREATE TABLE sign_in_accounts (
    name TEXT PRIMARY KEY,
    started INTEGER NOT NULL,
    failures INTEGER NOT NULL
);
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

bool shared(App& app) {
    return app.db.dialect() != db::Dialect::sqlite;
}

// Names are stored hashed: whatever was typed as a name (a password in the wrong field, a
// megabyte of text) neither stays readable in the database nor outgrows an index entry.
std::string lock_key(const std::string& name, const std::string& address) {
    return hex_digest(name + '\n' + address);
}

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(now_unix());
}

// True while the hashed name has reached kAccountFailures failures in a window started within the
// last kAccountWindowSeconds; callers then allow one free failure instead of kFreeFailures.
bool guarded(db::Database& db, const std::string& name, std::int64_t now) {
    auto st =
        db.query("SELECT 1 FROM sign_in_accounts WHERE name = ? AND failures >= ?"
                 " AND started > ?",
                 hex_digest(name), Locks::kAccountFailures, now - Locks::kAccountWindowSeconds);
    return st.step();
}

// Failures in a row from the address; a name quiet for longer than the longest lock starts
// afresh, as in memory.
int failures_in_a_row(db::Database& db, const std::string& key, std::int64_t now) {
    // A row counts while its lock runs or its last failure is under kMaxLockSeconds old;
    // sign_in_failed resets the count on exactly the opposite condition.
    auto st = db.query("SELECT failures FROM sign_in_failures WHERE lock_key = ?"
                       " AND (locked_until > ? OR last_failure >= ?)",
                       key, now, now - Locks::kMaxLockSeconds);
    return st.step() ? st.int32(0) : 0;
}

} // namespace

// Doubles kFirstLockSeconds once per failure beyond free, stopping at kMaxLockSeconds so a huge
// count cannot overflow. For example, with free 3 and a first lock of 60, failures 3, 4 and 5 give
// 60, 120 and 240.
long sign_in_lock_seconds(int failures, int free) {
    if (failures < free) return 0;
    long lock = Locks::kFirstLockSeconds;
    for (int i = free; i < failures && lock < Locks::kMaxLockSeconds; ++i)
        lock *= 2;
    return std::min(lock, Locks::kMaxLockSeconds);
}

long sign_in_locked_for(App& app, const std::string& name, const std::string& address) {
    if (!shared(app)) return app.sign_in_locks.locked_for(name, address);
    const std::int64_t now = now_seconds();
    auto st = app.db.query("SELECT locked_until FROM sign_in_failures WHERE lock_key = ?",
                           lock_key(name, address));
    // A missing row or a lock whose end has passed both mean no lock.
    if (!st.step() || st.int64(0) <= now) return 0;
    return static_cast<long>(st.int64(0) - now);
}

long sign_in_failed(App& app, const std::string& name, const std::string& address) {
    if (!shared(app)) return app.sign_in_locks.failed(name, address);
    const std::int64_t now = now_seconds();
    const std::string key = lock_key(name, address);
    // The transaction keeps the account count, the address count and the lock end in step for this
    // one failure.
    db::Transaction tx(app.db);
    // Each count moves in one statement, so failures on two instances at once both count.
    app.db.execute("INSERT INTO sign_in_accounts(name, started, failures) VALUES(?1, ?2, 1)"
                   " ON CONFLICT(name) DO UPDATE SET"
                   " failures = CASE WHEN sign_in_accounts.started <= ?2 - ?3 THEN 1"
                   " ELSE sign_in_accounts.failures + 1 END,"
                   " started = CASE WHEN sign_in_accounts.started <= ?2 - ?3 THEN ?2"
                   " ELSE sign_in_accounts.started END",
                   hex_digest(name), now, Locks::kAccountWindowSeconds);
    // locked_until is left as it was here and set below only when a lock starts, so an earlier
    // lock that has not yet run out still blocks.
    auto st =
        app.db.query("INSERT INTO sign_in_failures(lock_key, failures, locked_until, last_failure)"
                     " VALUES(?1, 1, 0, ?2) ON CONFLICT(lock_key) DO UPDATE SET"
                     " failures = CASE WHEN sign_in_failures.locked_until <= ?2"
                     " AND sign_in_failures.last_failure < ?2 - ?3 THEN 1"
                     " ELSE sign_in_failures.failures + 1 END,"
                     " last_failure = ?2 RETURNING failures",
                     key, now, Locks::kMaxLockSeconds);
    st.step();
    const int failures = st.int32(0);
    // Finishes the RETURNING statement before guarded and the update run more statements in the
    // same transaction.
    st.reset();
    // guarded already sees the account failure counted just above, so the failure that reaches
    // kAccountFailures is itself judged with one free try.
    const long lock =
        sign_in_lock_seconds(failures, guarded(app.db, name, now) ? 1 : Locks::kFreeFailures);
    if (lock > 0)
        app.db.execute("UPDATE sign_in_failures SET locked_until = ? WHERE lock_key = ?",
                       now + lock, key);
    tx.commit();
    return lock;
}

int sign_in_tries_left(App& app, const std::string& name, const std::string& address) {
    if (!shared(app)) return app.sign_in_locks.tries_left(name, address);
    const std::int64_t now = now_seconds();
    int free = guarded(app.db, name, now) ? 1 : Locks::kFreeFailures;
    // Floored at 0, because failures can run past the free count while locks keep growing.
    return std::max(0, free - failures_in_a_row(app.db, lock_key(name, address), now));
}

void sign_in_succeeded(App& app, const std::string& name, const std::string& address) {
    if (!shared(app)) return app.sign_in_locks.succeeded(name, address);
    app.db.execute("DELETE FROM sign_in_failures WHERE lock_key = ?", lock_key(name, address));
}

} // namespace yanchu
