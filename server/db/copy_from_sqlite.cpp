/*
 * Copies a SQLite database's tables into a PostgreSQL one inside a single transaction.
 * copy_from_sqlite checks both dialects and that the target holds no users. It then empties the
 * target's tables in reverse dependency order and copies each table in dependency order, comparing
 * row counts. Finally, continue_numbering moves each identity sequence past the highest copied
 * key. The commit comes last, so a throw anywhere before it leaves the target as it was.
 */
#include "db/copy_from_sqlite.hpp"

#include "db/database.hpp"

#include <functional>
#include <map>
#include <set>
#include <sqlite3.h>

namespace yanchu::db {

namespace {

// Kept by each database for itself, or rebuilt by the target (the search index and FTS5's own
// tables behind it).
bool copied(const std::string& table) {
    // schema_version holds migrate's per-area versions, which each side keeps for itself. The
    // sqlite_ and knowledge_index prefixes cover SQLite's internal tables and the search index
    // with the FTS5 tables behind it.
    return table != "schema_version" && !table.starts_with("sqlite_") &&
           !table.starts_with("knowledge_index");
}

std::string quoted(const std::string& name) {
    // Each embedded quote is doubled, so a"b becomes "a""b"; names are spliced into SQL text
    // because they cannot be bound.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> column_names(Database& sqlite, const std::string& table) {
    std::vector<std::string> names;
    auto st = sqlite.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    st.bind(1, table);
    while (st.step())
        names.push_back(st.text(0));
    return names;
}

// Tables in an order where each comes after the tables its foreign keys point at.
std::vector<std::string> tables_in_copy_order(Database& sqlite) {
    std::vector<std::string> tables;
    {
        auto st = sqlite.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (st.step())
            if (copied(st.text(0))) tables.push_back(st.text(0));
    }
    std::map<std::string, std::set<std::string>> references;
    for (const auto& table : tables) {
        auto st = sqlite.prepare("SELECT \"table\" FROM pragma_foreign_key_list(?)");
        st.bind(1, table);
        while (st.step())
            if (st.text(0) != table) references[table].insert(st.text(0));
    }
    std::vector<std::string> order;
    std::set<std::string> placed, visiting;
    // Depth-first: a table is appended only after every copied table it references. The visiting
    // set breaks cycles, since a table met again mid-recursion is skipped, and self-references
    // were dropped above. With A referencing B, place(A) appends B, then A.
    std::function<void(const std::string&)> place = [&](const std::string& table) {
        if (placed.count(table) || visiting.count(table)) return;
        visiting.insert(table);
        for (const auto& target : references[table])
            if (copied(target)) place(target);
        visiting.erase(table);
        placed.insert(table);
        order.push_back(table);
    };
    for (const auto& table : tables)
        place(table);
    return order;
}

std::int64_t count_rows(Database& db, const std::string& table) {
    auto st = db.prepare("SELECT COUNT(*) FROM " + quoted(table));
    st.step();
    return st.int64(0);
}

std::int64_t copy_rows(Database& sqlite, Database& postgres, const std::string& table) {
    const std::vector<std::string> columns = column_names(sqlite, table);
    std::string names, marks;
    for (const auto& column : columns) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoted(column);
        marks += "?";
    }
    sqlite3* source = sqlite.handle();
    const std::string select = "SELECT " + names + " FROM " + quoted(table) + " ORDER BY rowid";
    // A raw SQLite statement rather than a Statement, because the switch below needs each value's
    // own storage type, which Cursor does not expose.
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(source, select.c_str(), -1, &rows, nullptr) != SQLITE_OK)
        throw Error(-1, "cannot read " + table + ": " + sqlite3_errmsg(source));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(rows, sqlite3_finalize);
    const std::string insert =
        "INSERT INTO " + quoted(table) + "(" + names + ") VALUES(" + marks + ")";
    std::int64_t copied_rows = 0;
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
        // Borrowed from the cache on each row and given back reset at the end of the iteration, so
        // the INSERT is prepared on the server once per table.
        Statement st(postgres, insert);
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            switch (sqlite3_column_type(rows, i)) {
            case SQLITE_INTEGER:
                st.bind(i + 1, static_cast<std::int64_t>(sqlite3_column_int64(rows, i)));
                break;
            case SQLITE_FLOAT:
                st.bind(i + 1, sqlite3_column_double(rows, i));
                break;
            case SQLITE_BLOB:
                st.bind_blob(i + 1, sqlite3_column_blob(rows, i),
                             static_cast<std::size_t>(sqlite3_column_bytes(rows, i)));
                break;
            case SQLITE_NULL:
                st.bind(i + 1, Null{});
                break;
            default:
                st.bind(i + 1, std::string_view(
                                   reinterpret_cast<const char*>(sqlite3_column_text(rows, i)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(rows, i))));
            }
        }
        st.run();
        ++copied_rows;
    }
    // Any code other than DONE is a read error after some rows were already inserted; the throw
    // leaves the caller's transaction to roll them back.
    if (rc != SQLITE_DONE) throw Error(rc, "cannot read " + table + ": " + sqlite3_errmsg(source));
    return copied_rows;
}

// Keys generated from here on follow the highest copied one.
void continue_numbering(Database& postgres) {
    std::vector<std::pair<std::string, std::string>> identities;
    {
        auto st = postgres.prepare("SELECT table_name, column_name FROM information_schema.columns"
                                   " WHERE table_schema = current_schema() AND is_identity = 'YES'");
        while (st.step())
            identities.emplace_back(st.text(0), st.text(1));
    }
    for (const auto& [table, column] : identities) {
        // setval with false makes the next nextval return exactly MAX+1: a highest key of 41 gives
        // 42, and an empty table gives 1.
        auto st = postgres.prepare("SELECT setval(pg_get_serial_sequence(?, ?), COALESCE(MAX(" +
                                   quoted(column) + "), 0) + 1, false) FROM " + quoted(table));
        // pg_get_serial_sequence parses its first argument as a possibly quoted name, so the table
        // goes in quoted while the column is passed plain.
        st.bind(1, quoted(table));
        st.bind(2, column);
        st.run();
    }
}

} // namespace

std::vector<CopiedTable> copy_from_sqlite(Database& sqlite, Database& postgres) {
    if (sqlite.dialect() != Dialect::sqlite || postgres.dialect() != Dialect::postgres)
        throw Error(-1, "copies from SQLite to PostgreSQL only");
    // This also requires a migrated target: a missing users table makes this query throw.
    if (count_rows(postgres, "users") > 0)
        throw Error(-1, "the PostgreSQL database already holds accounts; copy into an empty one");
    std::vector<CopiedTable> report;
    Transaction tx(postgres);
    // Rows a first start wrote (defaults, seeds) give way to the copied ones.
    const std::vector<std::string> order = tables_in_copy_order(sqlite);
    // Reverse copy order, so tables that reference others are emptied before the tables they point
    // at.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        postgres.prepare("DELETE FROM " + quoted(*it)).run();
    for (const auto& table : order) {
        std::int64_t rows = copy_rows(sqlite, postgres, table);
        std::int64_t there = count_rows(postgres, table);
        // The target's count is checked against both the source's count and the rows just
        // inserted; a mismatch throws before the commit.
        if (there != count_rows(sqlite, table) || there != rows)
            throw Error(-1, "row counts differ for " + table + ": " +
                                std::to_string(count_rows(sqlite, table)) + " in SQLite, " +
                                std::to_string(there) + " copied");
        report.push_back({table, rows});
    }
    continue_numbering(postgres);
    tx.commit();
    return report;
}

} // namespace yanchu::db
