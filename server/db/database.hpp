// Thin RAII layer over SQLite: one connection, prepared statements only, every
// result code checked, transactions that roll back unless committed.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace yanchu::db {

class Database;

class Error : public std::runtime_error {
  public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // A UNIQUE or other constraint failed: usually a duplicate the caller should report.
    bool is_constraint() const;

  private:
    int code_;
};

// SQL NULL as a bind value.
struct Null {};

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    // A statement borrowed from the database's cache of prepared statements; it goes back
    // there, reset, when this object ends.
    Statement(Database& owner, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters are 1-based as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, value ? 1 : 0); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, Null);
    template <typename T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    Statement& bind_blob(int index, const void* data, std::size_t size);

    template <typename... Args> Statement& bind_all(Args&&... args) {
        int index = 0;
        (bind(++index, std::forward<Args>(args)), ...);
        return *this;
    }

    // Advances to the next row; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    int int32(int column) const { return static_cast<int>(int64(column)); }
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;

  private:
    void check(int rc) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    Database* owner_ = nullptr;
    std::string sql_;
};

class Database {
  public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs constant SQL (schema scripts, pragmas); never pass text built from input.
    void exec_script(const char* sql);

    Statement prepare(std::string_view sql) { return Statement(db_, sql); }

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

    std::int64_t last_insert_id() const;
    int changes() const;
    sqlite3* handle() { return db_; }

  private:
    friend class Statement;
    // Idle prepared statements by SQL text; a statement in use is out of the map.
    sqlite3_stmt* take_cached(const std::string& sql);
    void give_back(std::string sql, sqlite3_stmt* stmt);
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK in the destructor unless commit() ran.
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
