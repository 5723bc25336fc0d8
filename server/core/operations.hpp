// What an operator watches, from one place: the request log (plain or JSON lines), GET /healthz
// for a load balancer and GET /metrics in the Prometheus text format for monitoring.
//
// The counters are process-wide and safe to touch from any thread (outbound calls finish on
// the worker pool). Parts of the service report into them with the count_* functions below;
// gauges that a table or the hub already knows are read when /metrics is asked.
#pragma once

#include "core/address_ranges.hpp"
#include "core/response.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

struct App;

namespace operations {

enum class LogFormat { text, json };

struct Settings {
    // JSON also turns the service's warnings into JSON lines.
    LogFormat log_format = LogFormat::text;
    // Clients that may read /metrics.
    AddressRanges metrics_allow = {"127.0.0.0/8", "::1"};
};

// Chosen once at start-up, before the service answers anything.
void configure(Settings settings);

// One request from its first byte to its answer: what its log line and metrics need.
struct RequestRecord {
    std::string id = request_id();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string route;         // the matched pattern ("/api/bots/{id}"); empty: the raw path
    std::string group = "web"; // bounded label for metrics: first segment under /api, or web
    std::int64_t company_id = 0;

    static std::string request_id();
};

// Writes the request's log line and counts it. `status` 0 means the client went away first;
// `note` explains an unusual ending ("refused while reading").
void finish_request(const RequestRecord& record, std::string_view method, std::string_view path,
                    int status, std::string_view note = {});

void count_messages_stored(std::int64_t count);
void observe_batch_commit(std::chrono::steady_clock::duration took);
void count_job_failure();
// `result`: delivered, failed.
void count_webhook_delivery(std::string_view result);
// `result`: ok, http_error (an answer outside 2xx), no_answer (refused target, time-out, ...).
void count_outbound_call(std::string_view result);
// Live sockets by kind (the WebSocket route's first segment: agent, ws).
void socket_opened(const std::string& kind);
void socket_closed(const std::string& kind);

// Starts the main-loop heartbeat that /healthz and /metrics report (its lateness shows a
// stalled service thread).
void start_heartbeat();

Response healthz(App& app);
Response metrics(App& app);
// Whether the client `address` lies in the operator's allowed ranges (Settings::metrics_allow).
bool metrics_allowed(std::string_view address);

} // namespace operations
} // namespace yanchu
