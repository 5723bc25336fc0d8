// Tickets: the transition and SLA tables, assignment, history and the events each change
// leaves in the outbox.
#include "conversation_helpers.hpp"
#include "tickets/rules.hpp"

namespace yanchu::test {
namespace {

using namespace yanchu::tickets;

// Checks the ticket rules in two layers: parameterized tables call transition_action, sla_due and
// sla_overdue directly, while TicketsTest drives the running service over HTTP. In TicketsTest,
// create and move post and put tickets as a named user. events_of reads back the outbox rows whose
// JSON data carries the ticket's id, in seq order. Each service test follows one ticket or a small
// set through creation, moves, listing and refusal, and then compares the stored history, the
// response and the events.
struct Move {
    const char* from;
    const char* to;
    const char* action; // "" when refused
};

class TicketTransitions : public ::testing::TestWithParam<Move> {};

TEST_P(TicketTransitions, FollowTheTable) {
    const Move& m = GetParam();
    auto action = transition_action(m.from, m.to);
    // A non-empty expected action means the move must be allowed under exactly that name. value_or
    // turns a refused move into "<refused>", so the failure message shows it rather than reading
    // an empty optional.
    if (*m.action)
        EXPECT_EQ(action.value_or("<refused>"), m.action);
    else
        EXPECT_FALSE(action) << "allowed as " << *action;
}

// Eight moves are allowed. Reopening always lands on open. The six refusals cover staying in
// place, stepping back to an earlier working state, and a target name that is not a state at all.
INSTANTIATE_TEST_SUITE_P(
    Table, TicketTransitions,
    ::testing::Values(Move{"open", "processing", "update"}, Move{"open", "resolved", "resolve"},
                      Move{"open", "closed", "close"}, Move{"processing", "resolved", "resolve"},
                      Move{"processing", "closed", "close"}, Move{"resolved", "closed", "close"},
                      Move{"resolved", "open", "reopen"}, Move{"closed", "open", "reopen"},
                      Move{"open", "open", ""}, Move{"processing", "open", ""},
                      Move{"resolved", "processing", ""}, Move{"closed", "resolved", ""},
                      Move{"closed", "processing", ""}, Move{"open", "done", ""}));

struct Deadline {
    const char* priority;
    int hours;
};

class TicketSla : public ::testing::TestWithParam<Deadline> {};

TEST_P(TicketSla, DeadlineAndOverdueFollowThePriority) {
    // A fixed creation time keeps the deadline independent of the clock. The deadline is created
    // plus hours × 3600; for "high" that is 8 × 3600 = 28800 seconds later.
    const std::time_t created = 1'800'000'000;
    std::time_t due = sla_due(created, GetParam().priority);
    EXPECT_EQ(due - created, GetParam().hours * 3600);
    // With no settled time, the second argument (the current time) is compared with the deadline.
    // Equality is still in time, and one second later is overdue, so the boundary is inclusive.
    EXPECT_FALSE(sla_overdue(due, due, std::nullopt)) << "the deadline itself is still in time";
    EXPECT_TRUE(sla_overdue(due, due + 1, std::nullopt));
    // A settled ticket is held to the time it was settled, not to the clock.
    EXPECT_FALSE(sla_overdue(due, due + 3600, due - 60));
    // The clock reads an hour past the deadline in both lines. Only the settled time decides: 60 s
    // before the deadline is in time, and 60 s after is overdue.
    EXPECT_TRUE(sla_overdue(due, due + 3600, due + 60));
}

INSTANTIATE_TEST_SUITE_P(Table, TicketSla,
                         ::testing::Values(Deadline{"urgent", 4}, Deadline{"high", 8},
                                           Deadline{"normal", 24}, Deadline{"low", 72}));

// Service-level ticket tests that reuse ConversationTest's running service, database and tokens.
// The helpers keep each test to its intent.
class TicketsTest : public ConversationTest {
  protected:
    // Creation must answer 200; the parsed body is returned, so callers read id, status and
    // assignee from it.
    nlohmann::json create(const nlohmann::json& body, const std::string& user = "admin") {
        auto r = http().post_json("/api/tickets", body, token_for(user));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // The note is always sent, even when empty. The raw HttpResult is returned so tests can check
    // refusals as well as successes.
    HttpResult move(std::int64_t id, const std::string& status, const std::string& note = "",
                    const std::string& user = "admin") {
        return http().request("PUT", "/api/tickets/" + std::to_string(id),
                              nlohmann::json{{"status", status}, {"note", note}}.dump(),
                              "application/json", token_for(user));
    }

    // Scans every event in seq order and keeps the codes whose data has a matching id. Rows
    // without an id read as 0 through value("id", 0).
    std::vector<std::string> events_of(std::int64_t ticket_id) {
        std::vector<std::string> codes;
        auto st = db().query("SELECT code, data FROM events ORDER BY seq");
        while (st.step()) {
            auto data = nlohmann::json::parse(st.text(1));
            if (data.value("id", 0) == ticket_id) codes.push_back(st.text(0));
        }
        return codes;
    }
};

// The ticket goes open → processing ("update") → resolved ("resolve"). Then resolved → processing
// is refused, a pair the transition table also refuses.
TEST_F(TicketsTest, EachChangeWritesHistoryAndItsEventAndARefusalNamesBothStates) {
    auto t = create({{"title", "退款未到账"}, {"priority", "high"}, {"customer_name", "张三"}});
    std::int64_t id = t["id"];
    EXPECT_EQ(t["status"], "open");
    EXPECT_FALSE(t["sla_overdue"]);
    ASSERT_EQ(move(id, "processing", "已联系客户").status, 200);
    ASSERT_EQ(move(id, "resolved", "已退款").status, 200);

    // The refusal answers 409, and its detail must contain the labels of both the current state
    // and the requested one.
    auto refused = move(id, "processing");
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_NE(refused.detail().find("已解决"), std::string::npos) << refused.detail();
    EXPECT_NE(refused.detail().find("处理中"), std::string::npos) << refused.detail();

    auto detail = http().get("/api/tickets/" + std::to_string(id), token_for("admin")).json();
    EXPECT_EQ(detail["status"], "resolved");
    std::vector<std::string> actions, notes;
    for (const auto& log : detail["logs"]) {
        actions.push_back(log["action"]);
        notes.push_back(log["note"]);
    }
    // "assign" appears though no move asked for it: creating the ticket also assigned an agent,
    // and that is logged as a separate step after "create".
    EXPECT_EQ(actions, (std::vector<std::string>{"create", "assign", "update", "resolve"}));
    EXPECT_EQ(notes[2], "已联系客户");
    EXPECT_EQ(notes[3], "已退款");
    EXPECT_EQ(detail["logs"][2]["operator_name"], "演示管理员");
    // Only three events are expected. The assign log entry and the refused move add none.
    EXPECT_EQ(events_of(id),
              (std::vector<std::string>{"ticket.created", "ticket.updated", "ticket.updated"}));
}

// The counts go 0/0 → agent1, then 1/0 → agent2, then 1/1 → agent1. Resolving "三" drops agent1
// back to 1, so "四" ties at 1/1 and goes to agent1 again.
TEST_F(TicketsTest, AssignsTheEnabledAgentWithFewestPendingTickets) {
    // agent1 comes first on a tie (lower id); a resolved ticket no longer counts.
    EXPECT_EQ(create({{"title", "一"}})["assignee_name"], "坐席小砚");
    EXPECT_EQ(create({{"title", "二"}})["assignee_name"], "坐席小川");
    auto third = create({{"title", "三"}});
    EXPECT_EQ(third["assignee_name"], "坐席小砚");
    ASSERT_EQ(move(third["id"], "resolved").status, 200);
    EXPECT_EQ(create({{"title", "四"}})["assignee_name"], "坐席小砚");

    db().execute("UPDATE users SET enabled = 0 WHERE username = 'agent1'");
    EXPECT_EQ(create({{"title", "五"}})["assignee_name"], "坐席小川");
}

// One ticket is linked to a live conversation by agent1, and one is plain. The list calls then
// check default order (the later ticket first), priority, text search over content and phone,
// status, and isolation between companies.
TEST_F(TicketsTest, FiltersSearchAndTheWorkbenchLink) {
    WsClient visitor;
    std::string session = active_conversation(visitor, "agent1");
    auto from_chat = create({{"title", "订单问题"},
                             {"session_id", session},
                             {"customer_phone", "13800138000"},
                             {"priority", "urgent"}},
                            "agent1");
    EXPECT_EQ(from_chat["session_id"], session);
    create({{"title", "发票"}, {"content", "需要增值税专票"}, {"priority", "low"}});

    auto list = [&](const std::string& query) {
        auto r = http().get("/api/tickets" + query, token_for("admin"));
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> titles;
        nlohmann::json answer = r.json();
        for (const auto& t : answer["items"])
            titles.push_back(t["title"]);
        return titles;
    };
    EXPECT_EQ(list(""), (std::vector<std::string>{"发票", "订单问题"}));
    EXPECT_EQ(list("?priority=urgent"), std::vector<std::string>{"订单问题"});
    EXPECT_EQ(list("?q=%E4%B8%93%E7%A5%A8"), std::vector<std::string>{"发票"}); // 专票
    EXPECT_EQ(list("?q=13800"), std::vector<std::string>{"订单问题"});
    EXPECT_EQ(list("?status=closed"), std::vector<std::string>{});
    // An unknown status is refused with 422. A known status with no tickets, like closed above,
    // just gives an empty list.
    EXPECT_EQ(http().get("/api/tickets?status=done", token_for("admin")).status, 422);
    // Another company sees none of them and cannot link this company's conversation.
    EXPECT_TRUE(http().get("/api/tickets", token_for("admin_b")).json()["items"].empty());
    // Linking a conversation that belongs to another company is refused as invalid input (422),
    // not created without the link.
    auto foreign = http().post_json("/api/tickets", {{"title", "x"}, {"session_id", session}},
                                    token_for("admin_b"));
    EXPECT_EQ(foreign.status, 422) << foreign.body;
}

// Three bodies are refused: a whitespace-only title, an unknown priority, and a phone value
// holding markup. Each must come with a non-empty reason.
TEST_F(TicketsTest, RefusesATicketWithoutTitleOrWithAnUnknownPriority) {
    for (const auto& body :
         {nlohmann::json{{"title", "  "}}, nlohmann::json{{"title", "x"}, {"priority", "asap"}},
          nlohmann::json{{"title", "x"}, {"customer_phone", "<script>"}}}) {
        auto r = http().post_json("/api/tickets", body, token_for("admin"));
        EXPECT_EQ(r.status, 422) << body;
        EXPECT_FALSE(r.detail().empty());
    }
    // Zero rows means none of the refused bodies left a ticket behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE title <> ?", ""), 0);
}

} // namespace
} // namespace yanchu::test
