// The events outbox, in process: an event exists only if its change committed, every consumer
// gets each event once and in order, and a consumer that fails sees the same event again.
#include "core/events.hpp"
#include "facility_db.hpp"

#include <vector>

namespace yanchu::test {
namespace {

std::vector<std::string> received; // "code:data.n" in the order delivered
// How many deliveries the recorder still refuses by throwing before it starts recording.
int failures_left = 0;

// Registered at static initialisation under "test.recorder", the consumer name whose cursor row is
// checked below. A missing "n" records as 0.
const RegisterEventConsumer recorder{"test.recorder", [](App&, const Event& e) {
                                         if (failures_left > 0) {
                                             --failures_left;
                                             throw std::runtime_error("接收方暂不可用");
                                         }
                                         received.push_back(e.code + ":" +
                                                            std::to_string(e.data.value("n", 0)));
                                     }};

class Events : public FacilityTest {
  protected:
    void SetUp() override {
        FacilityTest::SetUp();
        // Both globals outlive each test, so they are reset here.
        received.clear();
        failures_left = 0;
        db().execute("INSERT INTO tenants(name) VALUES('甲')");
        // Events are stored against a tenant, so each test creates one.
        tenant_ = db().last_insert_id();
    }
    std::int64_t tenant_ = 0;
};

TEST_F(Events, OnlyCommittedChangesAnnounceThemselves) {
    {
        db::Transaction tx(db());
        emit_event(db(), tenant_, "ticket.created", {{"n", 1}});
        tx.commit();
    }
    {
        db::Transaction tx(db());
        emit_event(db(), tenant_, "ticket.created", {{"n", 2}});
        // rolled back: the change failed, so nobody hears of it
    }
    dispatch_events(app());
    EXPECT_EQ(received, (std::vector<std::string>{"ticket.created:1"}));
}

TEST_F(Events, EachEventOnceInOrderWithAUniqueId) {
    std::string a = emit_event(db(), tenant_, "session.created", {{"n", 1}});
    std::string b = emit_event(db(), tenant_, "transfer.created", {{"n", 2}});
    // Ids are 32 characters long and differ from call to call.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    dispatch_events(app());
    emit_event(db(), tenant_, "session.closed", {{"n", 3}});
    dispatch_events(app());
    // A second dispatch with nothing new must deliver nothing, so a repeated delivery would show
    // in `received`.
    dispatch_events(app());
    EXPECT_EQ(received, (std::vector<std::string>{"session.created:1", "transfer.created:2",
                                                  "session.closed:3"}));
    auto st = db().query("SELECT last_seq FROM event_cursors WHERE consumer = 'test.recorder'");
    ASSERT_TRUE(st.step()) << "the cursor is kept in the database";
    // The cursor has advanced past all three events.
    EXPECT_EQ(st.int64(0), 3);
}

TEST_F(Events, AFailingConsumerGetsTheSameEventAgainLater) {
    emit_event(db(), tenant_, "ticket.updated", {{"n", 1}});
    emit_event(db(), tenant_, "ticket.updated", {{"n", 2}});
    // Only the first delivery throws, yet nothing is recorded, so the second event is held back
    // behind the failed first.
    failures_left = 1;
    dispatch_events(app());
    EXPECT_TRUE(received.empty());
    dispatch_events(app());
    EXPECT_TRUE(received.empty()) << "waits before trying again";
    // The pinned clock is moved on 5 seconds, after which the retry delivers both events in order.
    advance(5);
    dispatch_events(app());
    EXPECT_EQ(received, (std::vector<std::string>{"ticket.updated:1", "ticket.updated:2"}));
}

TEST_F(Events, StoredWithTenantTimeAndData) {
    std::string id = emit_event(db(), tenant_, "transfer.created", {{"session_id", "abc"}});
    auto st = db().query("SELECT tenant_id, code, data, created_at FROM events WHERE id = ?", id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), tenant_);
    EXPECT_EQ(st.text(1), "transfer.created");
    EXPECT_EQ(nlohmann::json::parse(st.text(2))["session_id"], "abc");
    // The stored time is the clock the fixture pinned.
    EXPECT_EQ(st.text(3), "2026-03-02T08:00:00");
}

} // namespace
} // namespace yanchu::test
