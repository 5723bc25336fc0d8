// SMS verification codes: six random digits, kept only as a salted hash, valid for
// kCodeLifetimeSeconds, one request per number per kResendSeconds and at most
// kCodesPerNumberPerDay in any 24 hours, and dead after
// kMaxWrongTries wrong tries or once used. A new code replaces the number's older codes of the
// same scope. The code itself is never logged.
//
// `scope` says what the code is for: a conversation's session_id (the chat page binding a
// number) or "register" (self-service registration).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr long kCodeLifetimeSeconds = 300;
inline constexpr long kResendSeconds = 60;
inline constexpr long kCodesPerNumberPerDay = 10;
inline constexpr int kMaxWrongTries = 5;

bool is_mainland_mobile(const std::string& mobile);

// Sends a new code; HttpError 429 when the number had one less than kResendSeconds ago or
// kCodesPerNumberPerDay in the last 24 hours, 502 when the provider refused.
void send_verification_code(db::Database& db, const std::string& mobile, const std::string& scope,
                            std::optional<std::int64_t> tenant_id);

// Checks and, on success, uses up the code; HttpError 400 with the reason otherwise.
void check_verification_code(db::Database& db, const std::string& mobile, const std::string& scope,
                             const std::string& code);

} // namespace yanchu
