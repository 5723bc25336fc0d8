// Thin RAII layer over the database: one connection, prepared statements only, every result
// checked, transactions that roll back unless committed. Two engines stand behind it (see
// db/backend.hpp): SQLite, the embedded default, and PostgreSQL for several instances on one
// database server. The service writes one SQL text for both; db/postgres_dialect.hpp says what
// is translated on the way to PostgreSQL.
#pragma once

#include "db/backend.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;

namespace yanchu::db {

class Database;

// SQL NULL as a bind value.
struct Null {};

class Statement {
  public:
    // A statement borrowed from the database's cache of prepared statements; it goes back
    // there, reset, when this object ends.
    Statement(Database& owner, std::string_view sql);
    // A statement of its own, closed when this object ends.
    explicit Statement(std::unique_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}
    ~Statement();
    Statement(Statement&& other) noexcept = default;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters are 1-based.
    Statement& bind(int index, std::int64_t value) {
        cursor_->bind_int64(index, value);
        return *this;
    }
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, value ? 1 : 0); }
    Statement& bind(int index, double value) {
        cursor_->bind_double(index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view value) {
        cursor_->bind_text(index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, Null) {
        cursor_->bind_null(index);
        return *this;
    }
    template <typename T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    Statement& bind_blob(int index, const void* data, std::size_t size) {
        cursor_->bind_blob(index, data, size);
        return *this;
    }

    template <typename... Args> Statement& bind_all(Args&&... args) {
        int index = 0;
        (bind(++index, std::forward<Args>(args)), ...);
        return *this;
    }

    // Advances to the next row; false once the statement is done.
    bool step() { return cursor_->step(); }
    // Runs a statement that returns no rows.
    void run() {
        while (step()) {
        }
    }
    void reset() { cursor_->reset(); }

    bool is_null(int column) const { return cursor_->is_null(column); }
    std::int64_t int64(int column) const { return cursor_->int64(column); }
    int int32(int column) const { return static_cast<int>(int64(column)); }
    double real(int column) const { return cursor_->real(column); }
    std::string text(int column) const { return cursor_->text(column); }
    std::optional<std::string> optional_text(int column) const {
        if (is_null(column)) return std::nullopt;
        return text(column);
    }
    std::optional<std::int64_t> optional_int64(int column) const {
        if (is_null(column)) return std::nullopt;
        return int64(column);
    }

  private:
    std::unique_ptr<Cursor> cursor_;
    Database* owner_ = nullptr;
    std::string sql_;
};

class Database {
  public:
    // `sqlite:PATH`, a plain file path (SQLite) or `postgresql://user@host:port/name`.
    explicit Database(const std::string& location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const { return connection_->dialect(); }

    // Runs constant SQL (schema scripts, pragmas); never pass text built from input.
    void exec_script(const char* sql) { connection_->exec_script(sql); }

    // A statement outside the cache, for texts assembled at run time (filters, searches).
    Statement prepare(std::string_view sql) { return Statement(connection_->prepare(sql, false)); }

    // Statements are prepared once per SQL text and held (see Statement).
    template <typename... Args> Statement query(std::string_view sql, Args&&... args) {
        Statement st(*this, sql);
        st.bind_all(std::forward<Args>(args)...);
        return st;
    }

    // Runs a statement without rows and answers the number of rows it changed.
    template <typename... Args> int execute(std::string_view sql, Args&&... args) {
        query(sql, std::forward<Args>(args)...).run();
        return changes();
    }

    // The key the last INSERT gave its row (in this connection).
    std::int64_t last_insert_id() { return connection_->last_insert_id(); }
    int changes() const { return connection_->changes(); }
    // The SQLite connection, for SQLite's own hooks; null on PostgreSQL.
    sqlite3* handle() { return connection_->sqlite_handle(); }

  private:
    friend class Statement;
    friend class Transaction;
    // Idle prepared statements by SQL text; a statement in use is out of the map.
    std::unique_ptr<Cursor> take_cached(const std::string& sql);
    void give_back(std::string sql, std::unique_ptr<Cursor> cursor);
    std::unordered_map<std::string, std::unique_ptr<Cursor>> cache_;
    std::unique_ptr<Connection> connection_;
};

// Begins a writing transaction on construction (SQLite: BEGIN IMMEDIATE, so the write lock is
// taken at once); ROLLBACK in the destructor unless commit() ran.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool done_ = false;
};

} // namespace yanchu::db
