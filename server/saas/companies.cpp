/*
 * Validates company names, administrator account names and passwords against the tenants and users
 * tables, makes service-chosen passwords, and moves a company's expiry between request text,
 * stored UTC text and time_t. Expiry text enters through expiry_from, which normalises it to UTC,
 * and is read back through expiry_time and its local and UTC formatters. apply_paid_plan reads the
 * stored expiry, extends it with add_months from the later of now and that expiry, and writes the
 * plan with the company's own limits cleared.
 */
#include "saas/companies.hpp"

#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <sodium.h>

namespace yanchu {

std::string checked_company_name(db::Database& db, const std::string& raw,
                                 std::optional<std::int64_t> except_tenant) {
    std::string name = trimmed(raw);
    // Counted in UTF-8 characters, so a two-character Chinese name (six bytes) passes the minimum.
    std::size_t length = utf8_length(name);
    if (length < 2) throw_invalid("企业名称至少 2 个字");
    if (length > 50) throw_invalid("企业名称最多 50 个字");
    // When renaming, the tenant's own row is excluded so keeping its current name is no conflict;
    // with no tenant given the test is id <> 0.
    auto st = db.query("SELECT id FROM tenants WHERE name = ? AND id <> ?", name,
                       except_tenant.value_or(0));
    if (st.step()) throw HttpError(409, "企业名称「" + name + "」已被使用，请换一个名称");
    return name;
}

std::string checked_username(db::Database& db, const std::string& raw) {
    std::string name = trimmed(raw);
    // size() counts bytes, which equals characters here because the loop below admits only ASCII.
    if (name.size() < 3 || name.size() > 32) throw_invalid("管理员账号需为 3 到 32 个字符");
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9') || ch == '_' || ch == '.' || ch == '@' || ch == '-';
        if (!ok) throw_invalid("管理员账号只能使用字母、数字和 _ . @ -");
    }
    auto st = db.query("SELECT 1 FROM users WHERE username = ?", name);
    if (st.step()) throw HttpError(409, "管理员账号「" + name + "」已被使用，请换一个账号");
    return name;
}

void check_password(const std::string& password) {
    std::size_t length = utf8_length(password);
    if (length < 6) throw_invalid("密码至少 6 位");
    if (length > 64) throw_invalid("密码最多 64 位");
}

std::string random_password() {
    // The alphabet leaves out look-alikes such as I, O, l, o, 0 and 1, leaving 56 characters;
    // sizeof minus one drops the terminating NUL so every index drawn is a real character.
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return out;
}

bool is_mobile_number(const std::string& text) {
    // Length and the first two digits are checked before scanning, so a wrong prefix fails without
    // the digit loop.
    if (text.size() != 11 || text[0] != '1' || text[1] < '3' || text[1] > '9') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> expiry_from(const JsonBody& body, const char* field) {
    std::optional<std::string> text = body.optional_string(field);
    // A missing, null or blank field answers nullopt, which callers store as no expiry.
    if (!text || trimmed(*text).empty()) return std::nullopt;
    auto t = parse_iso_instant(trimmed(*text));
    if (!t) throw_invalid("到期时间格式不正确，请选择日期和时间");
    // Normalised to UTC so the stored text has one form whatever zone the request used.
    return iso_utc(*t);
}

std::optional<std::time_t> expiry_time(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    return parse_iso_instant(*stored);
}

std::string expiry_local(const std::optional<std::string>& stored) {
    auto t = expiry_time(stored);
    return t ? iso_local(*t) : "";
}

std::string expiry_utc(const std::optional<std::string>& stored) {
    auto t = expiry_time(stored);
    return t ? iso_utc(*t) : "";
}

std::time_t add_months(std::time_t from, std::int64_t months) {
    std::tm tm{};
    localtime_r(&from, &tm);
    // Years and months fold into one month count; for 31 January of a leap year (tm_year 124,
    // tm_mon 0) plus 1, the index 1489 splits back into year 124, month 1.
    std::int64_t month_index = tm.tm_year * 12L + tm.tm_mon + months;
    int day = tm.tm_mday;
    tm.tm_year = static_cast<int>(month_index / 12);
    tm.tm_mon = static_cast<int>(month_index % 12);
    // The last day of the target month when it is shorter.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = tm.tm_year + 1900;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gains a day in leap years, so the example above clamps day 31 to 29.
    int last = kDays[tm.tm_mon] + (tm.tm_mon == 1 && leap ? 1 : 0);
    tm.tm_mday = std::min(day, last);
    // -1 lets mktime work out daylight saving for the new date rather than keep the source date's
    // flag.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string apply_paid_plan(db::Database& db, std::int64_t tenant_id, const std::string& plan_code,
                            std::int64_t months) {
    auto st = db.query("SELECT expire_at FROM tenants WHERE id = ?", tenant_id);
    // An unknown tenant or an empty expiry falls back to now below.
    std::optional<std::string> current = st.step() ? st.optional_text(0) : std::nullopt;
    std::time_t now = now_unix();
    // A company with ten days left that buys one month ends a month after its current end; an
    // expired company counts from now, so unused time is never lost and lapsed time is never
    // charged.
    std::time_t from = std::max(now, expiry_time(current).value_or(now));
    std::string expire = iso_utc(add_months(from, months));
    db.execute("UPDATE tenants SET plan = ?, expire_at = ?, max_agents = NULL,"
               " max_channels = NULL, max_sessions = NULL, kb_limit = NULL WHERE id = ?",
               plan_code, expire, tenant_id);
    return expire;
}

} // namespace yanchu
