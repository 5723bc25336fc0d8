#include "core/jobs.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/operations.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <exception>
#include <glib.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace yanchu {

namespace {

// Waits after the 1st, 2nd, ... failed attempt; the last one repeats.
constexpr std::time_t kBackOffSeconds[] = {30, 120, 600, 3600, 6 * 3600};
// One tick runs at most this many jobs, so a backlog cannot hold up requests for long; the next
// tick continues.
constexpr int kJobsPerTick = 20;
constexpr const char* kDailyKey = "daily";
constexpr std::size_t kMaxErrorBytes = 2000;
// How long a claim holds a job without renewal, and how often the holder renews it.
constexpr std::time_t kLeaseSeconds = 300;
constexpr std::time_t kRenewEverySeconds = 60;

struct JobKind {
    JobHandler handler;
    WaitingJobHandler waiting_handler; // set instead of `handler` for waiting kinds
    int max_attempts = 5;
};

int jobs_waiting = 0;
// Jobs this instance has claimed and not finished; their leases are renewed.
std::set<std::int64_t> held_jobs;
std::time_t last_renewal = 0;

struct DailyJob {
    std::string kind;
    int hour = 0;
    int minute = 0;
};

std::map<std::string, JobKind>& kinds() {
    static std::map<std::string, JobKind> all;
    return all;
}

std::vector<DailyJob>& daily_jobs() {
    static std::vector<DailyJob> all;
    return all;
}

const RegisterArea jobs_area{{
    .name = "jobs",
    .order = 1,
    .schema = {R"sql(
-- Background and timed work (see core/jobs.hpp).
--   status      pending (waiting for due_at), running, failed (gave up; last_error says why).
--               A job that succeeds is deleted; ids are never reused.
--   unique_key  at most one pending job per kind and key; NULL when the job has none
--   due_at      Unix seconds
--   attempts    runs started so far
CREATE TABLE jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    unique_key TEXT,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'running', 'failed')),
    due_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX jobs_due ON jobs(status, due_at);
CREATE INDEX jobs_unique ON jobs(kind, unique_key, status);

-- The last daily slot (Unix seconds of that day's hh:mm) each daily job was scheduled for.
CREATE TABLE daily_job_slots (
    kind TEXT PRIMARY KEY,
    slot INTEGER NOT NULL
);

-- Long work a user follows at GET /tasks/{id}.
--   tenant_id  the company it belongs to; NULL for platform work
--   status     pending, running, done, failed; progress 0..100
--   result     JSON once done; error the reason once failed
CREATE TABLE tasks (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending'
        CHECK (status IN ('pending', 'running', 'done', 'failed')),
    progress INTEGER NOT NULL DEFAULT 0,
    result TEXT,
    error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX tasks_tenant_kind ON tasks(tenant_id, kind, status);
)sql",
               // lease_until: Unix seconds until which the instance running the job holds it;
               // it renews the lease while the job runs, and any instance retries a job whose
               // lease ran out (its instance died). 0 on rows from before leases.
               "ALTER TABLE jobs ADD COLUMN lease_until INTEGER NOT NULL DEFAULT 0;"},
    .seed = nullptr,
    .routes = nullptr,
}};

std::string cut_error(std::string text) {
    if (text.size() <= kMaxErrorBytes) return text;
    std::size_t n = kMaxErrorBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

std::time_t back_off(int attempts) {
    constexpr int last = static_cast<int>(std::size(kBackOffSeconds)) - 1;
    return kBackOffSeconds[std::clamp(attempts - 1, 0, last)];
}

// The latest hh:mm at or before `now`, in the service's time zone.
std::time_t latest_slot(std::time_t now, int hour, int minute) {
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t slot = std::mktime(&tm);
    if (slot > now) {
        tm.tm_mday -= 1; // mktime normalises; going by the calendar keeps DST days right
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        slot = std::mktime(&tm);
    }
    return slot;
}

// Queues each daily job whose slot has come since its last run. A job seen for the first time
// starts counting from now, so a fresh installation does not fire every daily job at once;
// after downtime the missed slots collapse into one run.
void schedule_daily_jobs(db::Database& db) {
    const std::time_t now = now_unix();
    for (const DailyJob& job : daily_jobs()) {
        std::time_t slot = latest_slot(now, job.hour, job.minute);
        auto st = db.query("SELECT slot FROM daily_job_slots WHERE kind = ?", job.kind);
        bool known = st.step();
        std::int64_t last = known ? st.int64(0) : 0;
        if (known && last == slot) continue;
        db::Transaction tx(db);
        if (!known) {
            db.execute("INSERT INTO daily_job_slots(kind, slot) VALUES(?, ?)"
                       " ON CONFLICT(kind) DO NOTHING",
                       job.kind, static_cast<std::int64_t>(slot));
        } else if (db.execute("UPDATE daily_job_slots SET slot = ? WHERE kind = ? AND slot = ?",
                              static_cast<std::int64_t>(slot), job.kind, last) == 1) {
            // Compare and set: of several instances seeing the slot come, one moves it and
            // queues the job.
            enqueue_job(db, job.kind, nlohmann::json::object(), 0, kDailyKey);
        }
        tx.commit();
    }
}

struct DueJob {
    Job job;
    int max_attempts = 5;
};

// Claims a due job: the status test in the UPDATE makes a second claim change nothing.
bool claim(db::Database& db, std::int64_t id) {
    bool claimed =
        db.execute("UPDATE jobs SET status = 'running', attempts = attempts + 1, lease_until = ?,"
                   " updated_at = ? WHERE id = ? AND status = 'pending'",
                   static_cast<std::int64_t>(now_unix() + kLeaseSeconds), iso_local_now(),
                   id) == 1;
    if (claimed) held_jobs.insert(id);
    return claimed;
}

void renew_leases(db::Database& db) {
    const std::time_t now = now_unix();
    if (held_jobs.empty() || now - last_renewal < kRenewEverySeconds) return;
    last_renewal = now;
    for (std::int64_t id : held_jobs)
        db.execute("UPDATE jobs SET lease_until = ? WHERE id = ? AND status = 'running'",
                   static_cast<std::int64_t>(now + kLeaseSeconds), id);
}

void finish_failed_attempt(db::Database& db, std::int64_t id, int attempts, int max_attempts,
                           const std::string& error) {
    if (attempts >= max_attempts) {
        db.execute("UPDATE jobs SET status = 'failed', last_error = ?, updated_at = ? WHERE id = ?",
                   cut_error(error), iso_local_now(), id);
        return;
    }
    db.execute("UPDATE jobs SET status = 'pending', due_at = ?, last_error = ?, updated_at = ?"
               " WHERE id = ?",
               static_cast<std::int64_t>(now_unix() + back_off(attempts)), cut_error(error),
               iso_local_now(), id);
}

// Ends a claimed job: deleted when it succeeded, else retried after its back-off or given up.
void finish_job(App& app, const Job& job, int max_attempts, const std::string& error) {
    held_jobs.erase(job.id);
    if (error.empty()) {
        app.db.execute("DELETE FROM jobs WHERE id = ?", job.id);
        return;
    }
    operations::count_job_failure();
    g_warning("job %lld (%s) attempt %d failed: %s", static_cast<long long>(job.id),
              job.kind.c_str(), job.attempt, error.c_str());
    finish_failed_attempt(app.db, job.id, job.attempt, max_attempts, error);
}

std::string error_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return *e.what() ? e.what() : "error";
    } catch (...) {
        return "unknown error";
    }
}

// Starts a waiting job; `finish` may come at once (a throw, a quick answer) or much later.
void start_waiting(App& app, const Job& job, const JobKind& kind) {
    ++jobs_waiting;
    auto finished = std::make_shared<bool>(false);
    const int max_attempts = kind.max_attempts;
    JobFinish finish = [&app, job, max_attempts, finished](const std::string& error) {
        if (*finished) return;
        *finished = true;
        --jobs_waiting;
        try {
            finish_job(app, job, max_attempts, error);
        } catch (const std::exception& e) {
            // The row stays running and is retried as cut off at the next start.
            g_warning("job %lld: %s", static_cast<long long>(job.id), e.what());
        }
    };
    try {
        kind.waiting_handler(app, job, finish);
    } catch (...) {
        finish(error_text(std::current_exception()));
    }
}

void run_one(App& app, std::int64_t id, const std::string& kind, const std::string& payload,
             int attempts) {
    auto it = kinds().find(kind);
    if (it == kinds().end()) {
        finish_failed_attempt(app.db, id, 1, 1, "unknown job kind " + kind);
        return;
    }
    if (!claim(app.db, id)) return;
    Job job{id, kind, nlohmann::json::parse(payload, nullptr, false), attempts + 1};
    if (job.payload.is_discarded()) job.payload = nlohmann::json::object();
    if (it->second.waiting_handler) {
        start_waiting(app, job, it->second);
        return;
    }
    std::string error;
    try {
        it->second.handler(app, job);
    } catch (...) {
        error = error_text(std::current_exception());
    }
    finish_job(app, job, it->second.max_attempts, error);
}

// Runs up to `limit` jobs due now; answers how many ran.
int run_batch(App& app, int limit) {
    struct Row {
        std::int64_t id;
        std::string kind, payload;
        int attempts;
    };
    std::vector<Row> rows;
    {
        auto st = app.db.query("SELECT id, kind, payload, attempts FROM jobs"
                               " WHERE status = 'pending' AND due_at <= ?"
                               " ORDER BY due_at, id LIMIT ?",
                               static_cast<std::int64_t>(now_unix()), limit);
        while (st.step())
            rows.push_back({st.int64(0), st.text(1), st.text(2), st.int32(3)});
    }
    for (const Row& r : rows)
        run_one(app, r.id, r.kind, r.payload, r.attempts);
    return static_cast<int>(rows.size());
}

bool running_now = false;

// A handler may (wrongly) spin the main loop; never start a second round inside the first.
int run_round(App& app, int limit) {
    if (running_now) return 0;
    running_now = true;
    int ran = 0;
    try {
        renew_leases(app.db);
        schedule_daily_jobs(app.db);
        ran = run_batch(app, limit);
    } catch (const std::exception& e) {
        g_warning("job runner: %s", e.what());
    }
    running_now = false;
    return ran;
}

gboolean tick(gpointer data) {
    run_round(*static_cast<App*>(data), kJobsPerTick);
    return G_SOURCE_CONTINUE;
}

GThreadPool* new_worker_pool() {
    return g_thread_pool_new(
        +[](gpointer data, gpointer) {
            auto* item =
                static_cast<std::pair<std::function<void()>, std::function<void()>>*>(data);
            try {
                item->first();
            } catch (const std::exception& e) {
                g_warning("background work failed: %s", e.what());
            } catch (...) {
                g_warning("background work failed");
            }
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer p) -> gboolean {
                    auto* done =
                        static_cast<std::pair<std::function<void()>, std::function<void()>>*>(p);
                    if (done->second) done->second();
                    delete done;
                    return G_SOURCE_REMOVE;
                },
                item, nullptr);
        },
        nullptr, static_cast<gint>(g_get_num_processors()), FALSE, nullptr);
}

GThreadPool* worker_pool(WorkLane lane) {
    static GThreadPool* general = new_worker_pool();
    static GThreadPool* sign_in = new_worker_pool();
    return lane == WorkLane::sign_in ? sign_in : general;
}

} // namespace

RegisterJobKind::RegisterJobKind(std::string kind, JobHandler handler, int max_attempts) {
    kinds()[std::move(kind)] = JobKind{std::move(handler), nullptr, std::max(1, max_attempts)};
}

RegisterWaitingJobKind::RegisterWaitingJobKind(std::string kind, WaitingJobHandler handler,
                                               int max_attempts) {
    kinds()[std::move(kind)] = JobKind{nullptr, std::move(handler), std::max(1, max_attempts)};
}

int waiting_jobs() {
    return jobs_waiting;
}

std::int64_t enqueue_job(db::Database& db, const std::string& kind, const nlohmann::json& payload,
                         std::time_t due, const std::string& unique_key) {
    if (!unique_key.empty()) {
        auto st = db.query("SELECT id FROM jobs WHERE kind = ? AND unique_key = ?"
                           " AND status = 'pending' ORDER BY id LIMIT 1",
                           kind, unique_key);
        if (st.step()) return st.int64(0);
    }
    std::optional<std::string> key;
    if (!unique_key.empty()) key = unique_key;
    const std::string now = iso_local_now();
    db.execute("INSERT INTO jobs(kind, payload, unique_key, due_at, created_at, updated_at)"
               " VALUES(?, ?, ?, ?, ?, ?)",
               kind, payload.dump(), key, static_cast<std::int64_t>(due == 0 ? now_unix() : due),
               now, now);
    return db.last_insert_id();
}

RegisterDailyJob::RegisterDailyJob(std::string kind, int hour, int minute,
                                   std::function<void(App&)> run) {
    daily_jobs().push_back({kind, std::clamp(hour, 0, 23), std::clamp(minute, 0, 59)});
    kinds()[std::move(kind)] =
        JobKind{[run = std::move(run)](App& app, const Job&) { run(app); }, nullptr, 3};
}

void run_off_thread(std::function<void()> work, std::function<void()> then, WorkLane lane) {
    auto* item = new std::pair<std::function<void()>, std::function<void()>>(std::move(work),
                                                                             std::move(then));
    g_thread_pool_push(worker_pool(lane), item, nullptr);
}

int run_due_jobs(App& app) {
    int total = 0;
    // Jobs may queue further jobs due at once; stop at a bound rather than chase a loop.
    for (int round = 0; round < 50; ++round) {
        int ran = run_round(app, 200);
        total += ran;
        if (ran == 0) break;
    }
    return total;
}

void retry_interrupted_jobs(App& app, bool whatever_the_lease) {
    struct Row {
        std::int64_t id;
        std::string kind;
        int attempts;
        std::int64_t lease_until;
    };
    const auto now = static_cast<std::int64_t>(now_unix());
    std::vector<Row> cut_off;
    {
        auto st = app.db.query("SELECT id, kind, attempts, lease_until FROM jobs"
                               " WHERE status = 'running' AND (? = 1 OR lease_until < ?)",
                               whatever_the_lease, now);
        while (st.step())
            cut_off.push_back({st.int64(0), st.text(1), st.int32(2), st.int64(3)});
    }
    for (const Row& r : cut_off) {
        if (held_jobs.count(r.id)) continue;
        // Of several instances finding the same lapsed lease, the one that takes it retries.
        if (app.db.execute("UPDATE jobs SET lease_until = ? WHERE id = ? AND status = 'running'"
                           " AND lease_until = ?",
                           now + kLeaseSeconds, r.id, r.lease_until) != 1)
            continue;
        auto it = kinds().find(r.kind);
        int max_attempts = it == kinds().end() ? 1 : it->second.max_attempts;
        finish_failed_attempt(app.db, r.id, r.attempts, max_attempts, "服务在执行期间停止");
    }
}

void start_job_runner(App& app) {
    // One SQLite file serves one instance, so whatever ran before this start was cut off; on a
    // shared database other instances may be running jobs, and only lapsed leases count.
    retry_interrupted_jobs(app, app.db.dialect() == db::Dialect::sqlite);
    g_timeout_add_seconds(1, tick, &app);
    g_timeout_add_seconds(static_cast<guint>(kRenewEverySeconds), +[](gpointer data) -> gboolean {
        try {
            retry_interrupted_jobs(*static_cast<App*>(data), false);
        } catch (const std::exception& e) {
            g_warning("job runner: %s", e.what());
        }
        return G_SOURCE_CONTINUE;
    }, &app);
}

std::int64_t create_task(db::Database& db, std::optional<std::int64_t> tenant_id,
                         const std::string& kind) {
    const std::string now = iso_local_now();
    db.execute("INSERT INTO tasks(tenant_id, kind, created_at, updated_at) VALUES(?, ?, ?, ?)",
               tenant_id, kind, now, now);
    return db.last_insert_id();
}

void task_running(db::Database& db, std::int64_t task_id, int progress) {
    db.execute("UPDATE tasks SET status = 'running', progress = ?, updated_at = ? WHERE id = ?",
               std::clamp(progress, 0, 100), iso_local_now(), task_id);
}

void task_done(db::Database& db, std::int64_t task_id, const nlohmann::json& result) {
    db.execute("UPDATE tasks SET status = 'done', progress = 100, result = ?, updated_at = ?"
               " WHERE id = ?",
               result.dump(), iso_local_now(), task_id);
}

void task_failed(db::Database& db, std::int64_t task_id, const std::string& error) {
    db.execute("UPDATE tasks SET status = 'failed', error = ?, updated_at = ? WHERE id = ?",
               cut_error(error), iso_local_now(), task_id);
}

std::optional<std::int64_t> open_task(db::Database& db, std::int64_t tenant_id,
                                      const std::string& kind) {
    auto st = db.query("SELECT id FROM tasks WHERE tenant_id = ? AND kind = ?"
                       " AND status IN ('pending', 'running') ORDER BY id DESC LIMIT 1",
                       tenant_id, kind);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

} // namespace yanchu
