// Each area of the service (accounts, chat, agents, analytics, ...) registers itself from
// its own source file, so areas can be added in parallel without touching a shared list:
//
//   namespace {
//   const yanchu::RegisterArea chat_area{{
//       .name = "chat",
//       .order = 20,                        // migrated and seeded after lower orders
//       .schema = {                          // version = position + 1; only ever append
//           "CREATE TABLE chat_sessions (...);",
//           "ALTER TABLE chat_sessions ADD COLUMN rating INTEGER;",
//       },
//       .seed = seed_demo_chats,            // optional, run by --demo (see below)
//       .routes = add_chat_routes,          // optional
//   }};
//   }
//
// The database keeps one version per area in `schema_version(area, version)`, so two areas
// never compete for one number. A step runs in one transaction together with its version bump.
// The accounts area ("core", order 0) owns tenants, plans, users and sessions; areas that
// reference them use order >= 10.
//
// Demo seeding: with --demo, each area's seed runs once, recorded in `demo_seed(area)`, when the
// database is a demo database (the core seed created it) or still empty. An area added later
// therefore also seeds an existing demo database; a database with real accounts is never seeded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace yanchu {

class Router;
namespace db {
class Database;
}

struct SchemaStep {
    SchemaStep(const char* script) : sql(script) {}
    SchemaStep(std::function<void(db::Database&)> fn) : code(std::move(fn)) {}
    std::string sql;
    std::function<void(db::Database&)> code;
};

struct Area {
    std::string name;
    int order = 100;
    std::vector<SchemaStep> schema;
    std::function<void(db::Database&)> seed;
    std::function<void(Router&)> routes;
};

// All registered areas, sorted by order then name.
std::vector<const Area*> registered_areas();

struct RegisterArea {
    explicit RegisterArea(Area area);
};

// Brings every area's schema up to date. Throws db::Error when a step fails (that step and
// its version bump are rolled back; earlier steps stay).
void migrate(db::Database& db);

// Runs the demo seed of every area not yet seeded, when the database may receive demo data.
// Answers false (and seeds nothing) for a database that already holds non-demo accounts.
bool seed_demo(db::Database& db);

} // namespace yanchu
