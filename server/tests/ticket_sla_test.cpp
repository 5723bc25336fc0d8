// The SLA clock of tickets against the service clock: the overdue flag, and the job that marks
// an overdue ticket once with a history line and one ticket.updated.
#include "core/accounts.hpp"
#include "core/jobs.hpp"
#include "facility_db.hpp"
#include "tickets/tickets.hpp"

namespace yanchu::test {
namespace {

// A fresh tenant with one agent and one admin; caller_ acts as that admin for every ticket call.
class TicketSlaClock : public FacilityTest {
  protected:
    void SetUp() override {
        FacilityTest::SetUp();
        tenant_ = create_tenant(db(), "工单公司", "pro");
        create_user(db(), tenant_, "sla_agent", "secret1", Role::agent, "值班坐席");
        caller_.user_id = create_user(db(), tenant_, "sla_admin", "secret1", Role::admin, "主管");
        caller_.role = Role::admin;
        caller_.tenant_id = tenant_;
        caller_.username = "sla_admin";
    }

    std::int64_t open_ticket(const std::string& priority) {
        tickets::NewTicket t;
        t.title = "打印机坏了";
        t.priority = priority;
        return tickets::create_ticket(db(), caller_, t);
    }

    // Reads the ticket through the tenant, including the sla_due_at, sla_overdue and logs fields
    // the tests check.
    nlohmann::json detail(std::int64_t id) { return tickets::ticket_detail(db(), tenant_, id); }

    // Counts ticket.updated events whose data names this ticket; an event without an id counts as
    // 0 and so never matches.
    std::int64_t updates(std::int64_t id) {
        std::int64_t n = 0;
        auto st = db().query("SELECT data FROM events WHERE code = 'ticket.updated'");
        while (st.step())
            n += nlohmann::json::parse(st.text(0)).value("id", 0) == id;
        return n;
    }

    std::int64_t tenant_ = 0;
    Caller caller_;
};

TEST_F(TicketSlaClock, AnUrgentTicketIsOverdueAfterFourHoursAndAnnouncedOnce) {
    std::int64_t id = open_ticket("urgent");
    // An urgent ticket is due four hours after it is opened.
    EXPECT_EQ(detail(id)["sla_due_at"], "2026-03-02T12:00:00");
    advance(4 * 3600);
    run_due_jobs(app());
    // At exactly four hours the deadline is met, so neither the flag nor the job reacts.
    EXPECT_FALSE(detail(id)["sla_overdue"]) << "the deadline itself is in time";
    EXPECT_EQ(updates(id), 0);

    advance(2);
    // Two seconds past the deadline the flag turns on, even before any job has run.
    EXPECT_TRUE(detail(id)["sla_overdue"]);
    // Two job runs and a direct mark_overdue returning 0 show that the ticket is marked only once.
    run_due_jobs(app());
    run_due_jobs(app());
    EXPECT_EQ(tickets::mark_overdue(db()), 0);
    EXPECT_EQ(updates(id), 1);
    auto logs = detail(id)["logs"];
    // The history line of the job's mark is written in the system's name.
    EXPECT_EQ(logs.back()["operator_name"], "系统");

    // Resolving late keeps it overdue; reopening gives a new deadline from now.
    tickets::change_status(db(), caller_, id, "resolved", "");
    advance(3600);
    EXPECT_TRUE(detail(id)["sla_overdue"]);
    tickets::change_status(db(), caller_, id, "open", "客户反馈仍未解决");
    EXPECT_FALSE(detail(id)["sla_overdue"]);
    // Reopened at 5 h 2 s after opening, the ticket gets a new four-hour deadline from then: a
    // ticket opened at 08:00 is now due at 17:00:02.
    EXPECT_EQ(detail(id)["sla_due_at"], "2026-03-02T17:00:02");
}

TEST_F(TicketSlaClock, ATicketResolvedInTimeIsNeverOverdue) {
    std::int64_t id = open_ticket("low");
    // A low-priority ticket resolved at 71 hours is within its deadline, as this test expects.
    advance(71 * 3600);
    tickets::change_status(db(), caller_, id, "resolved", "");
    advance(10 * 3600);
    run_due_jobs(app());
    EXPECT_FALSE(detail(id)["sla_overdue"]);
    // The only ticket.updated event comes from the resolution, so the overdue job adds none.
    EXPECT_EQ(updates(id), 1) << "only the resolution";
}

} // namespace
} // namespace yanchu::test
