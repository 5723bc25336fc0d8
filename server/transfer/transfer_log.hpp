// The audit trail of hand-overs to a human: one `transfer_logs` row per hand-over, whatever
// caused it (a rule, the visitor's button, AI answering switched off, ...).
//
//   trigger_type      manual, explicit_request, negative_emotion, emergency_safety, quota, ...
//   trigger_detail    JSON text {"detail": "...", "keywords": [...], "rule_id": n} for rules,
//                     or plain text
//   context_snapshot  JSON text {"session": {...}, "messages": [last messages, oldest first]}
//   context_summary   one line for lists: the message count and the customer's last words
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace yanchu {

struct Conversation;
namespace db {
class Database;
}

inline constexpr int kSnapshotMessages = 10;

// Writes the record; the caller holds the transaction of the hand-over itself. `at` is the
// hand-over's time (empty: now); demo history hands over in the past.
void record_transfer(db::Database& db, const Conversation& c, const std::string& trigger_type,
                     const std::string& trigger_detail, const std::string& at = "");

// The words of a trigger detail for people: a record's `detail`, else the text as it is.
std::string transfer_reason_text(const std::string& trigger_detail);

// Label of a trigger type for logs ("手动转人工", "明确要求", ...); unknown types as they are.
std::string transfer_trigger_label(std::string_view trigger_type);

// The company's newest records first (at most `limit`), as the rules page lists them.
nlohmann::json recent_transfer_logs(db::Database& db, std::int64_t tenant_id, int limit);

} // namespace yanchu
