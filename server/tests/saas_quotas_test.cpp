// Quotas over every counted resource: the usage counter, the refusal at the limit, and the
// 80 % and 100 % reminders of the daily notices job, each sent once.
#include "conversations/engine.hpp"
#include "conversations/store.hpp"
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "facility_db.hpp"
#include "saas/notices.hpp"

namespace yanchu::test {
namespace {

// Drives each counted resource (agents, channels, knowledge entries and the month's conversations)
// through one scenario: the company's own limit column is set to 5, and the counter,
// require_quota's refusal and the reminders left by repeated send_billing_notices runs are
// checked. A second company gets one record first, to show records are counted per company. The
// fixture's add inserts one record of the parameter's kind, and usage_notices reads the company's
// usage notices back in insertion order. Two more fixtures check that the month's conversations
// are refused at the visitor's first message and free up with the new month, and that expiry
// reminders arrive 7, 3 and 1 days ahead, each once.
struct ResourceCase {
    const char* name;
    Quota quota;
    const char* column; // the company's own limit
    const char* refusal;
    friend void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }
};

class QuotaResources : public FacilityTest, public ::testing::WithParamInterface<ResourceCase> {
  protected:
    // The company under test, set in SetUp; the other company's id lives only in SetUp.
    std::int64_t tenant = 0;
    // One counter across both companies keeps every inserted name distinct, e.g. the other
    // company's record ends in "-1" and the tenant's first in "-2".
    int added = 0;

    void SetUp() override {
        FacilityTest::SetUp();
        db().execute("INSERT INTO tenants(name, plan) VALUES('配额公司', 'pro')");
        tenant = db().last_insert_id();
        // Another company's records never count.
        db().execute("INSERT INTO tenants(name, plan) VALUES('别家', 'pro')");
        std::int64_t other = db().last_insert_id();
        // Inserted before any of the tenant's records, so a count that ignored tenant_id would
        // read one too many in every check below.
        add(other);
    }

    // One more counted record of the resource.
    void add(std::int64_t company) {
        ++added;
        std::string n = std::to_string(company) + "-" + std::to_string(added);
        switch (GetParam().quota) {
        case Quota::agents:
            db().execute("INSERT INTO users(tenant_id, username, password_hash, role)"
                         " VALUES(?, ?, 'x', 'agent')",
                         company, "agent" + n);
            break;
        case Quota::channels:
            db().execute("INSERT INTO channels(tenant_id, name, channel_type, token, created_at,"
                         " updated_at) VALUES(?, ?, 'web', 't', '', '')",
                         company, "渠道" + n);
            break;
        case Quota::knowledge:
            db().execute("INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, ?, 'a')",
                         company, "问题" + n);
            break;
        case Quota::sessions_month: {
            // A conversation counts only once a customer has written in it, so the message is what
            // makes this record count.
            Conversation c = create_conversation(db(), NewConversation{.tenant_id = company});
            add_message(db(), c, NewMessage{.sender = "customer", .content = "你好"});
            break;
        }
        }
    }

    // Oldest first, so index 0 is the 80 % reminder and index 1 the full one.
    std::vector<std::string> usage_notices() {
        std::vector<std::string> titles;
        auto st = db().query("SELECT title FROM billing_notices WHERE tenant_id = ?"
                             " AND kind = 'usage' ORDER BY id",
                             tenant);
        while (st.step())
            titles.push_back(st.text(0));
        return titles;
    }
};

TEST_P(QuotaResources, CountedRefusedAtTheLimitAndRemindedOnce) {
    const ResourceCase& c = GetParam();
    // The column name is spliced into the SQL text and comes only from the fixed instantiation
    // values; with a limit of 5, records 3, 4 and 5 are 60, 80 and 100 %.
    db().execute(std::string("UPDATE tenants SET ") + c.column + " = 5 WHERE id = ?", tenant);
    for (int i = 0; i < 3; ++i)
        add(tenant);
    EXPECT_EQ(quota_status(db(), tenant, c.quota).used, 3);
    send_billing_notices(app());
    EXPECT_TRUE(usage_notices().empty()) << "60 % is no news";

    add(tenant); // 4 of 5: 80 %
    // At 4 of 5 one more record still fits, so no refusal yet.
    EXPECT_NO_THROW(require_quota(db(), tenant, c.quota));
    send_billing_notices(app());
    // The second run must not repeat the 80 % reminder.
    send_billing_notices(app());
    ASSERT_EQ(usage_notices().size(), 1u);
    EXPECT_NE(usage_notices()[0].find("80%"), std::string::npos) << usage_notices()[0];

    add(tenant); // 5 of 5: full
    QuotaStatus s = quota_status(db(), tenant, c.quota);
    EXPECT_EQ(s.used, 5);
    // At 5 of 5 the status is not exceeded, yet require_quota refuses, because one more record
    // would make 6; the refusal text names the limit of 5.
    EXPECT_FALSE(s.exceeded()) << "at the limit is not over it";
    try {
        require_quota(db(), tenant, c.quota);
        // Reached only when require_quota returned without throwing.
        ADD_FAILURE() << "expected a refusal";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.detail(), c.refusal);
    }
    send_billing_notices(app());
    // Again two runs: exactly one new notice, the full one.
    send_billing_notices(app());
    auto titles = usage_notices();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[1].find("已用满"), std::string::npos) << titles[1];

    // A raised limit arms the reminders again for the new figure.
    db().execute(std::string("UPDATE tenants SET ") + c.column + " = 6 WHERE id = ?", tenant);
    // With the limit at 6, 5 records are about 83 %, at or above the 80 % threshold, so a reminder
    // for the new figure is due.
    send_billing_notices(app());
    EXPECT_EQ(usage_notices().size(), 3u) << "5 of 6 passes 80 % of the new limit";
}

// Each case's name becomes its test name, and each refusal text carries the limit of 5 the test
// sets.
INSTANTIATE_TEST_SUITE_P(
    Each, QuotaResources,
    ::testing::Values(ResourceCase{"agents", Quota::agents, "max_agents",
                                   "坐席数量已达套餐上限（5 个），请升级套餐或联系平台"},
                      ResourceCase{"channels", Quota::channels, "max_channels",
                                   "渠道数量已达套餐上限（5 个），请升级套餐或联系平台"},
                      ResourceCase{"knowledge", Quota::knowledge, "kb_limit",
                                   "知识库条目已达套餐上限（5 条），请升级套餐或联系平台"},
                      ResourceCase{"sessions_month", Quota::sessions_month, "max_sessions",
                                   "本月会话量已达套餐上限（5 个），请升级套餐或联系平台"}),
    [](const auto& info) { return std::string(info.param.name); });

class MonthlyConversations : public FacilityTest {};

// The month's conversations are checked where they start counting: the visitor's first message.
TEST_F(MonthlyConversations, FirstVisitorMessageRefusedOnceTheMonthIsFull) {
    // A max_sessions of 1 means the first counted conversation fills the month.
    db().execute("INSERT INTO tenants(name, plan, max_sessions) VALUES('满额公司', 'pro', 1)");
    std::int64_t tenant = db().last_insert_id();
    Conversation counted = create_conversation(db(), NewConversation{.tenant_id = tenant});
    add_message(db(), counted, NewMessage{.sender = "customer", .content = "第一位访客"});
    // Opened but without a message, so not yet counted.
    Conversation fresh = create_conversation(db(), NewConversation{.tenant_id = tenant});

    // Its first message would make a second counted conversation in a month already full, so
    // nothing may be stored.
    visitor_message(app(), fresh.session_id, NewMessage{.content = "还有人吗"});
    auto messages = [&](const Conversation& c) {
        auto st = db().query("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", c.id);
        st.step();
        return st.int64(0);
    };
    EXPECT_EQ(messages(fresh), 0) << "a conversation past the quota is not started";

    // A new month starts with room again; a conversation opened last month is on no bill.
    set_clock("2026-04-01T08:00:00");
    visitor_message(app(), fresh.session_id, NewMessage{.content = "四月了"});
    EXPECT_GE(messages(fresh), 1);
    // With the limit still 1, this succeeds only if fresh, opened in March, is not counted toward
    // April.
    Conversation april = create_conversation(db(), NewConversation{.tenant_id = tenant});
    visitor_message(app(), april.session_id, NewMessage{.content = "四月的第一位"});
    EXPECT_GE(messages(april), 1);
}

class ExpiryReminders : public FacilityTest {};

// The tenant expires 6 days 1 hour ahead, so the runs fall at 6d1h, 5d1h, 2d1h, 1d1h and 1h before
// expiry and 23 hours after; counts of 1, 1, 2, 2, 3, 3 show each window fires once, on entry.
TEST_F(ExpiryReminders, SevenThreeAndOneDaysBeforeEachOnce) {
    // The clock stands at 2026-03-02 08:00 local.
    db().execute("INSERT INTO tenants(name, plan, expire_at) VALUES('到期公司', 'free', ?)",
                 iso_utc(now_unix() + 6 * 86400 + 3600));
    std::int64_t tenant = db().last_insert_id();
    // Disabled and one day from expiry, so it would be due a reminder if its status were ignored.
    db().execute("INSERT INTO tenants(name, plan, status, expire_at) VALUES('停用公司', 'free',"
                 " 'disabled', ?)",
                 iso_utc(now_unix() + 86400));
    auto titles = [&] {
        std::vector<std::string> out;
        auto st = db().query("SELECT tenant_id, title FROM billing_notices WHERE kind = 'expire'"
                             " ORDER BY id");
        while (st.step()) {
            // Every expiry notice must belong to the enabled company.
            EXPECT_EQ(st.int64(0), tenant) << "disabled companies get no reminders";
            out.push_back(st.text(1));
        }
        return out;
    };
    struct Step {
        long days_later;
        std::size_t notices;
        const char* last;
    };
    for (const Step& step :
         {Step{0, 1, "服务将在 7 天内到期"}, Step{1, 1, "服务将在 7 天内到期"},
          Step{3, 2, "服务将在 3 天内到期"}, Step{1, 2, "服务将在 3 天内到期"},
          Step{1, 3, "服务将在 1 天内到期"}, Step{1, 3, "服务将在 1 天内到期"}}) {
        // Steps are relative: 0, 1, 3, 1, 1 and 1 days after the previous one.
        advance(step.days_later * 86400);
        send_billing_notices(app());
        // Run twice so a duplicate reminder would raise the count.
        send_billing_notices(app());
        auto now = titles();
        ASSERT_EQ(now.size(), step.notices) << iso_local_now();
        EXPECT_EQ(now.back(), step.last) << iso_local_now();
    }
}

} // namespace
} // namespace yanchu::test
