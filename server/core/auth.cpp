/*
 * Hashes passwords into libsodium's crypto_pwhash string form and manages sessions. A session is a
 * random token handed to the client, while only its hex digest is kept in the sessions table.
 * issue_session creates the token and its row. caller_for_token and caller_for_session_key turn a
 * token, or an already hashed key, back into a Caller by joining the user, tenant and
 * impersonating operator. revoke_session deletes by the same digest. Because insert, lookup,
 * session_key and revocation all go through token_hash, they must keep using one function.
 */
#include "core/auth.hpp"

#include "core/clock.hpp"
#include "core/digest.hpp"
#include "db/database.hpp"

#include <sodium.h>
#include <stdexcept>

namespace yanchu {

namespace {

// Changing this digest would leave every stored session row unfindable.
std::string token_hash(std::string_view token) {
    return hex_digest(token);
}

const std::string& dummy_hash() {
    // A function-local static, so the dummy hash is computed once on first use; later calls pay
    // only the verification.
    static const std::string hash = hash_password("yanchu-timing-equaliser");
    return hash;
}

} // namespace

std::string hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    // Uses the interactive limits. A non-zero result is reported as out of memory.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    // crypto_pwhash_str writes a NUL-terminated string, so the conversion stops at that NUL.
    return out;
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
    // The stored hash must be NUL-terminated for libsodium, hence c_str.
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

void verify_dummy_password(std::string_view password) {
    // The result is discarded; only the time spent matters.
    verify_password(dummy_hash(), password);
}

std::string issue_session(db::Database& db, std::int64_t user_id, long lifetime_seconds,
                          std::optional<std::int64_t> impersonator_id) {
    // 32 random bytes become 43 URL-safe base64 characters without padding. The buffer size also
    // counts the terminating NUL.
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char token[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(token, sizeof token, raw, sizeof raw,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // Now is read once so the clean-up cut-off, created_at and expires_at agree. For example, now
    // = 1000 with a lifetime of 3600 gives expires_at = 4600.
    std::time_t now = now_unix();
    // Expired sessions are useless; drop the user's old ones whenever a new one starts.
    db.execute("DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?", user_id,
               static_cast<std::int64_t>(now));
    // Only the hash is stored; the plain token exists only in the return value.
    db.execute("INSERT INTO sessions(token_hash, user_id, created_at, expires_at, impersonated_by)"
               " VALUES(?, ?, ?, ?, ?)",
               token_hash(token), user_id, static_cast<std::int64_t>(now),
               static_cast<std::int64_t>(now + lifetime_seconds), impersonator_id);
    return token;
}

std::string session_key(std::string_view token) {
    return token_hash(token);
}

std::optional<Caller> caller_for_token(db::Database& db, std::string_view token) {
    // Empty tokens and tokens over 256 bytes are refused before any hashing or query. Issued
    // tokens are 43 characters.
    if (token.empty() || token.size() > 256) return std::nullopt;
    return caller_for_session_key(db, token_hash(token));
}

std::optional<Caller> caller_for_session_key(db::Database& db, const std::string& hash) {
    if (hash.empty()) return std::nullopt;
    // An impersonation session lives only while its operator's account is enabled.
    auto st = db.query("SELECT s.token_hash, u.id, u.role, u.tenant_id, u.username, u.nickname,"
                       " s.impersonated_by"
                       " FROM sessions s JOIN users u ON u.id = s.user_id"
                       " LEFT JOIN tenants t ON t.id = u.tenant_id"
                       " LEFT JOIN users op ON op.id = s.impersonated_by"
                       " WHERE s.token_hash = ? AND s.expires_at > ? AND u.enabled = 1"
                       " AND (u.tenant_id IS NULL OR t.status = 'enabled')"
                       " AND (s.impersonated_by IS NULL OR (op.enabled = 1"
                       " AND op.role = 'superadmin'))",
                       hash, static_cast<std::int64_t>(now_unix()));
    // No row means the session is unknown or expired, the user or tenant is disabled, or the
    // impersonating operator is no longer an enabled superadmin.
    if (!st.step()) return std::nullopt;
    // The lookup is by hash already; compare once more in constant time for good measure.
    std::string stored = st.text(0);
    // Sizes are compared first because sodium_memcmp compares a fixed length.
    if (stored.size() != hash.size() || sodium_memcmp(stored.data(), hash.data(), hash.size()) != 0)
        return std::nullopt;
    // A role string that parse_role does not know yields no caller.
    auto role = parse_role(st.text(2));
    if (!role) return std::nullopt;
    Caller c;
    c.user_id = st.int64(1);
    c.role = *role;
    c.tenant_id = st.optional_int64(3);
    c.username = st.text(4);
    c.nickname = st.text(5);
    c.impersonator_id = st.optional_int64(6);
    return c;
}

void revoke_session(db::Database& db, std::string_view token) {
    db.execute("DELETE FROM sessions WHERE token_hash = ?", token_hash(token));
}

std::string bearer_token(std::string_view value) {
    constexpr std::string_view prefix = "Bearer ";
    // The value must be longer than "Bearer ", so the bare prefix gives an empty token.
    if (value.size() <= prefix.size()) return {};
    // The scheme is matched case-insensitively: "bearer abc" is accepted.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return {};
    std::string_view token = value.substr(prefix.size());
    // Extra spaces around the token are dropped: "Bearer   abc  " gives "abc".
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    return std::string(token);
}

} // namespace yanchu
