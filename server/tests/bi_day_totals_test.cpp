// The BI report reads kept totals for finished days: whatever late changes reach those days,
// every figure must equal the report computed from the records alone, for every range.
#include "analytics/bi_report.hpp"
#include "analytics/day_totals.hpp"
#include "analytics_db.hpp"

#include <vector>

namespace yanchu::test {
namespace {

using nlohmann::json;

// "Today" is Wednesday 2026-03-18, 15:40; the history runs from 2026-01-31 to now.
constexpr const char* kNow = "2026-03-18T15:40:00";

// Members are public so the LateChange functions can reach the data and helpers. The using line
// exposes the fixture's db() the same way.
class BiDayTotals : public AnalyticsDbTest {
  public:
    using AnalyticsDbTest::db;

    void SetUp() override {
        AnalyticsDbTest::SetUp();
        tenant = create_tenant(db(), "甲公司", "pro");
        other = create_tenant(db(), "乙公司", "pro");
        now = at(kNow);
        fill();
    }

    // Runs any insert with its bound arguments and returns the new row id.
    std::int64_t insert(const std::string& sql, auto... args) {
        db().execute(sql, args...);
        return db().last_insert_id();
    }

    // Stores the time as a local ISO string. A knowledge id marks which entry answered.
    std::int64_t message(std::int64_t c, std::int64_t t, const char* sender, std::time_t when,
                         std::optional<std::int64_t> knowledge = std::nullopt) {
        return insert("INSERT INTO messages(conversation_id, tenant_id, sender, content,"
                      " knowledge_id, created_at) VALUES(?, ?, ?, 'x', ?, ?)",
                      c, t, sender, knowledge, iso_local(when));
    }

    // 46 days of traffic; every sixth day is empty. Conversations are answered by the bots'
    // entries and the global one, handed over, rated, missed; tickets and flow runs change
    // status later. One conversation goes on over several days with the same bot.
    void fill() {
        for (int i = 0; i < 3; ++i)
            agents.push_back(insert("INSERT INTO users(tenant_id, username, password_hash, role,"
                                    " nickname) VALUES(?, ?, 'x', 'agent', ?)",
                                    tenant, "agent" + std::to_string(i),
                                    "坐席" + std::to_string(i)));
        std::string stamp = "2026-01-01T00:00:00";
        for (const char* name : {"售前", "售后"})
            bots.push_back(insert("INSERT INTO bots(tenant_id, name, created_at, updated_at)"
                                  " VALUES(?, ?, ?, ?)",
                                  tenant, name, stamp, stamp));
        // Four entries: two belong to the first bot, one to the second, and the last has no bot
        // and is global.
        for (std::optional<std::int64_t> bot :
             {std::optional<std::int64_t>(bots[0]), std::optional<std::int64_t>(bots[0]),
              std::optional<std::int64_t>(bots[1]), std::optional<std::int64_t>()})
            entries.push_back(insert("INSERT INTO knowledge(tenant_id, question, answer, bot_id)"
                                     " VALUES(?, 'q', 'a', ?)",
                                     tenant, bot));
        std::int64_t flow = insert("INSERT INTO flows(tenant_id, name, created_at, updated_at)"
                                   " VALUES(?, '退款流程', ?, ?)",
                                   tenant, stamp, stamp);
        // The empty source sits among the channels, so a blank source appears in the records.
        const char* sources[] = {"web", "", "wechat", "wechat_mp", "douyin"};
        const char* triggers[] = {"explicit_request", "negative_emotion", "manual"};
        int n = 0;
        // Days are counted back from today (0). A day is skipped when back % 6 == 5, which skips 7
        // of the 46 days. Day back gets 4 + back % 5 conversations.
        for (int back = 45; back >= 0; --back) {
            if (back % 6 == 5) continue;
            for (int k = 0; k < 4 + back % 5; ++k, ++n) {
                // Conversation k starts 1 + 2k hours before the current time of day, plus n % 7
                // minutes. For back = 0, k = 0, n = 3 that is 15:40 - 1h + 3min = 14:43.
                std::time_t start = now - back * 86400 - 3600 * (1 + k * 2) + n % 7 * 60;
                if (back == 0 && start > now) continue;
                bool transferred = n % 3 == 0;
                std::optional<std::int64_t> agent;
                if (transferred) agent = agents[static_cast<std::size_t>(n % 3)];
                std::int64_t c =
                    conversation(tenant, {iso_local(start), transferred ? "closed" : "ai",
                                          transferred, sources[n % 5]});
                if (agent)
                    db().execute("UPDATE conversations SET agent_id = ? WHERE id = ?", *agent, c);
                conversations.push_back(c);
                message(c, tenant, "customer", start);
                // Every conversation gets an answer from entry n % 4. Every fifth gets a second
                // answer from entry 0. This puts the first bot ahead in bot_dist.
                message(c, tenant, "ai", start + 2, entries[static_cast<std::size_t>(n % 4)]);
                if (n % 5 == 0) message(c, tenant, "ai", start + 9, entries[0]);
                if (transferred) {
                    message(c, tenant, "system", start + 20);
                    message(c, tenant, "agent", start + 40);
                    db().execute("INSERT INTO transfer_logs(tenant_id, conversation_id, session_id,"
                                 " trigger_type, created_at) VALUES(?, ?, 's', ?, ?)",
                                 tenant, c, triggers[n % 3], iso_local(start + 20));
                }
                // Every fourth conversation is rated, with stars 1 + n % 5.
                if (n % 4 == 0) rating(c, tenant, 1 + n % 5, iso_local(start + 60));
                // Every sixth conversation gets a miss. Every twelfth uses the space-padded
                // question, so the misses use two different texts.
                if (n % 6 == 0)
                    miss(tenant, n % 12 == 0 ? " 发票 " : "退货", iso_local(start + 5), c);
                if (n % 7 == 0)
                    db().execute("INSERT INTO tickets(tenant_id, title, priority, status,"
                                 " sla_due_at, created_at, updated_at)"
                                 " VALUES(?, 't', 'normal', 'open', ?, ?, ?)",
                                 tenant, iso_local(start), iso_local(start), iso_local(start));
                // Runs start as running, so TicketsAndRunsChangeStatus has a status to change on
                // past days.
                if (n % 8 == 0)
                    db().execute("INSERT INTO flow_runs(tenant_id, flow_id, trigger_text, graph,"
                                 " state, status, created_at, updated_at)"
                                 " VALUES(?, ?, 'x', '{}', '{}', 'running', ?, ?)",
                                 tenant, flow, iso_local(start), iso_local(start));
            }
        }
        // Begun 20 days ago, answered by the first bot then, a day later and three days later.
        long_one = conversation(tenant, {iso_local(now - 20 * 86400 + 3600)});
        for (int day : {0, 1, 3})
            message(long_one, tenant, "ai", now - (20 - day) * 86400 + 7200, entries[1]);
        // Another company's records never count.
        std::int64_t theirs = conversation(other, {iso_local(now - 3 * 86400)});
        message(theirs, other, "customer", now - 3 * 86400);
    }

    // The ranges include one that starts before the history, one that ends after today, a single
    // past day, today alone, and spans that cross the end of February.
    std::vector<analytics::ReportRange> ranges() const {
        return {{"2026-01-25", "2026-03-18"}, {"2026-02-17", "2026-03-18"},
                {"2026-03-12", "2026-03-18"}, {"2026-02-26", "2026-03-01"},
                {"2026-02-26", "2026-02-26"}, {"2026-03-18", "2026-03-18"},
                {"2026-03-10", "2026-03-25"}, {"2026-02-27", "2026-03-02"}};
    }

    // Each bi_report call may keep the totals of the finished days it covers, so calling this
    // first fills the kept totals.
    std::vector<json> reports(std::time_t when) {
        std::vector<json> out;
        for (const auto& r : ranges())
            out.push_back(analytics::bi_report(db(), tenant, r, when));
        return out;
    }

    // Each range's report from the records alone, with nothing kept.
    std::vector<json> reports_from_records(std::time_t when) {
        std::vector<json> out;
        for (const auto& r : ranges()) {
            // Both tables are emptied before every range, so no range can reuse totals kept by the
            // one before it.
            db().execute("DELETE FROM bi_day_totals");
            db().execute("DELETE FROM bi_day_marks");
            out.push_back(analytics::bi_report(db(), tenant, r, when));
        }
        return out;
    }

    // kept is computed first. reports_from_records then empties the kept tables while building
    // fresh.
    void expect_kept_equals_records(std::time_t when) {
        std::vector<json> kept = reports(when);
        std::vector<json> fresh = reports_from_records(when);
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i], fresh[i]) << ranges()[i].start << " ~ " << ranges()[i].end;
    }

    std::int64_t kept_days() {
        auto st = db().query("SELECT COUNT(*) FROM bi_day_totals");
        st.step();
        return st.int64(0);
    }

    std::int64_t tenant = 0, other = 0, long_one = 0;
    std::vector<std::int64_t> agents, bots, entries, conversations;
    std::time_t now = 0;
};

TEST_F(BiDayTotals, KeptDaysGiveTheFiguresOfTheRecords) {
    reports(now); // keeps every finished day asked for
    // At least 40 rows are kept after reporting every range.
    EXPECT_GT(kept_days(), 40);
    json kept = analytics::bi_report(db(), tenant, ranges()[1], now);
    EXPECT_GT(kept["summary"]["total_sessions"].get<int>(), 100);
    // The first bot owns entries 0 and 1 and gets the extra fifth-conversation answers, so it
    // leads the distribution.
    EXPECT_EQ(kept["bot_dist"][0]["name"], "售前");
    expect_kept_equals_records(now);
}

// A late change, made the way the service makes it, then every range again.
struct LateChange {
    const char* name;
    void (*apply)(BiDayTotals&);
};

class BiLateChange : public BiDayTotals, public ::testing::WithParamInterface<LateChange> {};

// Totals are kept first, then the change lands on days already kept. The reports must follow it at
// once and again 10 minutes later.
TEST_P(BiLateChange, KeptDaysFollowIt) {
    reports(now);
    GetParam().apply(*this);
    expect_kept_equals_records(now);
    // And a report later the same day sees the same.
    expect_kept_equals_records(now + 600);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BiLateChange,
    ::testing::Values(
        LateChange{"RatingOfAnOldSession",
                   [](BiDayTotals& t) {
                       std::int64_t c = t.conversations[20];
                       // Whether or not the conversation was rated already, the upsert leaves a
                       // single rating dated now.
                       t.db().execute("INSERT INTO ratings(conversation_id, tenant_id, stars,"
                                      " created_at) VALUES(?, ?, 5, ?) ON CONFLICT(conversation_id)"
                                      " DO UPDATE SET stars = 2, created_at = excluded.created_at",
                                      c, t.tenant, iso_local(t.now));
                   }},
        LateChange{"HandOverAndAcceptOfAnOldSession",
                   [](BiDayTotals& t) {
                       std::int64_t c = t.conversations[31];
                       // The conversation is handed over and accepted now, so only the handover's
                       // records fall on today while the conversation belongs to a past day.
                       t.db().execute("UPDATE conversations SET transferred = 1, status = 'active',"
                                      " agent_id = ? WHERE id = ?",
                                      t.agents[2], c);
                       t.message(c, t.tenant, "system", t.now);
                       t.db().execute("INSERT INTO transfer_logs(tenant_id, conversation_id,"
                                      " session_id, trigger_type, created_at)"
                                      " VALUES(?, ?, 's', 'manual', ?)",
                                      t.tenant, c, iso_local(t.now));
                   }},
        LateChange{"AgentGivesAnOldSessionBack",
                   [](BiDayTotals& t) {
                       std::int64_t c = t.conversations[3];
                       // The agent gives the conversation back: it returns to the queue with no
                       // agent, and a system message is dated now.
                       t.db().execute("UPDATE conversations SET status = 'waiting', agent_id = NULL"
                                      " WHERE id = ?",
                                      c);
                       t.message(c, t.tenant, "system", t.now);
                   }},
        LateChange{"TheLongConversationIsAnsweredAgain",
                   [](BiDayTotals& t) {
                       // Entry 0 belongs to the same first bot, so only today gains an answer.
                       t.message(t.long_one, t.tenant, "ai", t.now - 60, t.entries[0]);
                   }},
        LateChange{"AnEntryMovesToAnotherBot",
                   [](BiDayTotals& t) {
                       // Moving entry 1 to the second bot changes bot figures on every past day
                       // that cited it.
                       t.db().execute("UPDATE knowledge SET bot_id = ? WHERE id = ?", t.bots[1],
                                      t.entries[1]);
                   }},
        LateChange{"RetentionRemovesOldMessages",
                   [](BiDayTotals& t) {
                       // Messages and transfer logs older than 30 days are deleted.
                       // forget_totals_through is then given the cutoff's date part, so totals
                       // kept through that day are dropped as well.
                       std::string cutoff = iso_local(t.now - 30 * 86400);
                       t.db().execute("DELETE FROM messages WHERE created_at < ?", cutoff);
                       t.db().execute("DELETE FROM transfer_logs WHERE created_at < ?", cutoff);
                       analytics::forget_totals_through(t.db(), cutoff.substr(0, 10));
                   }},
        LateChange{"TicketsAndRunsChangeStatus",
                   [](BiDayTotals& t) {
                       // Changes every ticket's status and priority and every run's status across
                       // all past days.
                       t.db().execute("UPDATE tickets SET status = 'resolved', priority = 'high'");
                       t.db().execute("UPDATE flow_runs SET status = 'completed'");
                   }}),
    [](const ::testing::TestParamInfo<LateChange>& info) { return std::string(info.param.name); });

TEST_F(BiDayTotals, AClockSetBackForgetsWhatWasKept) {
    // Reported "tomorrow": today was kept as a finished day, then the clock came back and
    // today's traffic went on.
    reports(now + 86400);
    std::int64_t c = conversations.back();
    message(c, tenant, "customer", now + 60);
    conversation(tenant, {iso_local(now + 120)});
    expect_kept_equals_records(now + 180);
}

TEST_F(BiDayTotals, PlatformMessagesAreEveryMessageKept) {
    auto all = [&] {
        auto st = db().query("SELECT COUNT(*) FROM messages");
        st.step();
        return st.int64(0);
    };
    // The platform total must equal the raw message count: now, after a new message, on the next
    // day, after retention, and with the clock set back.
    EXPECT_EQ(analytics::platform_message_total(db(), now), all());
    message(conversations.back(), tenant, "customer", now + 5);
    EXPECT_EQ(analytics::platform_message_total(db(), now + 10), all()) << "today counts live";
    EXPECT_EQ(analytics::platform_message_total(db(), now + 86400), all()) << "the next day";
    std::string cutoff = iso_local(now - 30 * 86400);
    db().execute("DELETE FROM messages WHERE created_at < ?", cutoff);
    analytics::forget_totals_through(db(), cutoff.substr(0, 10));
    EXPECT_EQ(analytics::platform_message_total(db(), now + 86400), all()) << "after retention";
    EXPECT_EQ(analytics::platform_message_total(db(), now), all()) << "a clock set back";
}

} // namespace
} // namespace yanchu::test
