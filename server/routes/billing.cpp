// GET /billing/usage: the company's plan, service status and this month's use of each quota,
// plus the signed-in account (read by the password-less console entry).
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/quotas.hpp"
#include "core/router.hpp"
#include "core/usage.hpp"
#include "db/areas.hpp"

#include <cmath>

namespace yanchu {

namespace {

std::int64_t enabled_agents(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND role = 'agent'"
                       " AND enabled = 1",
                       tenant_id);
    st.step();
    return st.int64(0);
}

const RegisterUsageCounter agents_counter{"agents", enabled_agents};

nlohmann::json empty_usage() {
    return {{"sessions", 0},     {"max_sessions", 0}, {"messages", 0},
            {"agents", 0},       {"max_agents", 0},   {"channels", 0},
            {"max_channels", 0}, {"kb", 0},           {"kb_limit", 0}};
}

nlohmann::json no_overrun() {
    return {{"sessions", false}, {"agents", false}, {"channels", false}, {"kb", false}};
}

Response usage(Request& req) {
    const Caller& caller = req.user();
    nlohmann::json answer = {
        {"role", role_name(caller.role)},
        {"nickname", caller.nickname},
        {"username", caller.username},
        {"plan", ""},
        {"plan_name", ""},
        {"status", "enabled"},
        {"expire_at", ""},
        {"days_left", 0},
        {"unread_notices", 0},
        {"usage", empty_usage()},
        {"over", no_overrun()},
    };
    // The platform operator belongs to no company: the account fields alone.
    if (!caller.tenant_id) return answer;

    db::Database& db = req.app.db;
    std::int64_t tenant = *caller.tenant_id;
    auto st = db.query("SELECT plan, status, expire_at FROM tenants WHERE id = ?", tenant);
    if (!st.step()) return answer;
    std::string plan_code = st.text(0);
    answer["plan"] = plan_code;
    answer["status"] = st.text(1);
    if (auto expire = st.optional_text(2); expire && !expire->empty()) {
        answer["expire_at"] = *expire;
        if (auto t = parse_iso_local(*expire)) {
            double days = std::ceil(std::difftime(*t, now_unix()) / 86400.0);
            answer["days_left"] = std::max<std::int64_t>(0, static_cast<std::int64_t>(days));
        }
    }

    if (auto plan = plan_record(db, plan_code)) answer["plan_name"] = (*plan)["name"];
    nlohmann::json& u = answer["usage"];
    nlohmann::json& over = answer["over"];
    struct Meter {
        Quota quota;
        const char* limit;
    };
    for (const Meter m :
         {Meter{Quota::sessions_month, "max_sessions"}, Meter{Quota::agents, "max_agents"},
          Meter{Quota::channels, "max_channels"}, Meter{Quota::knowledge, "kb_limit"}}) {
        QuotaStatus s = quota_status(db, tenant, m.quota);
        const std::string key = quota_key(m.quota);
        u[key] = s.used;
        u[m.limit] = s.limit;
        over[key] = s.exceeded();
    }
    u["messages"] = count_usage(db, "messages", tenant);
    return answer;
}

void add_routes(Router& router) {
    router.add("GET", "/billing/usage", kStaff, usage);
}

const RegisterArea billing_area{{.name = "billing-usage", .order = 50, .routes = add_routes}};

} // namespace

} // namespace yanchu
