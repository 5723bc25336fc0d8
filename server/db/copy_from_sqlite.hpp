// Moves a deployment that outgrew one machine from its SQLite file to PostgreSQL, history and
// all: every table of the SQLite database is copied into a migrated, still empty PostgreSQL
// database in one transaction, tables that others reference first, rows in their own order.
// The row counts of both sides are compared before the transaction commits; numbering goes on
// after the highest copied key. The knowledge search index is not copied: PostgreSQL's is built
// from the knowledge table on first use.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace yanchu::db {

class Database;

struct CopiedTable {
    std::string name;
    std::int64_t rows = 0;
};

// Throws db::Error when the target already holds accounts, a table is missing there, or the
// counts differ (then nothing is kept).
std::vector<CopiedTable> copy_from_sqlite(Database& sqlite, Database& postgres);

} // namespace yanchu::db
