// GET /analytics/overview (a tenant administrator's own figures) and GET /analytics/platform
// (the platform operator's figures over every tenant). What each figure counts is written
// down in analytics/figures.hpp.
#include "analytics/demo_history.hpp"
#include "analytics/figures.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

#include <string>

namespace yanchu {

namespace {

// `days` must be one of the dashboard's ranges; without it the range is 7 days.
int requested_days(const Request& req) {
    std::string text = req.query_or("days", "");
    if (text.empty()) return 7;
    int days = 0;
    try {
        std::size_t used = 0;
        days = std::stoi(text, &used);
        if (used != text.size()) days = 0;
    } catch (const std::exception&) {
        days = 0;
    }
    if (!analytics::valid_range(days)) throw_invalid("统计范围只能是 7、30 或 90 天");
    return days;
}

Response overview(Request& req) {
    int days = requested_days(req);
    return analytics::tenant_overview(req.app.db, req.user().tenant(), days, now_unix());
}

Response platform(Request& req) {
    int days = requested_days(req);
    return analytics::platform_overview(req.app.db, days, now_unix());
}

void add_routes(Router& router) {
    router.add("GET", "/analytics/overview", kTenantAdmin, overview);
    router.add("GET", "/analytics/platform", kOperator, platform);
}

// The indexes the figures read, so a range costs the conversations in it, not the whole table:
// created_at for the platform's ranges (a tenant's use conversations_tenant_created), the
// newest message per status for the conversations online, ratings by time, and the misses of
// a conversation for the AI-resolved test.
constexpr const char* kIndexesV1 = R"sql(
CREATE INDEX conversations_created ON conversations(created_at);
CREATE INDEX conversations_tenant_recent
    ON conversations(tenant_id, status, COALESCE(last_message_at, created_at));
CREATE INDEX conversations_recent ON conversations(status, COALESCE(last_message_at, created_at));
CREATE INDEX ratings_created ON ratings(created_at);
CREATE INDEX knowledge_misses_conversation ON knowledge_misses(conversation_id);
)sql";

// After the areas whose records the demo history fills (accounts, conversations, knowledge).
const RegisterArea analytics_area{{
    .name = "analytics",
    .order = 80,
    .schema = {kIndexesV1},
    .seed = analytics::seed_demo_history,
    .routes = add_routes,
}};

} // namespace

} // namespace yanchu
