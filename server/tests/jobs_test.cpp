// The job scheduler, daily jobs, work off the service thread and tasks, in process with the
// clock pinned, plus GET /tasks/{id} and the test hooks against the real service.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "core/jobs.hpp"
#include "facility_db.hpp"

#include <glib.h>
#include <thread>
#include <vector>

namespace yanchu::test {
namespace {

// What the test kinds below saw; each test clears it.
std::vector<nlohmann::json> seen_payloads;
// Counts how many upcoming test.flaky runs still throw. The post-decrement test means a value of 1
// fails the first run only, and 100 fails every run the tests make.
int flaky_failures_left = 0;
// Incremented by the test.daily handler; tests compare it after each pinned-clock round.
int daily_runs = 0;

// The record handler only stores the payload, so a job of this kind succeeds on its first run and
// its row is removed.
const RegisterJobKind record_kind{
    "test.record", [](App&, const Job& job) { seen_payloads.push_back(job.payload); }};
// Each run records job.attempt so retries can be counted. The trailing 3 is the attempt count at
// which the backoff test expects the job to turn failed.
const RegisterJobKind flaky_kind{"test.flaky",
                                 [](App&, const Job& job) {
                                     seen_payloads.push_back({{"attempt", job.attempt}});
                                     if (flaky_failures_left-- > 0)
                                         throw std::runtime_error("对方服务暂不可用");
                                 },
                                 3};
// A waiting kind whose finishing the test holds and releases.
std::vector<JobFinish> held_finishes;
// A handler that throws is treated as finishing with that error at once. Otherwise its finish
// callback is parked in held_finishes and the job stays running until the test calls it, with ""
// for success or an error text. The trailing 2 is the attempt limit the last waiting test reaches.
const RegisterWaitingJobKind waiting_kind{"test.waiting",
                                          [](App&, const Job& job, JobFinish finish) {
                                              seen_payloads.push_back(job.payload);
                                              if (job.payload.value("throw", false))
                                                  throw std::runtime_error("没有连上");
                                              held_finishes.push_back(std::move(finish));
                                          },
                                          2};
// Due daily at 09:00; the handler only counts its runs.
const RegisterDailyJob nine_oclock{"test.daily", 9, 0, [](App&) { ++daily_runs; }};

// The jobs table row read straight from the database, bypassing the scheduler's own API.
struct JobRow {
    std::string status;
    int attempts = 0;
    std::string last_error;
    std::int64_t due_at = 0;
};

// These kinds write to file-level globals that outlive each test, so SetUp resets all four of them
// before every case.
class Jobs : public FacilityTest {
  protected:
    void SetUp() override {
        FacilityTest::SetUp();
        seen_payloads.clear();
        flaky_failures_left = 0;
        daily_runs = 0;
        held_finishes.clear();
    }

    // Returns nullopt when the row is gone, which is how a successfully finished job shows up.
    std::optional<JobRow> job(std::int64_t id) {
        auto st =
            db().query("SELECT status, attempts, last_error, due_at FROM jobs WHERE id = ?", id);
        if (!st.step()) return std::nullopt;
        return JobRow{st.text(0), st.int32(1), st.text(2), st.int64(3)};
    }
};

// The job is due 60 seconds ahead, so nothing runs until the pinned clock moves by exactly 60.
TEST_F(Jobs, RunsWhenDueAndIsGoneAfterSuccess) {
    std::int64_t id = enqueue_job(db(), "test.record", {{"n", 1}}, now_unix() + 60);
    EXPECT_EQ(run_due_jobs(app()), 0);
    EXPECT_TRUE(seen_payloads.empty());
    advance(60);
    EXPECT_EQ(run_due_jobs(app()), 1);
    ASSERT_EQ(seen_payloads.size(), 1u);
    EXPECT_EQ(seen_payloads[0]["n"], 1);
    EXPECT_FALSE(job(id)) << "a finished job leaves the table";
    EXPECT_EQ(run_due_jobs(app()), 0) << "and never runs again";
}

// Worked backoff: after the first failure the job stays pending, due at now+30. At +29 nothing
// runs, and at +30 it runs and fails again with the next due at now+120. At +120 the third failure
// marks it failed with attempts 3. A day later run_due_jobs leaves it alone, so only 3 payloads
// were ever seen.
TEST_F(Jobs, FailuresBackOffThenTheJobIsMarkedFailed) {
    flaky_failures_left = 100;
    std::int64_t id = enqueue_job(db(), "test.flaky", nlohmann::json::object());
    EXPECT_EQ(run_due_jobs(app()), 1);
    auto row = job(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "pending");
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->last_error, "对方服务暂不可用");
    EXPECT_EQ(row->due_at, now_unix() + 30);

    advance(29);
    EXPECT_EQ(run_due_jobs(app()), 0) << "still backing off";
    advance(1);
    EXPECT_EQ(run_due_jobs(app()), 1);
    EXPECT_EQ(job(id)->due_at, now_unix() + 120) << "the second wait is longer";

    advance(120);
    EXPECT_EQ(run_due_jobs(app()), 1);
    row = job(id);
    EXPECT_EQ(row->status, "failed") << "the kind allows three attempts";
    EXPECT_EQ(row->attempts, 3);
    advance(24 * 3600);
    run_due_jobs(app());
    EXPECT_EQ(seen_payloads.size(), 3u) << "a failed job stays failed";
    EXPECT_EQ(job(id)->status, "failed");
}

// The first run throws and uses up the single failure, and the retry 30 seconds later succeeds.
// That retry sees attempt 2, and the row is deleted on success.
TEST_F(Jobs, SucceedsOnARetry) {
    flaky_failures_left = 1;
    std::int64_t id = enqueue_job(db(), "test.flaky", nlohmann::json::object());
    run_due_jobs(app());
    advance(30);
    run_due_jobs(app());
    ASSERT_EQ(seen_payloads.size(), 2u);
    EXPECT_EQ(seen_payloads[1]["attempt"], 2);
    EXPECT_FALSE(job(id));
}

// Enqueueing key tenant-7 again while its job is pending returns the same id instead of a new row.
// So at +10 exactly two jobs run: tenant-7's and tenant-8's.
TEST_F(Jobs, OnePendingJobPerUniqueKey) {
    std::int64_t first = enqueue_job(db(), "test.record", {{"n", 1}}, now_unix() + 10, "tenant-7");
    EXPECT_EQ(enqueue_job(db(), "test.record", {{"n", 2}}, 0, "tenant-7"), first);
    std::int64_t other = enqueue_job(db(), "test.record", {{"n", 3}}, 0, "tenant-8");
    EXPECT_NE(other, first);
    advance(10);
    EXPECT_EQ(run_due_jobs(app()), 2);
    std::int64_t after = enqueue_job(db(), "test.record", {{"n", 4}}, 0, "tenant-7");
    EXPECT_NE(after, first) << "once the job ran, the key is free again";
}

// A crash is simulated by marking the row running by hand. run_due_jobs will not start a running
// job, but retry_interrupted_jobs returns it to pending with an error recorded. It then waits the
// usual 30 seconds before running once.
TEST_F(Jobs, AJobCutOffByACrashIsRetriedAndNeverRunsTwiceAtOnce) {
    std::int64_t id = enqueue_job(db(), "test.record", {{"n", 1}});
    db().execute("UPDATE jobs SET status = 'running', attempts = 1 WHERE id = ?", id);
    EXPECT_EQ(run_due_jobs(app()), 0) << "a running job is not started again";

    retry_interrupted_jobs(app());
    auto row = job(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "pending");
    EXPECT_FALSE(row->last_error.empty());
    advance(30);
    EXPECT_EQ(run_due_jobs(app()), 1);
    EXPECT_EQ(seen_payloads.size(), 1u);
}

// A kind with no handler is accepted at enqueue. Its first run marks it failed, so it is not left
// pending forever.
TEST_F(Jobs, AnUnknownKindFailsInsteadOfBlockingTheQueue) {
    std::int64_t id = enqueue_job(db(), "test.nobody", nlohmann::json::object());
    run_due_jobs(app());
    EXPECT_EQ(job(id)->status, "failed");
}

// Worked clock: the 08:59 call runs nothing, 09:00 runs once, and 18:00 the same day adds nothing.
// Jumping to 10:30 three days later gives one run. On the next day 08:59:59 adds nothing and
// 09:00:01 runs, making 3.
TEST_F(Jobs, DailyJobRunsAtItsTimeAndOnceAfterDowntime) {
    set_clock("2026-03-02T08:59:00");
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 0) << "first sight only starts counting";
    set_clock("2026-03-02T09:00:00");
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 1);
    set_clock("2026-03-02T18:00:00");
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 1) << "once a day";

    set_clock("2026-03-05T10:30:00"); // down for three days
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 2) << "missed days collapse into one run";
    set_clock("2026-03-06T08:59:59");
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 2);
    set_clock("2026-03-06T09:00:01");
    run_due_jobs(app());
    EXPECT_EQ(daily_runs, 3);
}

// run_off_thread runs its first callable on another thread and its second on the caller's thread.
// The test shows the second arrives through the GLib main loop, since the loop below must be
// iterated to see it.
TEST_F(Jobs, WorkRunsOffTheServiceThreadAndFinishesOnIt) {
    const std::thread::id service_thread = std::this_thread::get_id();
    std::thread::id work_thread, then_thread;
    bool finished = false;
    run_off_thread([&] { work_thread = std::this_thread::get_id(); },
                   [&] {
                       then_thread = std::this_thread::get_id();
                       finished = true;
                   });
    // g_get_monotonic_time counts microseconds, hence G_USEC_PER_SEC. Passing nullptr iterates the
    // default main context, and TRUE lets each iteration block until something is ready. The
    // 5-second deadline keeps a lost completion from hanging the test.
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!finished && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(finished);
    EXPECT_NE(work_thread, service_thread);
    EXPECT_EQ(then_thread, service_thread);
}

// Three jobs start, but only two finish callbacks are held because the throwing handler finishes
// with its error immediately and goes back to pending.
TEST_F(Jobs, AWaitingJobStaysRunningUntilItFinishesAndFailsLikeAnyOther) {
    std::int64_t ok = enqueue_job(db(), "test.waiting", {{"n", 1}});
    std::int64_t failing = enqueue_job(db(), "test.waiting", {{"n", 2}});
    std::int64_t throwing = enqueue_job(db(), "test.waiting", {{"throw", true}});
    EXPECT_EQ(run_due_jobs(app()), 3);
    ASSERT_EQ(held_finishes.size(), 2u);
    EXPECT_EQ(waiting_jobs(), 2);
    // Still running: a later round does not start them a second time.
    EXPECT_EQ(job(ok)->status, "running");
    EXPECT_EQ(run_due_jobs(app()), 0);
    // A handler that throws has finished with its error at once.
    EXPECT_EQ(job(throwing)->status, "pending");
    EXPECT_EQ(job(throwing)->last_error, "没有连上");

    // The held callbacks follow enqueue order: index 0 belongs to ok and index 1 to failing.
    // Success deletes ok's row, and the error sends failing back to pending with that text as
    // last_error.
    held_finishes[0]("");
    held_finishes[1]("HTTP 502");
    held_finishes[1](""); // a second finish changes nothing
    EXPECT_EQ(waiting_jobs(), 0);
    EXPECT_FALSE(job(ok));
    EXPECT_EQ(job(failing)->status, "pending");
    EXPECT_EQ(job(failing)->last_error, "HTTP 502");

    // The kind allows two attempts: the retry that fails again gives up.
    advance(30);
    // Old callbacks are dropped so the loop below only finishes the jobs started in this round.
    held_finishes.clear();
    // Thirty seconds on, failing and throwing are due for their second attempt. Throwing throws
    // again and failing is finished with an error. Both reach the kind's limit of 2 and turn
    // failed.
    EXPECT_EQ(run_due_jobs(app()), 2);
    for (auto& finish : held_finishes)
        finish("HTTP 502");
    EXPECT_EQ(job(failing)->status, "failed");
    EXPECT_EQ(job(throwing)->status, "failed");
}

// Tasks are looked up per company and kind. open_task finds the task while it is pending or
// running, finds nothing for another kind, and finds nothing once the task is done or failed.
// task_failed stores its message in the error column.
TEST_F(Jobs, TaskMovesFromPendingToDoneOrFailed) {
    db().execute("INSERT INTO tenants(name) VALUES('甲')");
    std::int64_t tenant = db().last_insert_id();
    std::int64_t task = create_task(db(), tenant, "knowledge.import");
    EXPECT_EQ(open_task(db(), tenant, "knowledge.import"), task);
    EXPECT_FALSE(open_task(db(), tenant, "bi.export"));
    task_running(db(), task, 40);
    EXPECT_EQ(open_task(db(), tenant, "knowledge.import"), task);
    task_done(db(), task, {{"imported", 12}});
    EXPECT_FALSE(open_task(db(), tenant, "knowledge.import"));

    std::int64_t second = create_task(db(), tenant, "knowledge.import");
    task_failed(db(), second, "第 3 行：问题不能为空");
    auto st = db().query("SELECT status, error FROM tasks WHERE id = ?", second);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "failed");
    EXPECT_EQ(st.text(1), "第 3 行：问题不能为空");
}

class TasksRoute : public ServiceTest {};

// Progress and status come back as set in the database. The result is null until task_done, and
// created_at is 19 characters, the length of the time format used in the test data. An agent of
// the company may read the task, while the other company's administrator gets 404 with a detail.
TEST_F(TasksRoute, ShowsTheTaskToItsCompanyOnly) {
    std::int64_t tenant_a = tenant_id("砚川演示公司");
    std::int64_t task = create_task(db(), tenant_a, "knowledge.import");
    task_running(db(), task, 50);
    auto r = http().get("/api/tasks/" + std::to_string(task), token_for("agent1"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto t = r.json();
    EXPECT_EQ(t["id"], task);
    EXPECT_EQ(t["kind"], "knowledge.import");
    EXPECT_EQ(t["status"], "running");
    EXPECT_EQ(t["progress"], 50);
    EXPECT_TRUE(t["result"].is_null());
    EXPECT_EQ(t["error"], "");
    EXPECT_EQ(t["created_at"].get<std::string>().size(), 19u);

    task_done(db(), task, {{"imported", 3}});
    r = http().get("/api/tasks/" + std::to_string(task), token_for("admin"));
    EXPECT_EQ(r.json()["result"]["imported"], 3) << r.body;

    r = http().get("/api/tasks/" + std::to_string(task), token_for("admin_b"));
    EXPECT_EQ(r.status, 404) << "another company's task does not exist";
    EXPECT_FALSE(r.detail().empty());
}

// A service of its own, started with --test-hooks on a seeded copy of the demo data.
class TestHooks : public ::testing::Test {
  protected:
    // This fixture needs its own data directory and process because the hooks are switched on by a
    // start-up flag. db_ opens the same database so sessions can be issued directly, without
    // logging in.
    void SetUp() override {
        data_ = make_seeded_data_dir();
        service_ =
            std::make_unique<ServiceProcess>(data_, std::vector<std::string>{"--test-hooks"});
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
        db_ = std::make_unique<db::Database>(database_location(data_));
    }
    // The client and database handle are released before the service process, then the test
    // database is dropped before its directory is removed. The error_code overload of remove_all
    // reports failure through ec instead of throwing during teardown.
    void TearDown() override {
        http_.reset();
        db_.reset();
        service_.reset();
        std::error_code ec;
        drop_test_database(data_);

        std::filesystem::remove_all(data_, ec);
    }
    HttpClient& http() { return *http_; }
    // Issues a session with lifetime 3600 straight into the database. The pinned-clock test relies
    // on the 2030 clock being past that lifetime.
    std::string token_for(const std::string& user) {
        return issue_session(*db_, *user_id_by_name(*db_, user), 3600);
    }

    std::filesystem::path data_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<db::Database> db_;
};

// A null now releases the pin: the reply shows a different time and the same token is accepted
// again. Text that is not a timestamp is refused with 422. run-due answers with an integer count
// of jobs run.
TEST_F(TestHooks, PinTheClockAndRunDueJobs) {
    auto r = http().post_json("/api/test/clock", {{"now", "2030-01-02T03:04:05"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["now"], "2030-01-02T03:04:05");

    // The pinned clock is the service's: a session that runs out before then is refused.
    auto token = token_for("admin");
    EXPECT_EQ(http().get("/api/billing/usage", token).status, 401);

    r = http().post_json("/api/test/clock", {{"now", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["now"], "2030-01-02T03:04:05");
    EXPECT_EQ(http().get("/api/billing/usage", token).status, 200);

    EXPECT_EQ(http().post_json("/api/test/clock", {{"now", "明天"}}).status, 422);
    r = http().post_json("/api/test/jobs/run-due", nlohmann::json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["ran"].is_number_integer());
}

class WithoutTestHooks : public ServiceTest {};

// An ordinary service started without --test-hooks, where both test routes answer 404 as if they
// were unknown paths.
TEST_F(WithoutTestHooks, TheTestRoutesDoNotExist) {
    EXPECT_EQ(http().post_json("/api/test/clock", {{"now", nullptr}}).status, 404);
    EXPECT_EQ(http().post_json("/api/test/jobs/run-due", nlohmann::json::object()).status, 404);
}

} // namespace
} // namespace yanchu::test
