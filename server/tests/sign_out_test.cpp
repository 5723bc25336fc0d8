// Signing out ends the session on the service, and a socket opened with a session that no
// longer admits its caller (signed out, user or company disabled, expired) is closed.
#include "conversation_helpers.hpp"

#include "core/accounts.hpp"
#include "core/auth.hpp"

namespace yanchu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using SignOut = ConversationTest;

// Two independent sessions of agent1 are opened so the test can show that logout ends only the
// session whose token was sent.
TEST_F(SignOut, LogoutEndsTheSessionAndClosesItsSocketAtOnce) {
    std::string token = token_for("agent1");
    WsClient agent;
    // 101 is the WebSocket handshake answer (Switching Protocols); any other status means the
    // upgrade was refused.
    ASSERT_EQ(agent.connect(ws_url("/api/agent/ws/agent?token=" + token)), 101);
    // Another session of the same agent stays signed in.
    std::string other = token_for("agent1");
    WsClient other_socket;
    ASSERT_EQ(other_socket.connect(ws_url("/api/agent/ws/agent?token=" + other)), 101);

    // The token goes in the last argument of request, so logout ends the session it names.
    auto r = http().request("POST", "/api/logout", "", "", token);
    ASSERT_EQ(r.status, 200) << r.body;
    // The short bound is what makes this an "at once" check: the open socket of the signed-out
    // session must be closed by the logout itself.
    EXPECT_TRUE(closed_within(agent, 1500ms));
    // After logout the same token is refused with 401, both by the REST API and by a fresh
    // WebSocket handshake.
    EXPECT_EQ(http().get("/api/agent/sessions", token).status, 401);
    WsClient again;
    EXPECT_EQ(again.connect(ws_url("/api/agent/ws/agent?token=" + token)), 401);

    // The second token was issued separately, so both its REST access and its open socket are
    // untouched.
    EXPECT_EQ(http().get("/api/agent/sessions", other).status, 200);
    EXPECT_FALSE(other_socket.is_closed());
    // Signing out twice, or without a token, is not an error.
    EXPECT_EQ(http().request("POST", "/api/logout", "", "", token).status, 200);
    // Called with only method and path, the request carries no token at all.
    EXPECT_EQ(http().request("POST", "/api/logout").status, 200);
}

// A service that re-checks live sockets every second.
class StaleSockets : public ::testing::Test {
  protected:
    // Each test gets its own service process started with --socket-check 1, plus an HTTP client
    // and a direct database handle on that process's data directory.
    void SetUp() override {
        data_ = make_seeded_data_dir();
        own_ = std::make_unique<ServiceProcess>(data_, std::vector<std::string>{"--socket-check", "1"});
        own_->start();
        own_http_ = std::make_unique<HttpClient>(own_->base_url());
        // Writing through this handle is how the revocation cases change users, tenants and
        // sessions under the running service.
        own_db_ = std::make_unique<db::Database>(database_location(data_));
    }
    // Handles are released before the process stops, and the test database is dropped before its
    // directory is deleted.
    void TearDown() override {
        own_db_.reset();
        own_http_.reset();
        own_.reset();
        drop_test_database(data_);

        fs::remove_all(data_);
    }
    std::string url(const std::string& path) {
        return "ws://127.0.0.1:" + std::to_string(own_->port()) + path;
    }
    std::string token(const std::string& user) {
        // Writes a one-hour (3600 s) session straight into the database without logging in; the
        // user must exist, since the lookup result is dereferenced.
        return issue_session(*own_db_, *user_id_by_name(*own_db_, user), 3600);
    }
    fs::path data_;
    std::unique_ptr<ServiceProcess> own_;
    std::unique_ptr<HttpClient> own_http_;
    std::unique_ptr<db::Database> own_db_;
};

// Each case pairs a name with a function that revokes agent1's access by writing to the database.
struct Revocation {
    const char* name;
    void (*apply)(db::Database& db);
};

class SocketOfARevokedCaller : public StaleSockets, public ::testing::WithParamInterface<Revocation> {};

TEST_P(SocketOfARevokedCaller, IsClosedAndGetsNoMoreCustomerText) {
    WsClient agent;
    ASSERT_EQ(agent.connect(url("/api/agent/ws/agent?token=" + token("agent1"))), 101);
    WsClient bystander; // admin_b of the other company is not affected
    ASSERT_EQ(bystander.connect(url("/api/agent/ws/agent?token=" + token("admin_b"))), 101);

    GetParam().apply(*own_db_);
    // With checks every second, three seconds leaves room for a few check rounds before the close
    // must have happened.
    EXPECT_TRUE(closed_within(agent, 3s)) << GetParam().name;
    EXPECT_FALSE(bystander.is_closed());
}

// The name generator turns each case into a test name suffix, e.g.
// SocketOfARevokedCaller.IsClosedAndGetsNoMoreCustomerText/user_disabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketOfARevokedCaller,
    ::testing::Values(
        Revocation{"user_disabled",
                   [](db::Database& db) { set_user_enabled(db, *user_id_by_name(db, "agent1"), false); }},
        Revocation{"company_disabled",
                   [](db::Database& db) {
                       // Looks up agent1's tenant so that the whole company is disabled, not just
                       // the user; the result of step is not checked, so agent1 must exist.
                       auto st = db.query("SELECT tenant_id FROM users WHERE username = 'agent1'");
                       st.step();
                       set_tenant_status(db, st.int64(0), "disabled");
                   }},
        Revocation{"session_expired",
                   [](db::Database& db) {
                       // An expiry of 0 puts every session of agent1 in the past, including the
                       // one the open socket was made with.
                       db.execute("UPDATE sessions SET expires_at = 0 WHERE user_id = ?",
                                  *user_id_by_name(db, "agent1"));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu::test
