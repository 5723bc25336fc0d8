// Passwords (Argon2id) and sessions (opaque random tokens; only their hash is stored).
#pragma once

#include "core/roles.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

namespace db {
class Database;
}

std::string hash_password(std::string_view password);
bool verify_password(const std::string& stored_hash, std::string_view password);
// Spends the same work as a real verification, so an unknown user name cannot be told from a
// wrong password by the answer time.
void verify_dummy_password(std::string_view password);

// Issues a new session for the user, valid for `lifetime_seconds`; answers the token. With
// `impersonator_id`, the session is the platform operator acting as the user: it dies with the
// operator's account, and the audit trail names the operator on every write made through it.
std::string issue_session(db::Database& db, std::int64_t user_id, long lifetime_seconds,
                          std::optional<std::int64_t> impersonator_id = std::nullopt);
// The caller behind a token; nothing for an unknown or expired token, or for a user or tenant
// that has been disabled since.
std::optional<Caller> caller_for_token(db::Database& db, std::string_view token);
// What the sessions table stores for a token (its hash): lets a live socket remember which
// session opened it without keeping the token itself.
std::string session_key(std::string_view token);
std::optional<Caller> caller_for_session_key(db::Database& db, const std::string& key);
void revoke_session(db::Database& db, std::string_view token);

// The token of an "Authorization: Bearer ..." header value; empty when there is none.
std::string bearer_token(std::string_view header_value);

} // namespace yanchu
