// Webhook delivery against a receiver on loopback: the signature verifies with the documented
// recipe, a failed delivery is retried with the same event id, inactive webhooks and other
// events are skipped, nothing is lost when the service stops between the change and the
// delivery, and the log keeps the newest 100 per company.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "core/events.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/json_body.hpp"
#include "core/outbound_http.hpp"
#include "facility_db.hpp"
#include "loopback_server.hpp"
#include "webhooks/webhooks.hpp"

#include <sodium.h>

namespace yanchu::test {
namespace {

// Runs the webhook code in-process on the FacilityTest database, with a LoopbackServer as the
// receiver. Its /hook route answers 200 "ok" unless a test re-routes it.
class Webhooks : public FacilityTest {
  protected:
    void SetUp() override {
        FacilityTest::SetUp();
        // The receiver listens on loopback, a private address, so deliveries to it need this
        // allowance; TearDown turns it off again.
        allow_private_targets(true);
        secrets_dir_ = make_temp_dir("webhook-secrets");
        // Webhook secrets are sealed using files under the data directory, so each test points it
        // at its own temporary directory.
        app().options.data_dir = secrets_dir_;
        db().execute("INSERT INTO tenants(name) VALUES('甲')");
        tenant_ = db().last_insert_id();
        dispatch_events(app()); // the consumer's cursor starts before the test's events
        receiver.route("/hook", {200, "ok"});
    }
    void TearDown() override {
        allow_private_targets(false);
        std::error_code ec;
        std::filesystem::remove_all(secrets_dir_, ec);
        FacilityTest::TearDown();
    }

    // Passing tenant 0 means the fixture's tenant 甲. Fields go through webhook_fields first, so
    // bad input throws HttpError, as FieldsAreChecked shows.
    std::int64_t add(const nlohmann::json& fields, std::int64_t tenant = 0) {
        JsonBody body(fields);
        return create_webhook(app(), tenant ? tenant : tenant_, webhook_fields(body));
    }
    // Emits the event inside a committed transaction. The returned id is what the body's "id" and
    // the x-yanchu-event-id header must carry.
    std::string emit(const std::string& code, std::int64_t tenant = 0) {
        db::Transaction tx(db());
        std::string id = emit_event(db(), tenant ? tenant : tenant_, code, {{"session_id", "s1"}});
        tx.commit();
        return id;
    }
    // Hands new events to the consumer and runs the deliveries due now, until they are over.
    void deliver_due() {
        // The order matters: events must be dispatched into jobs before run_due_jobs can find
        // them.
        dispatch_events(app());
        run_due_jobs(app());
        finish_deliveries();
    }
    // Deliveries wait for their answer off the service thread and finish on it.
    void finish_deliveries() {
        // Runs the GLib default main context in blocking mode until no delivery job is still
        // waiting.
        while (waiting_jobs() > 0)
            g_main_context_iteration(nullptr, TRUE);
    }
    std::vector<LoopbackServer::Seen> hooks() {
        std::vector<LoopbackServer::Seen> out;
        // Keeps only /hook requests, so requests to other paths in the same test are not counted.
        for (auto& s : receiver.seen())
            if (s.path == "/hook") out.push_back(s);
        return out;
    }

    LoopbackServer receiver;
    std::filesystem::path secrets_dir_;
    std::int64_t tenant_ = 0;
};

// The receiver's side, as the README tells it.
bool signature_verifies(const LoopbackServer::Seen& s, const std::string& secret) {
    // Recomputes HMAC-SHA256 with the secret as key over "timestamp.body", hex-encodes it, and
    // compares it with the header after "sha256=". at() throws if either header is missing.
    std::string timestamp = s.headers.at("x-yanchu-timestamp");
    std::string signed_text = timestamp + "." + s.body;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size());
    crypto_auth_hmacsha256_final(&st, mac);
    // Two hex digits per MAC byte plus the terminating NUL that sodium_bin2hex writes.
    char hex[sizeof mac * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return s.headers.at("x-yanchu-signature") == std::string("sha256=") + hex;
}

TEST_F(Webhooks, ANoticeCarriesTheEventAndASignatureThatVerifies) {
    // The secret contains a non-ASCII character, so the key is used as its UTF-8 bytes on both
    // sides.
    add({{"name", "ERP"}, {"url", receiver.url("/hook")}, {"secret", "s3cret-键"}});
    std::string id = emit("session.created");
    deliver_due();
    auto seen = hooks();
    ASSERT_EQ(seen.size(), 1u);
    auto body = nlohmann::json::parse(seen[0].body);
    EXPECT_EQ(body["id"], id);
    EXPECT_EQ(body["event"], "session.created");
    EXPECT_EQ(body["data"]["session_id"], "s1");
    EXPECT_EQ(seen[0].headers.at("x-yanchu-event-id"), id);
    EXPECT_TRUE(signature_verifies(seen[0], "s3cret-键"));
    EXPECT_FALSE(signature_verifies(seen[0], "another"));

    // The stored column must not contain the plain secret, and the listing shows kKeptSecret in
    // its place.
    auto st = db().query("SELECT secret FROM webhooks");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0).find("s3cret"), std::string::npos) << "the secret is stored sealed";
    EXPECT_EQ(list_webhooks(db(), tenant_)[0]["secret"], kKeptSecret);
}

TEST_F(Webhooks, WithoutASecretNothingIsSigned) {
    add({{"name", "ERP"}, {"url", receiver.url("/hook")}, {"secret", ""}});
    emit("ticket.created");
    deliver_due();
    ASSERT_EQ(hooks().size(), 1u);
    EXPECT_EQ(hooks()[0].headers.count("x-yanchu-signature"), 0u);
}

TEST_F(Webhooks, AFailedDeliveryIsRetriedWithTheSameEventId) {
    // The first attempt gets 500. A second pass at the same clock sends nothing, and after
    // advancing 31 seconds the retry goes out and receives 204.
    receiver.route("/hook", {500, "busy"});
    add({{"name", "ERP"}, {"url", receiver.url("/hook")}});
    std::string id = emit("transfer.created");
    deliver_due();
    ASSERT_EQ(hooks().size(), 1u);
    deliver_due();
    EXPECT_EQ(hooks().size(), 1u) << "the retry waits for its back-off";
    receiver.route("/hook", {204, ""});
    advance(31);
    deliver_due();
    auto seen = hooks();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(seen[1].body)["id"], id);
    EXPECT_EQ(seen[1].headers.at("x-yanchu-event-id"), id);
    advance(3600);
    deliver_due();
    EXPECT_EQ(hooks().size(), 2u) << "a delivered notice is not sent again";

    // The log is newest first: attempt 2 with 204, then the original 500 row for the same event
    // id.
    auto log = delivery_log(db(), tenant_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["status_code"], 204);
    EXPECT_EQ(log[0]["attempt"], 2);
    EXPECT_EQ(log[1]["status_code"], 500);
    EXPECT_EQ(log[1]["event_id"], id);
}

TEST_F(Webhooks, OnlyActiveWebhooksOfTheCompanyGetTheEventsTheyChose) {
    // Sets up three webhooks: one limited to ticket.updated, one deactivated directly in the
    // table, and one belonging to tenant 乙. Of the two events, only ticket.updated may reach any
    // path, and receiver.seen counts all paths.
    add({{"name", "工单"}, {"url", receiver.url("/hook")}, {"events", {"ticket.updated"}}});
    std::int64_t off = add({{"name", "停用"}, {"url", receiver.url("/off")}});
    db().execute("UPDATE webhooks SET active = 0 WHERE id = ?", off);
    db().execute("INSERT INTO tenants(name) VALUES('乙')");
    add({{"name", "乙方"}, {"url", receiver.url("/other")}}, db().last_insert_id());
    emit("session.created");
    emit("ticket.updated");
    deliver_due();
    auto seen = receiver.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/hook");
    EXPECT_EQ(nlohmann::json::parse(seen[0].body)["event"], "ticket.updated");
}

TEST_F(Webhooks, NothingIsLostWhenTheServiceStopsBeforeTheDelivery) {
    add({{"name", "ERP"}, {"url", receiver.url("/hook")}});
    std::string id = emit("session.closed");
    // The service stops here: a new one on the same database picks the event up.
    App restarted{app().options, db(), {}};
    dispatch_events(restarted);
    run_due_jobs(restarted);
    finish_deliveries();
    ASSERT_EQ(hooks().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(hooks()[0].body)["id"], id);
}

TEST_F(Webhooks, TheLogKeepsTheNewestHundredPerCompany) {
    add({{"name", "ERP"}, {"url", receiver.url("/hook")}});
    // Ten dispatch-and-run passes are given for the 105 events. All 105 reach the receiver, but
    // the log and the table keep only 100 rows, newest id first.
    for (int i = 0; i < 105; ++i)
        emit("session.created");
    for (int round = 0; round < 10; ++round)
        deliver_due();
    EXPECT_EQ(hooks().size(), 105u);
    auto log = delivery_log(db(), tenant_);
    EXPECT_EQ(log.size(), 100u);
    auto st = db().query("SELECT COUNT(*) FROM webhook_deliveries");
    st.step();
    EXPECT_EQ(st.int64(0), 100);
    EXPECT_GT(log[0]["id"].get<std::int64_t>(), log[99]["id"].get<std::int64_t>());
}

TEST_F(Webhooks, FieldsAreChecked) {
    // Each case must throw HttpError with 422 and a detail naming the fault: an empty name, a
    // non-http scheme, or an unknown event code.
    struct Case {
        nlohmann::json body;
        const char* named;
    } cases[] = {
        {{{"name", ""}, {"url", "https://x.test/h"}}, "名称"},
        {{{"name", "a"}, {"url", "ftp://x.test/h"}}, "http"},
        {{{"name", "a"}, {"url", "https://x.test/h"}, {"events", {"order.paid"}}}, "order.paid"}};
    for (const Case& c : cases) {
        try {
            webhook_fields(JsonBody(c.body));
            ADD_FAILURE() << c.body.dump();
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), 422);
            EXPECT_NE(e.detail().find(c.named), std::string::npos) << e.detail();
        }
    }
}

TEST_F(Webhooks, ASlowReceiverDoesNotHoldTheServiceThread) {
    // The receiver waits 3 seconds. run_due_jobs returns 1 at once while the job row stays
    // "running" and no log row exists; only finish_deliveries writes the log and removes the job.
    receiver.route("/slow", {.status = 200, .body = "ok", .delay_ms = 3000});
    add({{"name", "慢"}, {"url", receiver.url("/slow")}});
    emit("ticket.updated");
    dispatch_events(app());
    // The runner comes back while the receiver is still thinking; the job is running meanwhile.
    EXPECT_EQ(run_due_jobs(app()), 1);
    EXPECT_EQ(waiting_jobs(), 1);
    EXPECT_TRUE(delivery_log(db(), tenant_).empty());
    {
        auto st = db().query("SELECT status FROM jobs WHERE kind = 'webhook.deliver'");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "running");
    }
    finish_deliveries();
    auto log = delivery_log(db(), tenant_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status_code"], 200);
    EXPECT_FALSE(db().query("SELECT 1 FROM jobs WHERE kind = 'webhook.deliver'").step());
}

// The console's test push through the real service: whatever status the receiver answered is
// reported, also for a redirect the client does not follow; only no answer at all has none.
struct TestPushCase {
    const char* name;
    LoopbackServer::Route answer;
    nlohmann::json status_code;
    bool ok;
};

// Unlike Webhooks, this runs a whole service process on a seeded data directory with private
// targets allowed. It acts as admin through a session issued directly in the database.
class WebhookTestPush : public ::testing::TestWithParam<TestPushCase> {
  protected:
    void SetUp() override {
        dir_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(
            dir_, std::vector<std::string>{"--allow-private-targets"});
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
        db::Database db(database_location(dir_));
        // The admin session is valid for 3600 seconds and is made before any request is sent.
        admin_ = issue_session(db, *user_id_by_name(db, "admin"), 3600);
    }
    void TearDown() override {
        http_.reset();
        service_.reset();
        drop_test_database(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    LoopbackServer receiver;
    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
    std::string admin_;
};

TEST_P(WebhookTestPush, ReportsTheStatusTheReceiverAnswered) {
    const TestPushCase& c = GetParam();
    receiver.route("/hook", c.answer);
    // The webhook is created with an empty events list. The /test push must report the receiver's
    // code and ok flag, and the newest log row must carry the same code.
    auto made = http_->post_json("/api/webhooks",
                                 {{"name", "测试"}, {"url", receiver.url("/hook")}, {"events", {}}},
                                 admin_);
    ASSERT_EQ(made.status, 201) << made.body;
    std::string id = std::to_string(made.json()["id"].get<std::int64_t>());
    auto r = http_->post_json("/api/webhooks/" + id + "/test", nlohmann::json::object(), admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status_code"], c.status_code) << r.body;
    EXPECT_EQ(r.json()["ok"], c.ok) << r.body;
    auto logged = http_->get("/api/webhooks/logs", admin_).json()["items"];
    ASSERT_FALSE(logged.empty()) << logged;
    EXPECT_EQ(logged[0]["status_code"], c.status_code) << logged;
}

// 302 counts as not ok whether or not a Location is given, and no request follows the redirect; of
// these cases only 204 is ok.
INSTANTIATE_TEST_SUITE_P(
    Answers, WebhookTestPush,
    ::testing::Values(TestPushCase{"accepted", {204, ""}, 204, true},
                      TestPushCase{"redirect_to_another_host",
                                   {302, "", {{"Location", "http://elsewhere.invalid/hook"}}},
                                   302,
                                   false},
                      TestPushCase{"redirect_without_address", {302, ""}, 302, false},
                      TestPushCase{"server_error", {500, "boom"}, 500, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu::test
