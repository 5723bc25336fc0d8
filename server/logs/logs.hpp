// Reading the three append-only records of the log page: conversation messages,
// the audit trail of back-office writes, and hand-overs to a human. Nothing
// here changes them; only the retention job removes what has outlived the
// retention period.
//
// Scope: the platform operator reads every company; an administrator only the
// own.
#pragma once

#include "core/csv.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

namespace logs {

inline constexpr int kMessagePageSize = 20;
inline constexpr int kAuditPageSize = 50;
inline constexpr int kTransferPageSize = 50;
inline constexpr int kExportBatch = 500;

struct MessageFilter {
    std::string session_id; // the conversation id or its beginning
    std::string sender;
    std::string start, end; // local days, see filters.hpp
};

struct AuditFilter {
    std::string username;
    std::string module;
    std::string action;
    std::string start, end;
};

struct TransferFilter {
    std::string session_id;
    std::string trigger_type;
    std::string start, end;
};

// Every page answers {items, total}. `tenant` is empty for the platform
// operator.
nlohmann::json message_page(db::Database& db, std::optional<std::int64_t> tenant,
                            const MessageFilter& filter, std::int64_t page);
nlohmann::json audit_page(db::Database& db, std::optional<std::int64_t> tenant,
                          const AuditFilter& filter, std::int64_t page);
nlohmann::json transfer_page(db::Database& db, std::optional<std::int64_t> tenant,
                             const TransferFilter& filter, std::int64_t page);

// Streamed CSV downloads of every matching record, newest first, in batches.
Response audit_export(db::Database& db, std::optional<std::int64_t> tenant,
                      const AuditFilter& filter);
Response transfer_export(db::Database& db, std::optional<std::int64_t> tenant,
                         const TransferFilter& filter);

// The module and action an audit row is listed under, from its method and path.
std::string audit_module(const std::string& path);
std::string audit_action(const std::string& method, const std::string& path,
                         const std::string& target);

// Removes messages, audit rows and hand-over records older than the retention
// period (settings/settings.hpp log_retention_days); answers how many rows went.
std::int64_t apply_retention(db::Database& db, std::time_t now);

} // namespace logs
} // namespace yanchu
