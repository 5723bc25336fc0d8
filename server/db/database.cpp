#include "db/database.hpp"

#include <sqlite3.h>

namespace yanchu::db {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(rc, message);
}

} // namespace

bool Error::is_constraint() const {
    return (code_ & 0xff) == SQLITE_CONSTRAINT;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, "prepare failed");
}

Statement::Statement(Database& owner, std::string_view sql)
    : db_(owner.handle()), owner_(&owner), sql_(sql) {
    stmt_ = owner.take_cached(sql_);
    if (stmt_) return;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, "prepare failed");
}

Statement::~Statement() {
    if (!stmt_) return;
    if (owner_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        owner_->give_back(std::move(sql_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)) {}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc, "bind failed");
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, Null) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    check(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "step failed");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return int64(column);
}

Database::Database(const std::string& path) {
    int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = "cannot open database " + path;
        sqlite3* failed = std::exchange(db_, nullptr);
        if (failed) {
            message += ": ";
            message += sqlite3_errmsg(failed);
            sqlite3_close(failed);
        }
        throw Error(rc, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Tests and tools may open the same file from another process while the service runs.
    sqlite3_busy_timeout(db_, 5000);
    exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() {
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* Database::take_cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second;
    cache_.erase(it);
    return stmt;
}

void Database::give_back(std::string sql, sqlite3_stmt* stmt) {
    // The SQL texts are the service's own constants, so the cache stays small; the cap only
    // guards against a caller that builds many different texts.
    constexpr std::size_t kMaxCached = 512;
    if (cache_.size() >= kMaxCached || cache_.count(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    cache_.emplace(std::move(sql), stmt);
}

void Database::exec_script(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc, "exec failed: " + text);
    }
}

std::int64_t Database::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

// Prepared once and held like any other statement.
Transaction::Transaction(Database& db) : db_(db) {
    db_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.execute("ROLLBACK");
        } catch (const Error&) {
            // The transaction is already gone (SQLite rolls back on some errors by itself).
        }
    }
}

void Transaction::commit() {
    db_.execute("COMMIT");
    done_ = true;
}

} // namespace yanchu::db
