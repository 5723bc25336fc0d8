/*
 * Keeps the registry of database areas and applies it. migrate runs each area's schema steps in
 * order, sorted by order then name, one transaction per step, and records how many steps have run
 * in schema_version. seed_demo fills each area's demo data once and marks it in demo_seed.
 */
#include "db/areas.hpp"

#include "db/database.hpp"

#include <algorithm>
#include <memory>

namespace yanchu {

namespace {

std::vector<std::unique_ptr<Area>>& registry() {
    // unique_ptr keeps each Area at a fixed address, so the pointers that registered_areas hands
    // out stay valid as more areas register.
    static std::vector<std::unique_ptr<Area>> areas;
    return areas;
}

int current_version(db::Database& db, const std::string& area) {
    auto st = db.query("SELECT version FROM schema_version WHERE area = ?", area);
    // An area with no row is at version 0, so all of its steps run.
    return st.step() ? st.int32(0) : 0;
}

bool seeded(db::Database& db, const std::string& area) {
    auto st = db.query("SELECT 1 FROM demo_seed WHERE area = ?", area);
    return st.step();
}

} // namespace

RegisterArea::RegisterArea(Area area) {
    registry().push_back(std::make_unique<Area>(std::move(area)));
}

std::vector<const Area*> registered_areas() {
    std::vector<const Area*> out;
    for (auto& a : registry())
        out.push_back(a.get());
    // Sorted on every call; ties on order fall back to name, so the sequence is the same on every
    // run.
    std::sort(out.begin(), out.end(), [](const Area* a, const Area* b) {
        return a->order != b->order ? a->order < b->order : a->name < b->name;
    });
    return out;
}

void migrate(db::Database& db) {
    db.exec_script("CREATE TABLE IF NOT EXISTS schema_version ("
                   " area TEXT PRIMARY KEY, version INTEGER NOT NULL);"
                   "CREATE TABLE IF NOT EXISTS demo_seed ("
                   " area TEXT PRIMARY KEY, seeded_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);");
    for (const Area* area : registered_areas()) {
        int version = current_version(db, area->name);
        // version is the number of steps already applied. An area at 2 with 4 steps runs steps 2
        // and 3 and ends at 4; a version at or above the step count runs nothing.
        for (int step = version; step < static_cast<int>(area->schema.size()); ++step) {
            const SchemaStep& s = area->schema[static_cast<std::size_t>(step)];
            db::Transaction tx(db);
            if (s.code)
                s.code(db);
            else
                db.exec_script(s.sql.c_str());
            // The version is written in the same transaction as the step, so a failing step rolls
            // both back and runs again on the next migrate.
            db.execute("INSERT INTO schema_version(area, version) VALUES(?, ?)"
                       " ON CONFLICT(area) DO UPDATE SET version = excluded.version",
                       area->name, step + 1);
            tx.commit();
        }
    }
}

bool seed_demo(db::Database& db) {
    // Once core has been demo-seeded, areas added later still get their demo data. Otherwise
    // seeding happens only while the users table is empty.
    bool demo_database = seeded(db, "core");
    if (!demo_database) {
        auto st = db.query("SELECT COUNT(*) FROM users");
        st.step();
        // Any existing user means the database is not a demo one: nothing is seeded and false is
        // returned.
        if (st.int64(0) > 0) return false;
    }
    for (const Area* area : registered_areas()) {
        if (!area->seed || seeded(db, area->name)) continue;
        db::Transaction tx(db);
        area->seed(db);
        db.execute("INSERT INTO demo_seed(area) VALUES(?)", area->name);
        tx.commit();
    }
    return true;
}

} // namespace yanchu
