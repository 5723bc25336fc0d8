// One scheduler for background and timed work. Due jobs live in the `jobs` table (kind, payload,
// due time, attempts, last error), so a restart loses none, and a job runs at most once at a
// time. The runner ticks on the service thread; a handler that needs real CPU time hands its
// heavy part to run_off_thread() and finishes on the service thread.
//
// An area registers the kinds it runs from its own file:
//
//   const yanchu::RegisterJobKind train_kind{"intent.train", train_intents};
//   yanchu::enqueue_job(app.db, "intent.train", {{"tenant_id", 7}});
//
// A handler that throws is retried with back-off (30 s, 2 min, 10 min, ...) up to the kind's
// max_attempts; then the job is marked failed with the error text.
//
// Long work a user waits for is a task: create_task() answers the id the client polls at
// GET /tasks/{id} (pending -> running -> done | failed, with progress, result and error).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

struct Job {
    std::int64_t id = 0;
    std::string kind;
    nlohmann::json payload;
    int attempt = 1; // 1 on the first run
};

using JobHandler = std::function<void(App&, const Job&)>;

struct RegisterJobKind {
    RegisterJobKind(std::string kind, JobHandler handler, int max_attempts = 5);
};

// A job whose work waits on something outside the service (a customer's web server) must not
// hold the service thread while it waits. Its handler starts the work (typically with
// run_off_thread) and calls `finish` once on the service thread: with an empty text when it
// succeeded, else with the reason, which retries it like a thrown error. Until then the job stays
// running; a handler that throws has finished with that error.
using JobFinish = std::function<void(const std::string& error)>;
using WaitingJobHandler = std::function<void(App&, const Job&, JobFinish finish)>;

struct RegisterWaitingJobKind {
    RegisterWaitingJobKind(std::string kind, WaitingJobHandler handler, int max_attempts = 5);
};

// Adds a job due at `due` (0: now). With a `unique_key`, a job of the same kind and key that is
// still waiting is kept instead and its id answered (at most one pending job per key).
std::int64_t enqueue_job(db::Database& db, const std::string& kind, const nlohmann::json& payload,
                         std::time_t due = 0, const std::string& unique_key = "");

// Work that runs every day at hh:mm in the service's time zone (TZ). After downtime a missed
// run happens once at start-up, not once per missed day.
struct RegisterDailyJob {
    RegisterDailyJob(std::string kind, int hour, int minute, std::function<void(App&)> run);
};

// Which worker threads run a piece of work. Sign-in's password check has threads of its own, so
// a burst of speech or training never makes people wait at the sign-in page.
enum class WorkLane { general, sign_in };

// Runs `work` on the lane's worker pool, then `then` on the service thread. `work` must not touch
// the database or the hub.
void run_off_thread(std::function<void()> work, std::function<void()> then,
                    WorkLane lane = WorkLane::general);

// Runs every due job now, on the calling (service) thread; tests and the test hooks use it.
// Answers how many ran (waiting jobs count once started; see waiting_jobs()).
int run_due_jobs(App& app);

// Waiting jobs started and not yet finished.
int waiting_jobs();

// Start-up: retries the jobs a crash cut off (retry_interrupted_jobs), then checks for due work
// every second on the service thread's main loop. A claimed job holds a lease that its instance
// renews while it runs; every instance retries jobs whose lease ran out.
void start_job_runner(App& app);
// A job marked running that no instance holds any more (`whatever_the_lease`: every running job
// this instance does not run itself; else those whose lease lapsed) was cut off by a crash or a
// kill: it counts as a failed attempt and is retried after its back-off, or given up when it was
// the last.
void retry_interrupted_jobs(App& app, bool whatever_the_lease = true);

// Tasks a client follows through GET /tasks/{id}. Tenant-scoped: another tenant's task is 404.
std::int64_t create_task(db::Database& db, std::optional<std::int64_t> tenant_id,
                         const std::string& kind);
void task_running(db::Database& db, std::int64_t task_id, int progress = 0);
void task_done(db::Database& db, std::int64_t task_id, const nlohmann::json& result);
void task_failed(db::Database& db, std::int64_t task_id, const std::string& error);
// A task of this kind of this tenant that is pending or running, if any.
std::optional<std::int64_t> open_task(db::Database& db, std::int64_t tenant_id,
                                      const std::string& kind);

} // namespace yanchu
