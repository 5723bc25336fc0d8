/*
 * Collects request logging, health checks and metrics for the process. finish_request and the
 * count_* functions add to one mutex-guarded Registry. metrics() renders that Registry through
 * Exposition in the Prometheus text format, together with job counts queried from the jobs table.
 * A GLib timeout started by start_heartbeat records how late each 1-second tick fires; healthz and
 * metrics read that lag, and healthz also probes the database. configure picks text or JSON log
 * lines and, for JSON, routes GLib's own messages through the same single-write emitter.
 */
#include "core/operations.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"

#include <cmath>
#include <cstdio>
#include <deque>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <utility>
#include <vector>

namespace yanchu::operations {

namespace {

using Clock = std::chrono::steady_clock;

// Read by finish_request and metrics_allowed, and replaced only by configure.
Settings settings;

// The one writer of log lines: whole lines in one call, so lines from the worker pool's
// warnings never interleave with request lines.
void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Local time with its offset, formatted by GLib; an empty string if formatting fails.
std::string now_iso8601() {
    GDateTime* now = g_date_time_new_now_local();
    gchar* text = g_date_time_format_iso8601(now);
    std::string out = text ? text : "";
    g_free(text);
    g_date_time_unref(now);
    return out;
}

// Tested from most to least severe, so a level carrying several bits takes the highest one.
const char* level_name(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "fatal";
    if (level & G_LOG_LEVEL_CRITICAL) return "error";
    if (level & G_LOG_LEVEL_WARNING) return "warning";
    if (level & G_LOG_LEVEL_MESSAGE) return "notice";
    if (level & G_LOG_LEVEL_INFO) return "info";
    return "debug";
}

GLogWriterOutput write_json_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
    // In JSON mode, debug messages are dropped entirely.
    if (level & G_LOG_LEVEL_DEBUG) return G_LOG_WRITER_HANDLED;
    std::string message;
    // A negative field length means a NUL-terminated string; otherwise exactly `length` bytes are
    // taken. Only the MESSAGE field goes into the line.
    for (gsize i = 0; i < count; ++i)
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].value)
            message = fields[i].length < 0
                          ? static_cast<const char*>(fields[i].value)
                          : std::string(static_cast<const char*>(fields[i].value),
                                        static_cast<std::size_t>(fields[i].length));
    nlohmann::json line = {
        {"time", now_iso8601()}, {"level", level_name(level)}, {"message", message}};
    // error_handler_t::replace substitutes invalid UTF-8 instead of throwing, so a malformed
    // message still yields one line.
    emit(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return G_LOG_WRITER_HANDLED;
}

// Buckets are cumulative, as Prometheus expects. Observing 0.03 s with kRequestBuckets bumps every
// bound from 0.05 up to 10 and leaves 0.005, 0.01 and 0.025 unchanged; `count` serves as the +Inf
// bucket.
struct Histogram {
    std::vector<double> bounds;
    // Sized from `bounds`, which is declared above and so is already initialized when the object
    // is built as Histogram{kRequestBuckets}.
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(bounds.size(), 0);
    double sum = 0;
    std::uint64_t count = 0;

    void observe(double value) {
        for (std::size_t i = 0; i < bounds.size(); ++i)
            if (value <= bounds[i]) ++counts[i];
        sum += value;
        ++count;
    }
};

// Request latency bounds run from 5 ms to 10 s; the commit bounds below are finer, from 0.5 ms to
// 1 s.
const std::vector<double> kRequestBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                             0.5,   1,    2.5,   5,    10};
const std::vector<double> kCommitBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                            0.025,  0.05,  0.1,    0.25,  1};

// One process-wide set of counters; every function here that reads or changes them holds `mutex`.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> requests; // (group, status)
    std::map<std::string, Histogram> latency;                      // by group
    // A signed gauge, since socket_opened raises it and socket_closed lowers it.
    std::map<std::string, std::int64_t> sockets;
    std::uint64_t messages_stored = 0;
    Histogram batch_commit{kCommitBuckets};
    std::uint64_t job_failures = 0;
    // Every result starts at zero, so a rate is defined before the first event.
    std::map<std::string, std::uint64_t> webhook_deliveries{{"delivered", 0}, {"failed", 0}};
    std::map<std::string, std::uint64_t> outbound_calls{
        {"ok", 0}, {"http_error", 0}, {"no_answer", 0}};
};

// A function-local static is built on first use, so a caller on any thread gets an initialized
// registry.
Registry& registry() {
    static Registry r;
    return r;
}

// Main-loop heartbeat: how late each 1-second tick fired, kept for the last few seconds.
constexpr auto kHeartbeat = std::chrono::seconds(1);
constexpr auto kLagWindow = std::chrono::seconds(5);
// A service thread stalled this long answers nothing in time: /healthz says so.
constexpr double kStalledSeconds = 2.0;
struct Tick {
    Clock::time_point at;
    double late_seconds;
};
// Kept outside the Registry and its mutex; written by the heartbeat callback and read by
// main_loop_lag_seconds.
std::deque<Tick> ticks;
Clock::time_point expected_tick;

// Returns the worst lateness among ticks of the last five seconds, or 0 when none qualify, such as
// before the first tick.
double main_loop_lag_seconds() {
    double worst = 0;
    for (const Tick& t : ticks)
        if (Clock::now() - t.at <= kLagWindow) worst = std::max(worst, t.late_seconds);
    return worst;
}

// Escapes backslash, double quote and newline, as Prometheus label values require: a"b becomes
// a\"b.
std::string label_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// %.17g keeps enough digits for any double to read back exactly; infinity is written as +Inf.
std::string number(double value) {
    if (std::isinf(value)) return "+Inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Bucket bounds as written in code (0.005, not 0.0050000000000000001).
std::string bound(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Accumulates the exposition text. family() writes the HELP and TYPE lines, which must precede a
// metric's samples.
class Exposition {
  public:
    void family(const char* name, const char* type, const char* help) {
        out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void sample(const std::string& name, const std::string& labels, double value) {
        out_ += name;
        if (!labels.empty()) out_ += "{" + labels + "}";
        out_ += " " + number(value) + "\n";
    }
    void histogram(const std::string& name, const std::string& labels, const Histogram& h) {
        // Existing labels come first, then le: group "web" yields {group="web",le="0.5"}.
        std::string sep = labels.empty() ? "" : labels + ",";
        for (std::size_t i = 0; i < h.bounds.size(); ++i)
            sample(name + "_bucket", sep + "le=\"" + bound(h.bounds[i]) + "\"",
                   static_cast<double>(h.counts[i]));
        sample(name + "_bucket", sep + "le=\"+Inf\"", static_cast<double>(h.count));
        sample(name + "_sum", labels, h.sum);
        sample(name + "_count", labels, static_cast<double>(h.count));
    }
    // Rvalue-qualified: the text is moved out, so it is taken once, as std::move(out).text().
    std::string text() && { return std::move(out_); }

  private:
    std::string out_;
};

std::string label(const char* name, std::string_view value) {
    return std::string(name) + "=\"" + label_value(value) + "\"";
}

// Jobs by state, read from the table itself so every instance reports the same queue.
std::map<std::string, std::int64_t> job_queue(App& app) {
    // Every listed state starts at 0, so idle states still appear; any other status shows up under
    // its own name.
    std::map<std::string, std::int64_t> out{
        {"due", 0}, {"scheduled", 0}, {"running", 0}, {"failed", 0}};
    // Pending jobs are split by due_at against now: due_at at or before now counts as due, a later
    // one as scheduled.
    auto st = app.db.query("SELECT CASE WHEN status = 'pending' AND due_at <= ? THEN 'due'"
                           " WHEN status = 'pending' THEN 'scheduled' ELSE status END AS state,"
                           " COUNT(*) FROM jobs GROUP BY state",
                           static_cast<std::int64_t>(now_unix()));
    while (st.step())
        out[st.text(0)] = st.int64(1);
    return out;
}

} // namespace

// JSON mode installs write_json_log as GLib's writer, so g_warning output also prints as JSON
// lines; text mode keeps GLib's default writer.
void configure(Settings chosen) {
    settings = std::move(chosen);
    if (settings.log_format == LogFormat::json)
        g_log_set_writer_func(&write_json_log, nullptr, nullptr);
}

// Eight random bytes from libsodium, written as 16 hex characters; the buffer also holds the
// terminating NUL.
std::string RequestRecord::request_id() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// API requests are named by their route's pattern, not their path: ids (a visitor's
// conversation id opens its socket) stay out of the log, and lines group by endpoint.
void finish_request(const RequestRecord& record, std::string_view method, std::string_view path,
                    int status, std::string_view note) {
    double seconds = std::chrono::duration<double>(Clock::now() - record.start).count();
    // A status of 0 (the client went away) is logged but not counted, so aborted requests stay out
    // of the request counters and latency histograms.
    if (status > 0) {
        std::lock_guard lock(registry().mutex);
        ++registry().requests[{record.group, status}];
        // try_emplace builds a histogram only for a group's first request.
        auto [it, added] = registry().latency.try_emplace(record.group, Histogram{kRequestBuckets});
        it->second.observe(seconds);
    }
    if (settings.log_format == LogFormat::text) {
        std::string outcome = status > 0 ? std::to_string(status) : "aborted";
        if (!note.empty()) outcome += " (" + std::string(note) + ")";
        char duration[32];
        std::snprintf(duration, sizeof duration, " %.1fms\n", seconds * 1000);
        // Example line: "GET /api/bots/{id} 200 12.3ms"; the raw path is printed when the record
        // has no route.
        emit(std::string(method) + " " + (record.route.empty() ? std::string(path) : record.route) +
             " " + outcome + duration);
        return;
    }
    // The level follows the status: 0 or 5xx is error, 4xx is warning, anything else is info.
    // duration_ms is rounded to 0.1 ms: 0.01234 s gives 123.4, rounded to 123, then 12.3. A
    // company_id of 0 is written as null.
    nlohmann::json line = {
        {"time", now_iso8601()},
        {"level", status >= 500 || status == 0 ? "error"
                  : status >= 400              ? "warning"
                                               : "info"},
        {"request_id", record.id},
        {"method", method},
        {"route", record.route.empty() ? std::string(path) : record.route},
        {"status", status},
        {"duration_ms", std::round(seconds * 10000) / 10},
        {"company_id", record.company_id ? nlohmann::json(record.company_id) : nullptr}};
    if (!note.empty()) line["note"] = note;
    emit(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Each counter function takes the registry mutex, so it can be called from any thread.
void count_messages_stored(std::int64_t count) {
    std::lock_guard lock(registry().mutex);
    registry().messages_stored += static_cast<std::uint64_t>(count);
}

void observe_batch_commit(Clock::duration took) {
    std::lock_guard lock(registry().mutex);
    registry().batch_commit.observe(std::chrono::duration<double>(took).count());
}

void count_job_failure() {
    std::lock_guard lock(registry().mutex);
    ++registry().job_failures;
}

void count_webhook_delivery(std::string_view result) {
    std::lock_guard lock(registry().mutex);
    // A result not pre-seeded in Registry gets its own counter on first use.
    ++registry().webhook_deliveries[std::string(result)];
}

void count_outbound_call(std::string_view result) {
    std::lock_guard lock(registry().mutex);
    ++registry().outbound_calls[std::string(result)];
}

void socket_opened(const std::string& kind) {
    std::lock_guard lock(registry().mutex);
    ++registry().sockets[kind];
}

void socket_closed(const std::string& kind) {
    std::lock_guard lock(registry().mutex);
    --registry().sockets[kind];
}

// Each tick records how far past its expected time it fired (never negative) and drops ticks older
// than kLagWindow. It then expects the next tick kHeartbeat after now, so one late tick does not
// make every later one look late. Example: a tick that fires 1.3 s after the previous one records
// 0.3 s.
void start_heartbeat() {
    expected_tick = Clock::now() + kHeartbeat;
    g_timeout_add(
        static_cast<guint>(std::chrono::milliseconds(kHeartbeat).count()),
        +[](gpointer) -> gboolean {
            auto now = Clock::now();
            ticks.push_back(
                {now, std::max(0.0, std::chrono::duration<double>(now - expected_tick).count())});
            while (!ticks.empty() && now - ticks.front().at > kLagWindow)
                ticks.pop_front();
            expected_tick = now + kHeartbeat;
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

// Answers 200 only when a trivial query on jobs succeeds and the worst recent lag is at most
// kStalledSeconds; otherwise it answers 503 with status "unavailable".
Response healthz(App& app) {
    bool healthy = true;
    nlohmann::json body;
    try {
        auto st = app.db.query("SELECT 1 FROM jobs LIMIT 1");
        // Any exception from the query or the step marks the database unreachable; the error text
        // goes to the log, not to the response.
        st.step();
        body["database"] = "ok";
    } catch (const std::exception& e) {
        g_warning("health check: database unreachable: %s", e.what());
        body["database"] = "unreachable";
        healthy = false;
    }
    double lag = main_loop_lag_seconds();
    // Reported in whole milliseconds: 0.3004 s gives 300.
    body["main_loop_lag_ms"] = std::lround(lag * 1000);
    if (lag > kStalledSeconds) healthy = false;
    body["status"] = healthy ? "ok" : "unavailable";
    Response r = Response::json(body, healthy ? 200 : 503);
    r.header("Cache-Control", "no-store");
    return r;
}

Response metrics(App& app) {
    // Read the table before taking the lock: the lock guards counters only.
    std::map<std::string, std::int64_t> jobs = job_queue(app);
    Exposition out;
    std::lock_guard lock(registry().mutex);
    Registry& r = registry();

    // Each family is written even when it has no samples, so its HELP and TYPE lines always
    // appear.
    out.family("yanchu_http_requests_total", "counter",
               "HTTP requests answered, by route group and status.");
    for (const auto& [key, count] : r.requests)
        out.sample("yanchu_http_requests_total",
                   label("group", key.first) + "," + label("status", std::to_string(key.second)),
                   static_cast<double>(count));
    out.family("yanchu_http_request_duration_seconds", "histogram",
               "Time from a request's first byte to its answer, by route group.");
    for (const auto& [group, histogram] : r.latency)
        out.histogram("yanchu_http_request_duration_seconds", label("group", group), histogram);

    out.family("yanchu_open_sockets", "gauge", "Open live sockets, by kind.");
    for (const auto& [kind, count] : r.sockets)
        out.sample("yanchu_open_sockets", label("kind", kind), static_cast<double>(count));

    out.family("yanchu_messages_stored_total", "counter", "Conversation messages stored.");
    out.sample("yanchu_messages_stored_total", "", static_cast<double>(r.messages_stored));
    out.family("yanchu_message_batch_commit_seconds", "histogram",
               "Time to commit one batch of visitor messages.");
    out.histogram("yanchu_message_batch_commit_seconds", "", r.batch_commit);

    out.family("yanchu_jobs", "gauge",
               "Background jobs by state (due: waiting for the runner now).");
    for (const auto& [state, count] : jobs)
        out.sample("yanchu_jobs", label("state", state), static_cast<double>(count));
    out.family("yanchu_job_failures_total", "counter", "Failed attempts of background jobs.");
    out.sample("yanchu_job_failures_total", "", static_cast<double>(r.job_failures));

    out.family("yanchu_webhook_deliveries_total", "counter", "Webhook deliveries by result.");
    for (const auto& [result, count] : r.webhook_deliveries)
        out.sample("yanchu_webhook_deliveries_total", label("result", result),
                   static_cast<double>(count));
    out.family("yanchu_outbound_calls_total", "counter",
               "Calls the service made to outside addresses, by result.");
    for (const auto& [result, count] : r.outbound_calls)
        out.sample("yanchu_outbound_calls_total", label("result", result),
                   static_cast<double>(count));

    out.family("yanchu_main_loop_lag_seconds", "gauge",
               "How late the service thread's 1-second heartbeat fired, worst of the last 5 s.");
    out.sample("yanchu_main_loop_lag_seconds", "", main_loop_lag_seconds());

    // version=0.0.4 is the content type of the Prometheus text exposition format.
    Response response = Response::bytes(std::move(out).text(), "text/plain; version=0.0.4");
    response.header("Cache-Control", "no-store");
    return response;
}

// Uses the ranges chosen at configure, checked with AddressRanges::contains.
bool metrics_allowed(std::string_view address) {
    return settings.metrics_allow.contains(address);
}

} // namespace yanchu::operations
