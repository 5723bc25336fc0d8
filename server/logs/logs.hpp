// Reading the append-only records of the log page: conversation messages and hand-overs to a
// human. Nothing here changes them.
//
// Scope: the platform operator reads every company; an administrator only the own.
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
inline constexpr int kTransferPageSize = 50;
inline constexpr int kExportBatch = 500;

struct MessageFilter {
    std::string session_id; // the conversation id or its beginning
    std::string sender;
    std::string start, end; // local days, see filters.hpp
};

struct TransferFilter {
    std::string session_id;
    std::string trigger_type;
    std::string start, end;
};

// Every page answers {items, total}. `tenant` is empty for the platform operator.
nlohmann::json message_page(db::Database& db, std::optional<std::int64_t> tenant,
                            const MessageFilter& filter, std::int64_t page);
nlohmann::json transfer_page(db::Database& db, std::optional<std::int64_t> tenant,
                             const TransferFilter& filter, std::int64_t page);

// A streamed CSV download of every matching hand-over, newest first, in batches.
Response transfer_export(db::Database& db, std::optional<std::int64_t> tenant,
                         const TransferFilter& filter);

} // namespace logs
} // namespace yanchu
