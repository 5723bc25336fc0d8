// This month's figures of a tenant for GET /billing/usage. Each area that owns a counted
// record registers its counter from its own file:
//
//   const yanchu::RegisterUsageCounter sessions_counter{"sessions", count_sessions_this_month};
//
// Keys: sessions, messages, agents, channels, kb. A key nobody registered counts 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

using UsageCounter = std::function<std::int64_t(db::Database&, std::int64_t tenant_id)>;

struct RegisterUsageCounter {
    RegisterUsageCounter(std::string key, UsageCounter counter);
};

std::int64_t count_usage(db::Database& db, const std::string& key, std::int64_t tenant_id);

} // namespace yanchu
