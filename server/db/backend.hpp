// What one database engine provides to db::Database: a connection that prepares statements,
// and a cursor per prepared statement that takes parameters and hands out rows.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace yanchu::db {

enum class Dialect { sqlite, postgres };

class Error : public std::runtime_error {
  public:
    Error(int code, const std::string& message, bool constraint = false)
        : std::runtime_error(message), code_(code), constraint_(constraint) {}
    int code() const { return code_; }
    // A UNIQUE or other constraint failed: usually a duplicate the caller should report.
    bool is_constraint() const { return constraint_; }

  private:
    int code_;
    bool constraint_;
};

class Cursor {
  public:
    virtual ~Cursor() = default;
    virtual void bind_int64(int index, std::int64_t value) = 0;
    virtual void bind_double(int index, double value) = 0;
    virtual void bind_text(int index, std::string_view value) = 0;
    virtual void bind_blob(int index, const void* data, std::size_t size) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    // Back to before the first step, with no parameters bound.
    virtual void reset() = 0;
    virtual bool is_null(int column) const = 0;
    virtual std::int64_t int64(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    // `held`: the statement will be run many times (the database's cache keeps it), so it is
    // worth preparing on the server once; otherwise it may be parsed with each run.
    virtual std::unique_ptr<Cursor> prepare(std::string_view sql, bool held) = 0;
    virtual void exec_script(const char* sql) = 0;
    virtual std::int64_t last_insert_id() = 0;
    virtual int changes() const = 0;
    virtual const char* begin_sql() const = 0;
    virtual sqlite3* sqlite_handle() { return nullptr; }
    // The connection is about to close: statements need not be released one by one.
    virtual void closing() {}
};

std::unique_ptr<Connection> open_sqlite(const std::string& path);
std::unique_ptr<Connection> open_postgres(const std::string& url);

} // namespace yanchu::db
