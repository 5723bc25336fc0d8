#include "core/quotas.hpp"

#include "core/http_error.hpp"
#include "core/usage.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

struct QuotaInfo {
    const char* key;    // usage counter
    const char* column; // limit column, the same name in plans and tenants
    const char* label;
    const char* unit;
};

QuotaInfo info(Quota quota) {
    switch (quota) {
    case Quota::agents:
        return {"agents", "max_agents", "坐席数量", "个"};
    case Quota::channels:
        return {"channels", "max_channels", "渠道数量", "个"};
    case Quota::sessions_month:
        return {"sessions", "max_sessions", "本月会话量", "个"};
    case Quota::knowledge:
        return {"kb", "kb_limit", "知识库条目", "条"};
    }
    return {"", "", "", ""};
}

// The tenant's own limit when set, else its plan's; 0 (unlimited) when neither says.
std::int64_t limit_of(db::Database& db, std::int64_t tenant_id, Quota quota) {
    // The column name comes from the fixed table above, never from input.
    const std::string column = info(quota).column;
    auto st = db.query("SELECT COALESCE(t." + column + ", p." + column +
                           ", 0)"
                           " FROM tenants t LEFT JOIN plans p ON p.code = t.plan WHERE t.id = ?",
                       tenant_id);
    return st.step() ? st.int64(0) : 0;
}

} // namespace

QuotaStatus quota_status(db::Database& db, std::int64_t tenant_id, Quota quota) {
    QuotaStatus s;
    s.limit = std::max<std::int64_t>(0, limit_of(db, tenant_id, quota));
    s.used = count_usage(db, info(quota).key, tenant_id);
    return s;
}

std::string quota_key(Quota quota) {
    return info(quota).key;
}

std::string quota_label(Quota quota) {
    return info(quota).label;
}

void require_quota(db::Database& db, std::int64_t tenant_id, Quota quota, std::int64_t adding) {
    // Without a limit there is nothing to count (some counts read a month of conversations).
    if (limit_of(db, tenant_id, quota) <= 0) return;
    // Callers count and insert in one transaction. SQLite lets one writer in at a time; on
    // PostgreSQL instances write side by side, so the company's count of this quota is locked
    // until the transaction ends and a second writer counts what the first one added.
    if (db.dialect() == db::Dialect::postgres)
        db.query("SELECT pg_advisory_xact_lock(hashtext(?))",
                 "quota:" + std::string(info(quota).key) + ":" + std::to_string(tenant_id))
            .run();
    QuotaStatus s = quota_status(db, tenant_id, quota);
    if (s.limit == 0 || s.used + adding <= s.limit) return;
    const QuotaInfo q = info(quota);
    throw HttpError(403, std::string(q.label) + "已达套餐上限（" + std::to_string(s.limit) + " " +
                             q.unit + "），请升级套餐或联系平台");
}

} // namespace yanchu
