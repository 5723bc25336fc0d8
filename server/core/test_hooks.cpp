/*
 * Registers two public routes for end-to-end tests. The first pins or releases the clock. The
 * second runs every job that is due at the clock's current time.
 */
#include "core/test_hooks.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/router.hpp"

namespace yanchu {

namespace {

Response set_clock(Request& req) {
    JsonBody body = req.json();
    // The raw body is checked first, so a missing field is refused while an explicit null releases
    // the clock.
    if (!body.raw().contains("now")) throw_invalid("缺少必填字段：now");
    std::optional<std::string> now = body.optional_string("now");
    if (!now) {
        set_test_clock(std::nullopt);
    } else {
        auto t = parse_iso_local(*now);
        if (!t) throw_invalid("时间格式应为 YYYY-MM-DDTHH:MM:SS");
        set_test_clock(*t);
    }
    // Answers the time now in effect, whether pinned or real.
    return nlohmann::json{{"now", iso_local_now()}};
}

Response run_due(Request& req) {
    return nlohmann::json{{"ran", run_due_jobs(req.app)}};
}

} // namespace

void add_test_hook_routes(Router& router) {
    router.add_public("POST", "/test/clock", set_clock);
    router.add_public("POST", "/test/jobs/run-due", run_due);
}

} // namespace yanchu
