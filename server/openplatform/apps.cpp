/*
 * Manages a company's open-platform applications and admits calls made with their credentials. The
 * management functions validate fields, check tenant ownership through owned() before each change,
 * and store only a hash of each generated secret. Update and delete also drop the app's in-memory
 * token bucket. admit_open_call hashes the presented secret, loads the application with its
 * company's status and compares the hashes in constant time. It then checks the daily cap and the
 * per-second limit, and counts the call with one conditional update; the per-second check uses
 * process-local buckets on SQLite and a window shared through the database otherwise.
 */
#include "openplatform/apps.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/random_id.hpp"
#include "core/shared_limits.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "openplatform/limits.hpp"

#include <array>
#include <map>
#include <sodium.h>

namespace yanchu {

namespace {

// Upper bounds checked by app_fields; its error messages spell out the same numbers, so change
// both together.
constexpr std::size_t kMaxNameChars = 50;
constexpr std::int64_t kMaxQps = 1000;
constexpr std::int64_t kMaxPerDay = 1000000;

using SecretHash = std::array<unsigned char, 32>;

// Unkeyed 32-byte BLAKE2b (libsodium generic hash), so equal secrets always give equal hashes and
// a caller's secret can be matched against the stored one.
SecretHash hash_secret(const std::string& secret) {
    SecretHash h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    return h;
}

// Per application (by its public id), in memory: a restart refills every bucket, which only
// ever admits a burst of one second's calls.
std::map<std::string, TokenBucket>& buckets() {
    static std::map<std::string, TokenBucket> all;
    return all;
}

// The app id takes the first 16 characters of one random hex id; the secret joins two of them, so
// it carries more randomness than the id.
Credentials new_credentials() {
    return {"ycapp_" + random_hex_id().substr(0, 16), "ycs_" + random_hex_id() + random_hex_id()};
}

// Throws not-found both when the row is missing and when it belongs to another tenant, so a caller
// cannot tell the two apart.
void owned(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    auto st = db.query("SELECT 1 FROM open_apps WHERE id = ? AND tenant_id = ?", id, tenant_id);
    if (!st.step()) throw_not_found("应用不存在或已被删除");
}

// Looks the row up by internal id alone; used only to find the bucket key after ownership was
// checked.
std::string public_id(db::Database& db, std::int64_t id) {
    auto st = db.query("SELECT app_id FROM open_apps WHERE id = ?", id);
    return st.step() ? st.text(0) : "";
}

} // namespace

// The name is trimmed before the empty and length checks, and its length is counted in UTF-8
// characters, so 50 Chinese characters (150 bytes) still pass.
AppFields app_fields(const JsonBody& body) {
    AppFields f;
    f.name = trimmed(body.string("name", "应用名称"));
    if (f.name.empty()) throw_invalid("请填写应用名称");
    if (utf8_length(f.name) > kMaxNameChars) throw_invalid("应用名称不能超过 50 个字");
    // Missing limits fall back to the same defaults as AppFields; a present value is still
    // range-checked.
    f.qps_limit = body.integer_or("qps_limit", 10);
    if (f.qps_limit < 1 || f.qps_limit > kMaxQps)
        throw_invalid("QPS 上限必须是 1 到 1000 之间的整数");
    f.day_limit = body.integer_or("day_limit", 10000);
    if (f.day_limit < 1 || f.day_limit > kMaxPerDay)
        throw_invalid("日调用上限必须是 1 到 1000000 之间的整数");
    return f;
}

nlohmann::json list_apps(db::Database& db, std::int64_t tenant_id) {
    const std::string today = local_day(now_unix());
    nlohmann::json items = nlohmann::json::array();
    auto st = db.query("SELECT id, name, app_id, active, qps_limit, day_limit, day_count, day,"
                       " created_at FROM open_apps WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    // The stored count is only reset by the next admitted call, so a count left from an earlier
    // day is shown as 0 rather than as today's usage.
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"app_id", st.text(2)},
                         {"active", st.int64(3) != 0},
                         {"qps_limit", st.int64(4)},
                         {"day_limit", st.int64(5)},
                         {"day_count", st.text(7) == today ? st.int64(6) : 0},
                         {"created_at", st.text(8)}});
    return items;
}

// The plain secret leaves only in the returned Credentials; active and day_count take their column
// defaults.
Credentials create_app(db::Database& db, std::int64_t tenant_id, const AppFields& f) {
    Credentials c = new_credentials();
    SecretHash h = hash_secret(c.secret);
    auto st = db.query("INSERT INTO open_apps(tenant_id, name, app_id, secret_hash, qps_limit,"
                       " day_limit, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, tenant_id).bind(2, f.name).bind(3, c.app_id).bind_blob(4, h.data(), h.size());
    st.bind(5, f.qps_limit).bind(6, f.day_limit).bind(7, iso_local_now());
    st.run();
    return c;
}

void update_app(db::Database& db, std::int64_t tenant_id, std::int64_t id, const AppFields& f) {
    owned(db, tenant_id, id);
    db.execute("UPDATE open_apps SET name = ?, qps_limit = ?, day_limit = ? WHERE id = ? AND"
               " tenant_id = ?",
               f.name, f.qps_limit, f.day_limit, id, tenant_id);
    // Dropping the bucket makes the next call start with a full bucket at the new limit instead of
    // tokens left from the old one.
    buckets().erase(public_id(db, id));
}

Credentials reset_app_secret(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    owned(db, tenant_id, id);
    auto st = db.query("SELECT app_id FROM open_apps WHERE id = ?", id);
    st.step();
    // The public id is kept and only the secret replaced; the app id from new_credentials is
    // discarded.
    Credentials c{st.text(0), new_credentials().secret};
    SecretHash h = hash_secret(c.secret);
    auto up = db.query("UPDATE open_apps SET secret_hash = ? WHERE id = ? AND tenant_id = ?");
    up.bind_blob(1, h.data(), h.size()).bind(2, id).bind(3, tenant_id);
    up.run();
    return c;
}

void toggle_app(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    owned(db, tenant_id, id);
    // The flip happens in SQL, so the value is never read into C++ and two toggles restore it.
    db.execute("UPDATE open_apps SET active = 1 - active WHERE id = ? AND tenant_id = ?", id,
               tenant_id);
}

void delete_app(App& app, std::int64_t tenant_id, std::int64_t id) {
    owned(app.db, tenant_id, id);
    // Must run before the DELETE, since public_id needs the row to find the bucket key.
    buckets().erase(public_id(app.db, id));
    app.db.execute("DELETE FROM open_apps WHERE id = ? AND tenant_id = ?", id, tenant_id);
}

// Check order: credentials, application active, company enabled, daily cap, rate, then the
// counting update.
std::int64_t admit_open_call(App& app, const std::string& app_id, const std::string& secret) {
    if (app_id.empty() || secret.empty())
        throw HttpError(401, "缺少应用凭证：请在请求头中提供 X-App-Id 和 X-App-Secret");
    db::Database& db = app.db;
    SecretHash given = hash_secret(secret);
    auto st = db.query("SELECT a.id, a.tenant_id, a.secret_hash, a.active, a.qps_limit,"
                       " a.day_limit, a.day_count, a.day, t.status FROM open_apps a"
                       " JOIN tenants t ON t.id = a.tenant_id WHERE a.app_id = ?",
                       app_id);
    SecretHash stored{};
    bool known = st.step();
    if (known) {
        std::string blob = st.text(2);
        // A stored hash of any other length is treated as an unknown application.
        known = blob.size() == stored.size();
        if (known) std::copy(blob.begin(), blob.end(), stored.begin());
    }
    // Compared even for an unknown id, so the time taken says nothing about which part was wrong.
    bool same = sodium_memcmp(given.data(), stored.data(), stored.size()) == 0;
    if (!known || !same) throw HttpError(401, "应用凭证无效：X-App-Id 或 X-App-Secret 不正确");
    std::int64_t id = st.int64(0);
    std::int64_t tenant_id = st.int64(1);
    if (st.int64(3) == 0) throw HttpError(403, "应用已停用，请联系企业管理员启用");
    if (st.text(8) != "enabled") throw HttpError(403, "企业服务已停用");
    std::int64_t qps = st.int64(4), per_day = st.int64(5);
    const std::time_t now = now_unix();
    const std::string today = local_day(now);
    // A stored day other than today means no calls yet today, e.g. day_count 9999 from yesterday
    // gives used_today 0.
    std::int64_t used_today = st.text(7) == today ? st.int64(6) : 0;
    // Checked before the rate limit so a call already over the daily cap does not consume a
    // per-second token.
    if (used_today >= per_day)
        throw HttpError(
            429, "今日调用次数已达上限（" + std::to_string(per_day) + " 次/日），次日 0 点恢复",
            seconds_to_local_midnight(now));
    // Instances sharing a database share one window per second instead of a bucket each.
    long wait = db.dialect() == db::Dialect::sqlite
                    ? buckets()[app_id].take(static_cast<double>(now), qps)
                    : shared_hit(db, "open-api|" + app_id, static_cast<std::size_t>(qps),
                                 std::chrono::seconds(1));
    if (wait > 0)
        throw HttpError(429, "调用过于频繁，超过 QPS 上限（" + std::to_string(qps) + " 次/秒）",
                        wait);
    // The count and its cap in one statement, so instances calling at once cannot pass it.
    if (db.execute("UPDATE open_apps SET day_count = CASE WHEN day = ? THEN day_count + 1 ELSE 1"
                   " END, day = ? WHERE id = ? AND (day <> ? OR day_count < ?)",
                   today, today, id, today, per_day) == 0)
        throw HttpError(
            429, "今日调用次数已达上限（" + std::to_string(per_day) + " 次/日），次日 0 点恢复",
            seconds_to_local_midnight(now));
    // The company id that the interface handler scopes its answer to.
    return tenant_id;
}

} // namespace yanchu
