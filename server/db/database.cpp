#include "db/database.hpp"

namespace yanchu::db {

namespace {

std::unique_ptr<Connection> open_location(const std::string& location) {
    if (location.starts_with("postgresql://") || location.starts_with("postgres://"))
        return open_postgres(location);
    if (location.starts_with("sqlite:")) return open_sqlite(location.substr(7));
    return open_sqlite(location);
}

} // namespace

Statement::Statement(Database& owner, std::string_view sql) : owner_(&owner), sql_(sql) {
    cursor_ = owner.take_cached(sql_);
    if (!cursor_) cursor_ = owner.connection_->prepare(sql, true);
}

Statement::~Statement() {
    if (!cursor_) return;
    if (!owner_) return;
    cursor_->reset();
    owner_->give_back(std::move(sql_), std::move(cursor_));
}

Database::Database(const std::string& location) : connection_(open_location(location)) {}

Database::~Database() {
    // Statements go before the connection they belong to.
    connection_->closing();
    cache_.clear();
}

std::unique_ptr<Cursor> Database::take_cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) return nullptr;
    std::unique_ptr<Cursor> cursor = std::move(it->second);
    cache_.erase(it);
    return cursor;
}

void Database::give_back(std::string sql, std::unique_ptr<Cursor> cursor) {
    // The SQL texts are the service's own constants, so the cache stays small; the cap only
    // guards against a caller that builds many different texts.
    constexpr std::size_t kMaxCached = 512;
    if (cache_.size() >= kMaxCached || cache_.count(sql)) return;
    cache_.emplace(std::move(sql), std::move(cursor));
}

// Prepared once and held like any other statement.
Transaction::Transaction(Database& db) : db_(db) {
    db_.execute(db_.connection_->begin_sql());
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
