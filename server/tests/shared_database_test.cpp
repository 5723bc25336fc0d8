// Two instances of the service on one PostgreSQL database, as behind a load balancer: what one
// of them must do once is done once, whichever instance gets to it.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "core/quotas.hpp"
#include "db/database.hpp"
#include "loopback_server.hpp"
#include "nginx_front.hpp"
#include "service_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <thread>

namespace yanchu::test {
namespace {

// Runs instances A and B on one data directory, and so on one database, with nginx in front of
// both. The fixture also holds a direct database handle for arranging and checking, and a tenant A
// admin token.
class TwoInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cases need a PostgreSQL database that both instances share. Without
        // YANCHU_TEST_POSTGRES the suite is skipped and dir_ stays empty.
        if (!std::getenv("YANCHU_TEST_POSTGRES"))
            GTEST_SKIP() << "needs a PostgreSQL server: YANCHU_TEST_POSTGRES";
        dir_ = make_seeded_data_dir();
        // Both instances start with the same options and data directory, so they differ only in
        // their port.
        const std::vector<std::string> args{"--allow-private-targets", "--test-hooks"};
        for (auto* instance : {&a_, &b_}) {
            *instance = std::make_unique<ServiceProcess>(dir_, args);
            (*instance)->start();
        }
        // Cases that go through the load balancer use nginx as deployments run it.
        nginx_ =
            std::make_unique<NginxFront>(dir_ / "nginx", std::vector<int>{a_->port(), b_->port()});
        // Opens the same database the instances use, found through database_location.
        db_ = std::make_unique<db::Database>(database_location(dir_));
        // The admin session is issued straight in the database for an hour and is sent to both
        // instances.
        admin_ = issue_session(*db_, *user_id_by_name(*db_, "admin"), 3600);
    }
    // Teardown order: nginx and the test's handle go first, and on failure both logs are printed
    // while the processes still exist. Then the instances go, and the PostgreSQL database is
    // dropped last, once nothing connects to it. A skipped SetUp leaves dir_ empty and returns
    // before the drop.
    void TearDown() override {
        nginx_.reset();
        db_.reset();
        if (HasFailure() && a_ && b_)
            std::cerr << "--- instance A ---\n" << a_->log() << "--- instance B ---\n" << b_->log();
        a_.reset();
        b_.reset();
        if (dir_.empty()) return;
        drop_test_database(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A new HttpClient per call, so calls made from several threads share no session.
    HttpResult post(ServiceProcess& instance, const std::string& path, const nlohmann::json& body) {
        return HttpClient(instance.base_url()).post_json(path, body, admin_);
    }
    // Both instances run their due jobs at the same moment, a few times over.
    void race_for_due_jobs() {
        // Each round starts A's call on another thread and B's on this one, then waits for A. Five
        // rounds give both instances several chances to take the same due job.
        for (int round = 0; round < 5; ++round) {
            auto on_a = std::async(std::launch::async,
                                   [&] { return post(*a_, "/api/test/jobs/run-due", {}); });
            post(*b_, "/api/test/jobs/run-due", {});
            on_a.get();
        }
    }
    // A visitor's chat opened through `on`; answers its session id.
    std::string open_chat(ServiceProcess& on, const std::string& client_id) {
        // A new zh chat from the demo chat page, with no phone and no earlier session id.
        auto chat = HttpClient(on.base_url())
                        .post_json("/api/chat/session", {{"source", "http://localhost/chat"},
                                                         {"customer_phone", ""},
                                                         {"lang", "zh"},
                                                         {"client_id", client_id},
                                                         {"session_id", ""}});
        EXPECT_EQ(chat.status, 200) << chat.body;
        // Empty when the answer has no session_id, which callers treat as a failed step.
        return chat.json().value("session_id", "");
    }
    static std::string ws_url(ServiceProcess& on, const std::string& path) {
        return "ws://127.0.0.1:" + std::to_string(on.port()) + path;
    }
    // A visitor's chat and socket on A, agent1's socket on B, so every frame between them
    // crosses; the id is empty when a step failed (the failure is recorded).
    struct Crossing {
        std::string id, agent_token;
    };
    // Opens the chat on A, issues agent1 a session in the database, then connects the visitor
    // socket to A and the agent socket to B. The && chain stops at the first step that fails.
    Crossing visitor_on_a_agent_on_b(const std::string& client_id, WsClient& visitor,
                                     WsClient& agent) {
        Crossing c{open_chat(*a_, client_id),
                   issue_session(*db_, *user_id_by_name(*db_, "agent1"), 3600)};
        bool connected =
            !c.id.empty() && visitor.connect(ws_url(*a_, "/api/ws/chat/" + c.id)) == 101 &&
            agent.connect(ws_url(*b_, "/api/agent/ws/agent?token=" + c.agent_token)) == 101;
        EXPECT_TRUE(connected) << "sockets not opened";
        if (!connected) c.id.clear();
        return c;
    }
    // First column of the first row; also used to read a single tenant_id.
    std::int64_t count(const std::string& sql) {
        auto st = db_->query(sql);
        st.step();
        return st.int64(0);
    }

    // Answers webhook calls on loopback and records each request it saw.
    LoopbackServer receiver;
    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> a_, b_;
    std::unique_ptr<NginxFront> nginx_;
    std::unique_ptr<db::Database> db_;
    std::string admin_;
};

// The webhook is registered on A and the ticket is created on B. Every 200 ms the loop races both
// instances through their due jobs, until the first delivery arrives or 20 s pass.
TEST_F(TwoInstances, AnEventIsPushedOnceThoughBothInstancesDispatchAndRunJobs) {
    receiver.route("/hook", {200, "ok"});
    auto hook =
        post(*a_, "/api/webhooks",
             {{"name", "工单"}, {"url", receiver.url("/hook")}, {"events", {"ticket.created"}}});
    ASSERT_EQ(hook.status, 201) << hook.body;
    auto ticket = post(*b_, "/api/tickets", {{"title", "发票开错了"}, {"content", "请重开"}});
    ASSERT_EQ(ticket.status, 200) << ticket.body;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (receiver.seen().empty() && std::chrono::steady_clock::now() < deadline) {
        race_for_due_jobs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Exactly one request reached the receiver.
    ASSERT_EQ(receiver.seen().size(), 1u);
    // Both have dispatched and run jobs again since; nothing more reaches the receiver.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    race_for_due_jobs();
    EXPECT_EQ(receiver.seen().size(), 1u);
    // The database also holds a single delivery row, not one per instance.
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_deliveries"), 1);
}

// Four rounds post the same new username to both instances at once. One must get 200 and the other
// 409, and the multiset ignores which one won. Afterwards exactly four twin_ users exist.
TEST_F(TwoInstances, AUsernameAskedForThroughBothAtOnceIsGivenOnce) {
    for (int round = 0; round < 4; ++round) {
        const nlohmann::json agent{{"username", "twin_" + std::to_string(round)},
                                   {"password", "secret1"}};
        auto on_a = std::async(std::launch::async,
                               [&] { return post(*a_, "/api/admin/agents", agent).status; });
        int on_b = post(*b_, "/api/admin/agents", agent).status;
        std::multiset<int> answers{on_a.get(), on_b};
        EXPECT_EQ(answers, (std::multiset<int>{200, 409})) << "round " << round;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username LIKE 'twin_%'"), 4);
}

TEST_F(TwoInstances, TheLastPlaceInAQuotaAskedForThroughBothAtOnceIsGivenOnce) {
    // count() reads the first column, here the admin's tenant id.
    const std::int64_t tenant = count("SELECT tenant_id FROM users WHERE username = 'admin'");
    auto entries = [&] { return quota_status(*db_, tenant, Quota::knowledge); };
    for (int round = 0; round < 5; ++round) {
        // Leaves exactly one free place: with 10 entries used, the limit becomes 11.
        db_->execute("UPDATE tenants SET kb_limit = ? WHERE id = ?", entries().used + 1, tenant);
        std::vector<std::future<int>> asked;
        // Six concurrent posts, odd n to A and even n to B. Each question is unique to its round
        // and n, so none fails as a duplicate.
        for (int n = 0; n < 6; ++n)
            asked.push_back(std::async(std::launch::async, [&, n] {
                std::string question =
                    "退货要多久 " + std::to_string(round) + "-" + std::to_string(n);
                return post(n % 2 ? *a_ : *b_, "/api/admin/knowledge",
                            {{"question", question}, {"answer", "七天内"}})
                    .status;
            }));
        std::multiset<int> answers;
        for (auto& a : asked)
            answers.insert(a.get());
        // One post takes the place and five are refused with 403, whichever instance they went
        // through.
        EXPECT_EQ(answers.count(201), 1u) << "round " << round;
        EXPECT_EQ(answers.count(403), 5u) << "round " << round;
    }
    // After five rounds, the used entries never passed the limit.
    EXPECT_FALSE(entries().exceeded()) << "the entries passed the limit";
}

TEST_F(TwoInstances, ALimitPerAddressCountsTheCallsThroughBoth) {
    // An order id of 32 'a' that matches no order, so each lookup answers 404 until the limit
    // answers 429.
    const std::string unknown_order = "/api/payments/mock/" + std::string(32, 'a');
    int answered = 0;
    // Calls alternate B, A, B and so on, and the loop stops at the first 429. Forty calls are more
    // than the expected 30.
    for (int i = 0; i < 40; ++i) {
        auto r = HttpClient((i % 2 ? *a_ : *b_).base_url()).get(unknown_order);
        if (r.status == 429) break;
        EXPECT_EQ(r.status, 404) << r.body;
        ++answered;
    }
    EXPECT_EQ(answered, 30) << "the cashier's 30 lookups per address in all, not 30 on each";
}

TEST_F(TwoInstances, WrongPasswordsThroughBothCountTowardsOneLock) {
    // Wrong passwords alternate B, A, B, A, B from one address. The first four answer 400 and the
    // fifth 429, which needs both instances counting into one total.
    const nlohmann::json wrong{{"username", "agent1"}, {"password", "not-the-password"}};
    std::vector<int> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(
            HttpClient((i % 2 ? *a_ : *b_).base_url()).post_json("/api/login", wrong).status);
    EXPECT_EQ(answers, (std::vector<int>{400, 400, 400, 400, 429}))
        << "five wrong passwords from one address lock the name, on whichever instance";
    const nlohmann::json right{{"username", "agent1"}, {"password", "agent123"}};
    // With the name locked, even the right password answers 429 on both instances.
    for (ServiceProcess* instance : {a_.get(), b_.get()})
        EXPECT_EQ(HttpClient(instance->base_url()).post_json("/api/login", right).status, 429)
            << "the lock holds on both, right password or not";
}

// The next frame of `type` on the socket, skipping others; null when none comes in time.
nlohmann::json next_frame(WsClient& ws, const std::string& type) {
    // Polls in 200 ms slices, so frames of other types are skipped without ending the 5 s wait.
    // Returns JSON null when no frame matches.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = ws.receive(std::chrono::milliseconds(200));
        if (frame && (*frame)["type"] == type) return *frame;
    }
    return nullptr;
}

// Frames of `type` arriving within a second.
int frames_within_a_second(WsClient& ws, const std::string& type) {
    // Keeps reading for the whole second instead of stopping at the first match, so a late
    // duplicate is still counted.
    int seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline)
        if (auto frame = ws.receive(std::chrono::milliseconds(100));
            frame && (*frame)["type"] == type)
            ++seen;
    return seen;
}

// Every frame between the visitor on A and the agent on B crosses instances. Each step checks that
// the frame arrives, then that no second copy follows within a second.
TEST_F(TwoInstances, AVisitorOnOneAndAnAgentOnTheOtherHearEachOtherOnce) {
    WsClient visitor, agent;
    const Crossing chat = visitor_on_a_agent_on_b("c-two", visitor, agent);
    ASSERT_FALSE(chat.id.empty());
    const std::string& id = chat.id;
    const std::string& agent_token = chat.agent_token;

    visitor.send({{"type", "transfer"}});
    ASSERT_EQ(next_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_FALSE(next_frame(agent, "new_session").is_null()) << "B's agent hears of A's queue";

    HttpClient on_b(b_->base_url());
    ASSERT_EQ(on_b.post_json("/api/agent/accept", {{"session_id", id}}, agent_token).status, 200);
    EXPECT_FALSE(next_frame(visitor, "agent_joined").is_null()) << "A's visitor hears B's agent";

    visitor.send({{"type", "message"}, {"content", "发票开错了"}, {"client_msg_id", "v-1"}});
    auto heard = next_frame(agent, "new_message");
    ASSERT_FALSE(heard.is_null());
    EXPECT_EQ(heard["content"], "发票开错了");
    EXPECT_EQ(frames_within_a_second(agent, "new_message"), 0) << "heard twice";

    auto sent = on_b.post_json("/api/agent/message",
                               {{"session_id", id}, {"content", "马上为您重开"}}, agent_token);
    ASSERT_EQ(sent.status, 200) << sent.body;
    nlohmann::json reply;
    // Other message frames may come before the reply, so up to five are read until one carries the
    // reply text.
    for (int i = 0; i < 5 && (reply.is_null() || reply["content"] != "马上为您重开"); ++i)
        reply = next_frame(visitor, "message");
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["content"], "马上为您重开");
    EXPECT_EQ(frames_within_a_second(visitor, "message"), 0) << "the visitor got the reply twice";
}

// Notifications stop when the listening connection breaks (the database restarted, a proxy
// dropped it); frames must still cross, and listening must come back.
TEST_F(TwoInstances, FramesStillCrossWhenTheListeningConnectionBreaks) {
    WsClient visitor, agent;
    ASSERT_FALSE(visitor_on_a_agent_on_b("c-listen", visitor, agent).id.empty());
    visitor.send({{"type", "transfer"}});
    ASSERT_FALSE(next_frame(agent, "new_session").is_null());

    // Each instance holds one connection whose query starts with LISTEN, so two are expected.
    // Terminating both breaks notifications on A and B at once.
    const std::string listeners = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                  "current_database() AND query LIKE 'LISTEN%'";
    ASSERT_EQ(count(listeners), 2);
    db_->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
               "current_database() AND query LIKE 'LISTEN%'")
        .run();

    // The frame must still reach B's agent within next_frame's 5 s, without the notification
    // connection.
    visitor.send({{"type", "message"}, {"content", "还在吗"}, {"client_msg_id", "v-listen"}});
    auto heard = next_frame(agent, "new_message");
    ASSERT_FALSE(heard.is_null()) << "the frame never crossed without notifications";
    EXPECT_EQ(heard["content"], "还在吗");
    // Then each instance must open a LISTEN connection again within 5 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count(listeners) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(listeners), 2) << "an instance did not listen again";
}

// The periodic socket check runs every 10 s; these must close well before it.
TEST_F(TwoInstances, SigningOutOrDisablingOnOneClosesTheSocketsOnTheOtherAtOnce) {
    // Opens an agent socket on B with the given token and expects the 101 handshake.
    auto agent_socket = [&](const std::string& token) {
        auto ws = std::make_unique<WsClient>();
        EXPECT_EQ(ws->connect("ws://127.0.0.1:" + std::to_string(b_->port()) +
                              "/api/agent/ws/agent?token=" + token),
                  101);
        return ws;
    };
    const std::int64_t agent1 = *user_id_by_name(*db_, "agent1");
    // Two sessions of the same agent, each with its own socket on B, so a logout can be shown to
    // close only its own socket.
    const std::string signing_out = issue_session(*db_, agent1, 3600);
    const std::string staying = issue_session(*db_, agent1, 3600);
    auto closing = agent_socket(signing_out), kept = agent_socket(staying);

    // The logout goes to A. B must close the signed-out socket within 3 s, while the other
    // session's socket stays open through a 500 ms wait.
    EXPECT_EQ(HttpClient(a_->base_url()).post_json("/api/logout", {}, signing_out).status, 200);
    EXPECT_TRUE(closing->wait_closed(std::chrono::seconds(3))) << "B kept a signed-out socket";
    EXPECT_FALSE(kept->wait_closed(std::chrono::milliseconds(500)))
        << "another session of the same agent was closed";

    // A password reset by the administrator on A ends every session of the agent on B.
    auto reset = HttpClient(a_->base_url())
                     .post_json("/api/admin/agents/" + std::to_string(agent1) + "/reset-password",
                                {{"password", "new-secret-123"}}, admin_);
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_TRUE(kept->wait_closed(std::chrono::seconds(3))) << "B kept the reset agent's socket";
}

TEST_F(TwoInstances, AVisitorWhoseInstanceDiesCatchesUpOnTheOtherWithNothingLostOrTwice) {
    // agent1 answers through B, while the visitor's chat and socket are on A.
    const std::string agent_token = issue_session(*db_, *user_id_by_name(*db_, "agent1"), 3600);
    HttpClient on_b(b_->base_url());
    const std::string id = open_chat(*a_, "c-crash");
    ASSERT_FALSE(id.empty());
    WsClient visitor;
    ASSERT_EQ(visitor.connect(ws_url(*a_, "/api/ws/chat/" + id)), 101);
    visitor.send({{"type", "transfer"}});
    ASSERT_FALSE(next_frame(visitor, "transfer_result").is_null());
    ASSERT_EQ(on_b.post_json("/api/agent/accept", {{"session_id", id}}, agent_token).status, 200);
    auto say = [&](const std::string& text) {
        EXPECT_EQ(on_b.post_json("/api/agent/message", {{"session_id", id}, {"content", text}},
                                 agent_token)
                      .status,
                  200);
    };
    say("第一句");
    nlohmann::json first;
    while (first.is_null() || first["content"] != "第一句") {
        first = next_frame(visitor, "message");
        ASSERT_FALSE(first.is_null()) << "the first answer never crossed to A";
    }
    // The seq of the last frame the visitor saw before A dies; the catch-up asks only for events
    // after it.
    const std::int64_t seen = first["seq"];

    a_->kill_now(); // the visitor's instance dies mid-conversation
    // Both replies are stored through B while A is down, so the visitor's socket cannot carry
    // them.
    say("第二句");
    say("第三句");

    // The page reconnects through the load balancer, which finds A gone and asks B.
    auto missed = HttpClient(nginx_->base_url())
                      .get("/api/chat/events?session_id=" + id + "&after=" + std::to_string(seen));
    // nginx passes the request to the instance that still answers.
    ASSERT_EQ(missed.status, 200) << missed.body;
    std::vector<std::string> texts;
    std::int64_t last = seen;
    const nlohmann::json events = missed.json()["events"];
    // Each event must carry a seq above the previous one, starting above `seen`. Only message
    // events are collected, and they must be exactly the two missed replies, in order.
    for (const auto& frame : events) {
        EXPECT_GT(frame["seq"].get<std::int64_t>(), last) << "out of order or seen before";
        last = frame["seq"];
        if (frame["type"] == "message") texts.push_back(frame["content"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"第二句", "第三句"}));
}

} // namespace
} // namespace yanchu::test
