/*
 * Keeps one process-wide table of usage counters. RegisterUsageCounter constructors fill it, and
 * count_usage looks a counter up by key.
 */
#include "core/usage.hpp"

#include <map>

namespace yanchu {

namespace {
std::map<std::string, UsageCounter>& counters() {
    // A function-local static exists before any registrar in another file's static initialisation
    // uses it.
    static std::map<std::string, UsageCounter> all;
    return all;
}
} // namespace

RegisterUsageCounter::RegisterUsageCounter(std::string key, UsageCounter counter) {
    // A second registration under the same key replaces the first.
    counters()[std::move(key)] = std::move(counter);
}

std::int64_t count_usage(db::Database& db, const std::string& key, std::int64_t tenant_id) {
    auto it = counters().find(key);
    return it == counters().end() ? 0 : it->second(db, tenant_id);
}

} // namespace yanchu
