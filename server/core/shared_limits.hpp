// Limit windows kept in the database, for instances that share one (PostgreSQL): a limit then
// holds across all of them instead of once per instance. One instance on its own SQLite file
// counts in memory (core/rate_limit.hpp), which costs no write.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

// As RateLimiter::hit: counts one event for `key` when fewer than `limit` were counted in its
// current window and answers 0; otherwise counts nothing and answers the seconds until the
// window ends. Windows go by the service clock (core/clock.hpp) in whole seconds.
long shared_hit(db::Database& db, const std::string& key, std::size_t limit,
                std::chrono::seconds window);

} // namespace yanchu
