// One check per counted resource of a tenant's plan. The limit is the tenant's own override when
// set, else its plan's; 0 means unlimited. `used` comes from the usage counters (usage.hpp).
//
//   require_quota(app.db, tenant_id, Quota::agents);   // before creating an agent
//
// A refusal is HttpError 403 whose detail names the quota and its limit, for example
// "坐席数量已达套餐上限（3 个），请升级套餐".
#pragma once

#include <cstdint>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

enum class Quota { agents, channels, sessions_month, knowledge };

struct QuotaStatus {
    std::int64_t used = 0;
    std::int64_t limit = 0; // 0: unlimited
    bool exceeded() const { return limit > 0 && used > limit; }
    bool full() const { return limit > 0 && used >= limit; }
};

QuotaStatus quota_status(db::Database& db, std::int64_t tenant_id, Quota quota);
// The usage key (usage.hpp) and the Chinese name of a quota: agents/"坐席数量", ...
std::string quota_key(Quota quota);
std::string quota_label(Quota quota);

// Throws the refusal when `adding` more would pass the limit. Call it in the transaction that
// adds them: on PostgreSQL it holds the company's count of this quota until that one ends.
void require_quota(db::Database& db, std::int64_t tenant_id, Quota quota, std::int64_t adding = 1);

} // namespace yanchu
