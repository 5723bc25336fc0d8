/*
 * A demo SMS provider that writes each message as an sms_outbox row instead of delivering it. It
 * derives a mock account from the company's rows and answers four fixed approved templates.
 * sms_provider hands out its single instance.
 */
#include "db/database.hpp"
#include "sms/provider.hpp"

#include <algorithm>

namespace yanchu {

namespace {

class OutboxProvider final : public SmsProvider {
  public:
    std::string name() const override { return "demo-outbox"; }
    bool send(db::Database& db, const SmsMessage& m) override {
        db.execute("INSERT INTO sms_outbox(tenant_id, mobile, purpose, text, provider,"
                   " template_code) VALUES(?, ?, ?, ?, ?, ?)",
                   m.tenant_id, m.mobile, m.purpose, m.text, name(), m.template_code);
        // It never refuses, so the callers' 502 and warning paths are not reached through this
        // provider.
        return true;
    }

    // A demo account: a fixed daily quota, and a balance that each message of the company
    // ever sent lowers by its price.
    SmsAccount account(db::Database& db, std::int64_t tenant_id) override {
        auto st = db.query("SELECT COUNT(*), MAX(created_at) FROM sms_outbox WHERE tenant_id = ?",
                           tenant_id);
        st.step();
        std::int64_t sent = st.int64(0);
        SmsAccount a;
        a.daily_quota = kDailyQuota;
        // Example: 25 rows leave 10000 − 25 = 9975 messages. Past 10000 sent messages, the count
        // is held at 0.
        a.available_count = std::max<std::int64_t>(0, kStartingMessages - sent);
        // The balance is in yuan at 4 fen a message: 9975 × 4 / 100 = 399.0.
        a.balance = static_cast<double>(a.available_count) * kPriceFen / 100.0;
        // MAX over no rows is NULL, which becomes "" here.
        a.last_send_at = st.optional_text(1).value_or("");
        return a;
    }

    // The same four templates come back for every company; the database and tenant are not used.
    std::vector<SmsTemplate> approved_templates(db::Database&, std::int64_t) override {
        return {
            {"SMS_100001",
             "验证码",
             "verification",
             "您的验证码为${code}，5 分钟内有效，请勿泄露。",
             {{"code", "验证码"}}},
            {"SMS_100002",
             "客服已接入",
             "notification",
             "您好，客服${agent}已接入您的咨询，请回到对话窗口查看回复。",
             {{"agent", "坐席名称"}}},
            {"SMS_100003",
             "客服接入提醒（含企业名）",
             "notification",
             "【${company}】客服${agent}已为您服务，请返回咨询页面继续沟通。",
             {{"company", "企业名称"}, {"agent", "坐席名称"}}},
            {"SMS_100004",
             "会员活动",
             "marketing",
             "${company}会员日，全场八折，回 T 退订。",
             {{"company", "企业名称"}}},
        };
    }

  private:
    static constexpr std::int64_t kDailyQuota = 1000;
    static constexpr std::int64_t kStartingMessages = 10000;
    static constexpr std::int64_t kPriceFen = 4;
};

} // namespace

SmsProvider& sms_provider() {
    // A function-local static, built on the first call and returned as the same object afterwards.
    static OutboxProvider provider;
    return provider;
}

} // namespace yanchu
