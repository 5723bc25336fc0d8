// PostgreSQL behind db::Database, through libpq. Each cursor runs its statement whole on the
// first step (the rows come back together, as PostgreSQL sends them) and hands out the rows
// one by one; statements the database's cache holds are prepared once per connection.
#include "db/backend.hpp"
#include "db/postgres_dialect.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace yanchu::db {

namespace {

constexpr Oid kByteaType = 17;

std::string trimmed_message(const char* text) {
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

[[noreturn]] void fail(PGconn* conn, const PGresult* result, std::string_view what,
                       std::string_view sql = {}) {
    std::string message(what);
    message += ": ";
    message += trimmed_message(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
    // The service's own SQL, never a value: which statement failed is worth knowing.
    if (!sql.empty()) message += " [" + std::string(sql.substr(0, 300)) + "]";
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    bool constraint = state && state[0] == '2' && state[1] == '3';
    throw Error(state ? static_cast<int>(std::strtol(state, nullptr, 36)) : -1, message,
                constraint);
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const PGresult* result) {
    auto status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

Result checked(PGconn* conn, PGresult* raw, std::string_view what, std::string_view sql = {}) {
    Result result(raw);
    if (!succeeded(result.get())) fail(conn, result.get(), what, sql);
    return result;
}

constexpr Oid kTextType = 25;

// SQLite takes `? IS NULL` or `COALESCE(?, ...)` as they come; PostgreSQL cannot tell such a
// parameter's type from the statement and names it in the error. It is then declared text, as
// the value is sent as text anyway; answers the parameter's index, or -1 for other errors.
int untyped_parameter(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // 42P18 indeterminate, or 42P08 ambiguous when one use of the parameter typed it and an
    // earlier one could not.
    if (!state || !text || (std::string_view(state) != "42P18" && std::string_view(state) != "42P08"))
        return -1;
    const char* dollar = std::strchr(text, '$');
    return dollar ? std::atoi(dollar + 1) - 1 : -1;
}

class PostgresConnection;

class PostgresCursor final : public Cursor {
  public:
    PostgresCursor(PostgresConnection& owner, std::string_view sql, bool held);
    ~PostgresCursor() override;
    PostgresCursor(const PostgresCursor&) = delete;
    PostgresCursor& operator=(const PostgresCursor&) = delete;

    void bind_int64(int index, std::int64_t value) override {
        set(index, std::to_string(value), false);
    }
    void bind_double(int index, double value) override {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        set(index, buf, false);
    }
    void bind_text(int index, std::string_view value) override {
        set(index, std::string(value), false);
    }
    void bind_blob(int index, const void* data, std::size_t size) override {
        set(index, std::string(static_cast<const char*>(data), size), true);
    }
    void bind_null(int index) override {
        slot(index);
        bound_[static_cast<std::size_t>(index - 1)] = false;
    }

    bool step() override;
    void reset() override {
        result_.reset();
        row_ = -1;
        rows_ = 0;
        std::fill(bound_.begin(), bound_.end(), false);
    }

    bool is_null(int column) const override {
        return !result_ || PQgetisnull(result_.get(), row_, column);
    }
    std::int64_t int64(int column) const override {
        const char* value = raw(column);
        if (!value) return 0;
        if (value[0] == 't' && value[1] == 0) return 1; // booleans come as t/f
        if (value[0] == 'f' && value[1] == 0) return 0;
        char* end = nullptr;
        long long whole = std::strtoll(value, &end, 10);
        if (end && (*end == '.' || *end == 'e' || *end == 'E'))
            return static_cast<std::int64_t>(std::strtod(value, nullptr));
        return whole;
    }
    double real(int column) const override {
        const char* value = raw(column);
        if (!value) return 0;
        if (value[0] == 't' && value[1] == 0) return 1;
        return std::strtod(value, nullptr);
    }
    std::string text(int column) const override {
        const char* value = raw(column);
        if (!value) return {};
        if (PQftype(result_.get(), column) != kByteaType)
            return std::string(value,
                               static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
        std::size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
        std::string out(reinterpret_cast<char*>(bytes), size);
        PQfreemem(bytes);
        return out;
    }

  private:
    void slot(int index) {
        auto needed = static_cast<std::size_t>(index);
        if (index < 1) throw Error(-1, "bind failed: parameter numbers start at 1");
        if (values_.size() < needed) {
            values_.resize(needed);
            bound_.resize(needed, false);
            binary_.resize(needed, 0);
        }
    }
    void set(int index, std::string value, bool binary) {
        slot(index);
        auto i = static_cast<std::size_t>(index - 1);
        values_[i] = std::move(value);
        bound_[i] = true;
        binary_[i] = binary ? 1 : 0;
    }
    const char* raw(int column) const {
        if (!result_ || PQgetisnull(result_.get(), row_, column)) return nullptr;
        return PQgetvalue(result_.get(), row_, column);
    }

    bool declare_text(const PGresult* result);

    PostgresConnection& owner_;
    PostgresText text_;
    std::vector<Oid> types_; // 0: PostgreSQL infers the type
    std::string name_; // empty for a statement parsed with each run
    std::vector<std::string> values_;
    std::vector<bool> bound_;
    std::vector<int> binary_;
    Result result_;
    int row_ = -1, rows_ = 0;
};

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string message = "cannot connect to PostgreSQL: " +
                                  trimmed_message(PQerrorMessage(conn_));
            PQfinish(conn_);
            throw Error(-1, message);
        }
        // "relation already exists, skipping" and the like are not worth a line on stderr.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        // A writer waits for another's lock as long as SQLite's busy time-out, then gives up,
        // so a stuck transaction elsewhere cannot hold the main loop.
        exec_script(("SET client_encoding TO 'UTF8'; SET lock_timeout TO '5s'; SET TIME ZONE " +
                     local_zone())
                        .c_str());
    }
    ~PostgresConnection() override { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect dialect() const override { return Dialect::postgres; }
    std::unique_ptr<Cursor> prepare(std::string_view sql, bool held) override {
        return std::make_unique<PostgresCursor>(*this, sql, held);
    }
    void exec_script(const char* sql) override {
        std::string text = to_postgres(sql).sql;
        auto result = checked(conn_, PQexec(conn_, text.c_str()), "exec failed", text);
        note_changes(result.get());
    }
    std::int64_t last_insert_id() override {
        auto result = checked(conn_, PQexec(conn_, "SELECT lastval()"), "last insert id");
        return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    }
    int changes() const override { return changes_; }
    const char* begin_sql() const override { return "BEGIN"; }
    void closing() override { closing_ = true; }

    PGconn* conn() { return conn_; }
    bool is_closing() const { return closing_; }
    std::string next_name() { return "y" + std::to_string(++statements_); }
    void note_changes(const PGresult* result) {
        const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
        changes_ = tuples && *tuples ? std::atoi(tuples) : 0;
    }

  private:
    // The session's zone is the service's own, so defaults in local time agree with the
    // service clock (core/clock.hpp) as SQLite's 'localtime' does.
    static std::string local_zone() {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        long minutes = local.tm_gmtoff / 60;
        char buf[64];
        std::snprintf(buf, sizeof buf, "INTERVAL '%c%02ld:%02ld' HOUR TO MINUTE",
                      minutes < 0 ? '-' : '+', std::labs(minutes) / 60, std::labs(minutes) % 60);
        return buf;
    }

    PGconn* conn_;
    int changes_ = 0;
    long statements_ = 0;
    bool closing_ = false;
};

PostgresCursor::PostgresCursor(PostgresConnection& owner, std::string_view sql, bool held)
    : owner_(owner), text_(to_postgres(sql)) {
    types_.assign(static_cast<std::size_t>(text_.parameters), 0);
    if (!held) return;
    name_ = owner_.next_name();
    for (;;) {
        Result result(PQprepare(owner_.conn(), name_.c_str(), text_.sql.c_str(),
                                static_cast<int>(types_.size()), types_.data()));
        if (succeeded(result.get())) return;
        if (!declare_text(result.get())) fail(owner_.conn(), result.get(), "prepare failed", text_.sql);
    }
}

bool PostgresCursor::declare_text(const PGresult* result) {
    int index = untyped_parameter(result);
    if (index < 0 || index >= static_cast<int>(types_.size()) || types_[index] == kTextType)
        return false;
    types_[static_cast<std::size_t>(index)] = kTextType;
    return true;
}

PostgresCursor::~PostgresCursor() {
    if (name_.empty() || owner_.is_closing()) return;
    // Errors are of no use here: a failed transaction releases nothing until it ends, and the
    // name is never used again either way.
    PQclear(PQexec(owner_.conn(), ("DEALLOCATE " + name_).c_str()));
}

bool PostgresCursor::step() {
    if (!result_) {
        auto count = static_cast<std::size_t>(text_.parameters);
        if (values_.size() < count) {
            values_.resize(count);
            bound_.resize(count, false);
            binary_.resize(count, 0);
        }
        std::vector<const char*> values(count);
        std::vector<int> lengths(count);
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = bound_[i] ? values_[i].data() : nullptr;
            lengths[i] = static_cast<int>(values_[i].size());
        }
        PGconn* conn = owner_.conn();
        int n = static_cast<int>(count);
        for (;;) {
            result_.reset(name_.empty()
                              ? PQexecParams(conn, text_.sql.c_str(), n, types_.data(),
                                             values.data(), lengths.data(), binary_.data(), 0)
                              : PQexecPrepared(conn, name_.c_str(), n, values.data(),
                                               lengths.data(), binary_.data(), 0));
            if (succeeded(result_.get())) break;
            if (!name_.empty() || !declare_text(result_.get()))
                fail(conn, result_.get(), "step failed", text_.sql);
        }
        owner_.note_changes(result_.get());
        rows_ = PQntuples(result_.get());
    }
    if (row_ + 1 >= rows_) {
        row_ = rows_;
        return false;
    }
    ++row_;
    return true;
}

} // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

} // namespace yanchu::db
