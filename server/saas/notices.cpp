/*
 * Writes a company's billing reminders, expiry warnings and quota usage warnings, through
 * add_notice, whose conflict on (tenant, key) keeps each key to a single row. send_billing_notices
 * is registered as a daily job: it first reads the enabled tenants, then handles each one in its
 * own transaction by running expiry_notice and then usage_notices. Both helpers add to the same
 * counter, and the pass answers that count.
 */
#include "saas/notices.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/jobs.hpp"
#include "core/quotas.hpp"
#include "db/database.hpp"
#include "saas/companies.hpp"

#include <cmath>
#include <vector>

namespace yanchu {

namespace {

constexpr int kReminderDays[] = {1, 3, 7};

// The reminder due now: the nearest of 1, 3 and 7 days that the time left has reached, so a
// company whose service ends in 2 days gets the 3-day reminder and not the 7-day one as well.
int reminder_due(std::time_t expire, std::time_t now) {
    if (expire <= now) return 0;
    // Partial days round up: 36 hours left gives 1.5, so 2, and the 3-day reminder.
    auto days_left = static_cast<long>(std::ceil(std::difftime(expire, now) / 86400.0));
    // Days run in ascending order, so the first match is the smallest reminder that still covers
    // the time left.
    for (int d : kReminderDays)
        if (days_left <= d) return d;
    return 0;
}

void expiry_notice(db::Database& db, std::int64_t tenant, const std::string& stored, int& sent) {
    auto expire = expiry_time(stored);
    if (!expire) return;
    int d = reminder_due(*expire, now_unix());
    if (d == 0) return;
    // The first 16 characters of local ISO text are date, hour and minute; the 'T' at index 10
    // becomes a space for display.
    std::string end = iso_local(*expire).substr(0, 16);
    end[10] = ' ';
    // The key holds the stored expiry and the day count, so each stage goes out once per expiry
    // and a renewal arms all three again.
    if (add_notice(db, tenant, "expire", "expire:" + stored + ":" + std::to_string(d),
                   "服务将在 " + std::to_string(d) + " 天内到期",
                   "您的服务将于 " + end + " 到期，请及时续费，以免影响使用。"))
        ++sent;
}

void usage_notices(db::Database& db, std::int64_t tenant, int& sent) {
    // Year and month ("YYYY-MM"), added to the monthly conversations key so that quota is re-armed
    // each month.
    const std::string month = month_start_local().substr(0, 7);
    for (Quota q : {Quota::sessions_month, Quota::agents, Quota::channels, Quota::knowledge}) {
        QuotaStatus s = quota_status(db, tenant, q);
        // Skipping a zero limit also keeps the test below from firing on every value, since
        // used*100 < 0 is never true.
        if (s.limit == 0) continue;
        for (int percent : {100, 80}) {
            // Integer cross-multiplication avoids division: 8 used of 10 gives 800, not below 800,
            // so the 80 % reminder is due.
            if (s.used * 100 < s.limit * percent) continue;
            std::string key = "usage:" + quota_key(q) + ":" + std::to_string(percent) + ":" +
                              std::to_string(s.limit);
            if (q == Quota::sessions_month) key += ":" + month;
            std::string figures = std::to_string(s.used) + " / " + std::to_string(s.limit);
            std::string title = quota_label(q) + (percent == 100 ? "已用满" : "已用 80%");
            std::string content = quota_label(q) + "已用 " + figures +
                                  (percent == 100 ? "，已达套餐上限，请升级套餐或联系平台。"
                                                  : "，即将达到套餐上限，请留意。");
            if (add_notice(db, tenant, "usage", key, title, content)) ++sent;
            break; // at 100 % the 80 % reminder is no longer news
        }
    }
}

const RegisterDailyJob notices_job{"billing.notices", 9, 0,
                                   [](App& app) { send_billing_notices(app); }};

} // namespace

bool add_notice(db::Database& db, std::int64_t tenant_id, const std::string& kind,
                const std::string& key, const std::string& title, const std::string& content) {
    // The insert touches one row only for a new key; a conflict touches none, so false means
    // already sent.
    return db.execute("INSERT INTO billing_notices(tenant_id, kind, notice_key, title, content,"
                      " created_at) VALUES(?, ?, ?, ?, ?, ?)"
                      " ON CONFLICT(tenant_id, notice_key) DO NOTHING",
                      tenant_id, kind, key, title, content, iso_local_now()) == 1;
}

int send_billing_notices(App& app) {
    db::Database& db = app.db;
    struct Company {
        std::int64_t id;
        std::optional<std::string> expire_at;
    };
    std::vector<Company> companies;
    {
        // Ids are collected and the statement closed before any writes begin.
        auto st =
            db.query("SELECT id, expire_at FROM tenants WHERE status = 'enabled' ORDER BY id");
        while (st.step())
            companies.push_back({st.int64(0), st.optional_text(1)});
    }
    int sent = 0;
    for (const Company& c : companies) {
        // Each company's reminders commit together and separately from other companies.
        db::Transaction tx(db);
        if (c.expire_at) expiry_notice(db, c.id, *c.expire_at, sent);
        usage_notices(db, c.id, sent);
        tx.commit();
    }
    return sent;
}

} // namespace yanchu
