/*
 * Issues and checks SMS verification codes kept in sms_codes. send_verification_code enforces the
 * per-number resend gap and 24-hour cap and draws six digits. It stores only a salted BLAKE2b
 * hash, retires older live codes of the same number and scope, inserts the new row and commits
 * after the provider accepts the message. check_verification_code takes the newest live code of
 * the number and scope. It retires the code if expired, counts wrong tries up to kMaxWrongTries,
 * and marks it consumed on a match.
 */
#include "sms/codes.hpp"

#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"
#include "sms/provider.hpp"

#include <cstdio>
#include <cstring>
#include <regex>
#include <sodium.h>
#include <vector>

namespace yanchu {

namespace {

using Bytes = std::vector<unsigned char>;

// The hash covers mobile, scope and code joined by newlines, keyed by the per-code salt, so a code
// matches only for the number and scope it was sent to.
Bytes code_hash(const Bytes& salt, const std::string& mobile, const std::string& scope,
                const std::string& code) {
    std::string message = mobile + '\n' + scope + '\n' + code;
    Bytes out(crypto_generichash_BYTES);
    crypto_generichash(out.data(), out.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       salt.data(), salt.size());
    return out;
}

Bytes blob(db::Statement& st, int column) {
    std::string s = st.text(column);
    return Bytes(s.begin(), s.end());
}

} // namespace

bool is_mainland_mobile(const std::string& mobile) {
    static const std::regex pattern("^1[3-9][0-9]{9}$");
    return std::regex_match(mobile, pattern);
}

void send_verification_code(db::Database& db, const std::string& mobile, const std::string& scope,
                            std::optional<std::int64_t> tenant_id) {
    std::int64_t now = now_unix();
    {
        auto st = db.query("SELECT MAX(sent_at) FROM sms_codes WHERE mobile = ?", mobile);
        // The check spans every scope of the number. Example: a code sent 45 seconds ago gives a
        // 429 saying retry in 15 seconds, with 15 also passed as the third argument.
        if (st.step() && !st.is_null(0) && now - st.int64(0) < kResendSeconds)
            throw HttpError(429,
                            "验证码发送过于频繁，请 " +
                                std::to_string(kResendSeconds - (now - st.int64(0))) + " 秒后再试",
                            kResendSeconds - (now - st.int64(0)));
    }
    {
        constexpr std::int64_t kDay = 24 * 3600;
        auto st = db.query("SELECT COUNT(*), MIN(sent_at) FROM sms_codes WHERE mobile = ?"
                           " AND sent_at > ?",
                           mobile, now - kDay);
        // Counts the codes sent to the number in the last 24 hours; the tenth one reaches
        // kCodesPerNumberPerDay and the next request is refused.
        if (st.step() && st.int64(0) >= kCodesPerNumberPerDay) {
            // The wait lasts until the oldest code in the window leaves it. One sent 80000 s ago
            // gives 86400 − 80000 = 6400 s.
            long wait = static_cast<long>(st.int64(1) + kDay - now);
            throw HttpError(429, "该手机号今日获取验证码次数已达上限，请明天再试", wait);
        }
    }
    char code[8];
    // randombytes_uniform gives 0 to 999999 without bias. %06u pads to six digits, so 4217 becomes
    // "004217". Eight bytes hold the six digits and the terminator.
    std::snprintf(code, sizeof code, "%06u", randombytes_uniform(1000000));
    Bytes salt(crypto_generichash_KEYBYTES);
    randombytes_buf(salt.data(), salt.size());
    Bytes hash = code_hash(salt, mobile, scope, code);

    db::Transaction tx(db);
    // Older unused codes of this number and scope are retired inside the same transaction, so only
    // the new code can be checked afterwards.
    db.execute("UPDATE sms_codes SET consumed = 1 WHERE mobile = ? AND scope = ? AND consumed = 0",
               mobile, scope);
    db.query("INSERT INTO sms_codes(mobile, scope, tenant_id, salt, code_hash, sent_at, expires_at)"
             " VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(1, mobile)
        .bind(2, scope)
        .bind(3, tenant_id)
        .bind_blob(4, salt.data(), salt.size())
        .bind_blob(5, hash.data(), hash.size())
        .bind(6, now)
        .bind(7, now + kCodeLifetimeSeconds)
        .run();
    SmsMessage message{tenant_id, mobile, "verify_code",
                       std::string("【砚川云】您的验证码是 ") + code + "，" +
                           std::to_string(kCodeLifetimeSeconds / 60) +
                           " 分钟内有效。如非本人操作，请忽略本短信。"};
    // Clears the plain code from the stack once the message text holds its copy.
    std::memset(code, 0, sizeof code);
    if (!sms_provider().send(db, message)) throw HttpError(502, "短信发送失败，请稍后重试");
    // The commit comes only after the provider accepted. A refusal throws 502 before the retire
    // and the insert are committed.
    tx.commit();
}

void check_verification_code(db::Database& db, const std::string& mobile, const std::string& scope,
                             const std::string& code) {
    // Only the newest unconsumed code of this number and scope is considered.
    auto st = db.query("SELECT id, salt, code_hash, expires_at, attempts FROM sms_codes"
                       " WHERE mobile = ? AND scope = ? AND consumed = 0 ORDER BY id DESC LIMIT 1",
                       mobile, scope);
    if (!st.step()) throw HttpError(400, "验证码无效，请重新获取");
    std::int64_t id = st.int64(0);
    Bytes salt = blob(st, 1);
    Bytes stored = blob(st, 2);
    std::int64_t expires_at = st.int64(3);
    std::int64_t attempts = st.int64(4);
    // An expired code is marked consumed before the error, so a later try finds no live code and
    // gets the "invalid" message instead.
    if (now_unix() >= expires_at) {
        db.execute("UPDATE sms_codes SET consumed = 1 WHERE id = ?", id);
        throw HttpError(400, "验证码已过期，请重新获取");
    }
    Bytes given = code_hash(salt, mobile, scope, code);
    if (stored.size() != given.size() ||
        sodium_memcmp(stored.data(), given.data(), given.size()) != 0) {
        // Example: with 3 stored attempts a wrong code makes 4, the code stays live and the
        // message says 1 try left. With 4 stored it makes 5, reaches kMaxWrongTries and the code
        // is consumed.
        ++attempts;
        bool dead = attempts >= kMaxWrongTries;
        db.execute("UPDATE sms_codes SET attempts = ?, consumed = ? WHERE id = ?", attempts, dead,
                   id);
        if (dead) throw HttpError(400, "验证码错误次数过多，请重新获取");
        throw HttpError(400, "验证码错误，还可尝试 " + std::to_string(kMaxWrongTries - attempts) +
                                 " 次");
    }
    // A match uses the code up, so it can pass only once.
    db.execute("UPDATE sms_codes SET consumed = 1 WHERE id = ?", id);
}

} // namespace yanchu
