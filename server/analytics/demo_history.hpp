// Demo history for the dashboards: two more companies on other plans (each with its own
// administrator), and for every company 30 days of conversations with messages, sources,
// transfers, ratings and unanswered questions, then the suggestions an analysis of those
// questions gives. Drawn from a fixed-seed generator, so the same day always gives the same
// figures.
#pragma once

#include <ctime>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

// The --demo seed step (run once, inside the seeding transaction).
void seed_demo_history(db::Database& db);

// The same history as seen from `now`; tests call it with a fixed time.
void seed_demo_history_at(db::Database& db, std::time_t now);

} // namespace analytics
} // namespace yanchu
