// SQLite behind db::Database: the embedded default, one file in the data dir, in WAL mode.
#include "db/backend.hpp"

#include <sqlite3.h>

#include <utility>

namespace yanchu::db {

namespace {

// Takes the message from the connection's last error when a handle exists, else the generic text
// for the code. Extended result codes are on, so the code is masked to its low byte; every
// constraint variant, such as unique or foreign key, then sets Error's third argument to true.
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(rc, message, (rc & 0xff) == SQLITE_CONSTRAINT);
}

// Owns one prepared statement and finalizes it in the destructor. It keeps the connection's raw
// handle for error text, so it must not outlive the SqliteConnection that made it.
class SqliteCursor final : public Cursor {
  public:
    SqliteCursor(sqlite3* db, std::string_view sql) : db_(db) {
        // The explicit byte length lets `sql` be a string_view that is not NUL-terminated. Only
        // the first statement in it is compiled, because the tail pointer is discarded.
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, "prepare failed");
    }
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    void bind_int64(int index, std::int64_t value) override {
        check(sqlite3_bind_int64(stmt_, index, value));
    }
    void bind_double(int index, double value) override {
        check(sqlite3_bind_double(stmt_, index, value));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's view or buffer
    // may die as soon as the bind returns.
    void bind_text(int index, std::string_view value) override {
        check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
    }
    void bind_blob(int index, const void* data, std::size_t size) override {
        check(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
    }
    void bind_null(int index) override { check(sqlite3_bind_null(stmt_, index)); }

    // True while a row is ready and false once the statement is done. Any other code throws, so
    // SQLITE_BUSY after the busy timeout, or an error, never looks like the end of the rows.
    bool step() override {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, rc, "step failed");
    }
    // Reset lets the statement run again. Clearing the bindings sets every parameter back to NULL,
    // so no value from the last run carries into the next.
    void reset() override {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    bool is_null(int column) const override {
        return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
    }
    std::int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const override { return sqlite3_column_double(stmt_, column); }
    // The text is fetched before the byte count, which is the order that makes the length match
    // the converted text. The length comes from column_bytes, so embedded NUL bytes are kept. A
    // NULL column gives "", and only is_null tells it from an empty text.
    std::string text(int column) const override {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (!p) return {};
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

  private:
    void check(int rc) const {
        if (rc != SQLITE_OK) fail(db_, rc, "bind failed");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection final : public Connection {
  public:
    // NOMUTEX drops SQLite's per-connection lock, so this connection and its cursors must not be
    // used from two threads at once.
    explicit SqliteConnection(const std::string& path) {
        int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string message = "cannot open database " + path;
            // sqlite3_open_v2 can hand back a handle even when it fails. That handle carries the
            // error text and still has to be closed, and nothing else will close it because the
            // constructor throws.
            sqlite3* failed = std::exchange(db_, nullptr);
            if (failed) {
                message += ": ";
                message += sqlite3_errmsg(failed);
                sqlite3_close(failed);
            }
            throw Error(rc, message);
        }
        // Turns on extended result codes, so Error receives the finer codes; this is why the
        // constraint checks mask with 0xff.
        sqlite3_extended_result_codes(db_, 1);
        // Tests and tools may open the same file from another process while the service runs.
        sqlite3_busy_timeout(db_, 5000);
        // Foreign key enforcement is off by default in SQLite and is set per connection, so each
        // new connection has to turn it on here.
        exec_script(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    }
    ~SqliteConnection() override {
        if (db_) sqlite3_close_v2(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Dialect dialect() const override { return Dialect::sqlite; }
    // The second argument has no effect for SQLite.
    std::unique_ptr<Cursor> prepare(std::string_view sql, bool) override {
        return std::make_unique<SqliteCursor>(db_, sql);
    }
    // Runs the script's statements in order and stops at the first one that fails. SQLite's error
    // string is copied into `text` before sqlite3_free releases it.
    void exec_script(const char* sql) override {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string text = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throw Error(rc, "exec failed: " + text, (rc & 0xff) == SQLITE_CONSTRAINT);
        }
    }
    std::int64_t last_insert_id() override { return sqlite3_last_insert_rowid(db_); }
    int changes() const override { return sqlite3_changes(db_); }
    // IMMEDIATE takes the write lock at BEGIN. A competing writer then waits out the busy timeout
    // before any statement runs, instead of failing at its first write partway through a
    // transaction.
    const char* begin_sql() const override { return "BEGIN IMMEDIATE"; }
    sqlite3* sqlite_handle() override { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

} // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path) {
    return std::make_unique<SqliteConnection>(path);
}

} // namespace yanchu::db
