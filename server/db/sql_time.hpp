// The column default for "when this row was written", in the wire form of core/clock.hpp
// (local time, no zone). Rows the service writes carry the service clock's time instead; the
// default only fills rows inserted without one. Schemas use the SQLite spelling; PostgreSQL
// gets the second one (db/postgres_dialect.hpp).
#pragma once

namespace yanchu::db {

inline constexpr const char* kLocalNowDefault = "(strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime'))";
inline constexpr const char* kLocalNowDefaultPostgres =
    "(to_char(localtimestamp, 'YYYY-MM-DD\"T\"HH24:MI:SS'))";

} // namespace yanchu::db
