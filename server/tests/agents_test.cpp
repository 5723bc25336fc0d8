// Agent accounts as an administrator manages them: quota, names, passwords, and what disabling
// or a new password does to an agent who is at work.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

class AgentsTest : public ConversationTest {
  protected:
    // Creates an agent as the given administrator; the body is sent unchanged, so a test can send
    // blank, padded or missing fields.
    HttpResult create(const std::string& admin, const nlohmann::json& body) {
        return http().post_json("/api/admin/agents", body, token_for(admin));
    }

    // Looks the agent up in the list the administrator sees through the API, not in the database,
    // so fields such as online, active and last_login are checked as the endpoint reports them;
    // after recording a failure it answers a null JSON value.
    nlohmann::json agent_named(const std::string& admin, const std::string& username) {
        auto r = http().get("/api/admin/agents", token_for(admin));
        EXPECT_EQ(r.status, 200) << r.body;
        nlohmann::json list = r.json();
        for (const auto& a : list["agents"])
            if (a["username"] == username) return a;
        ADD_FAILURE() << username << " is not listed: " << r.body;
        return nullptr;
    }

    std::int64_t id_of(const std::string& username) {
        auto st = db().query("SELECT id FROM users WHERE username = ?", username);
        EXPECT_TRUE(st.step()) << username;
        return st.int64(0);
    }

    bool user_exists(const std::string& username) {
        return db().query("SELECT 1 FROM users WHERE username = ?", username).step();
    }

    // Counts every user whose username is not empty; a refused creation must leave this number as
    // it was.
    std::int64_t user_count() {
        return count("SELECT COUNT(*) FROM users WHERE username <> ?", "");
    }

    HttpResult sign_in(const std::string& username, const std::string& password) {
        return http().post_json("/api/login", {{"username", username}, {"password", password}});
    }
};

// 乙方测试公司 is on the free plan (2 agents) and has one agent, agent_b.
TEST_F(AgentsTest, OnlyEnabledAgentsCountAgainstThePlansQuota) {
    // The free plan allows 2 agents and agent_b already holds one place, so b_two takes the last
    // one and b_three is refused with 403, a detail naming the limit, and no row written.
    ASSERT_EQ(create("admin_b", {{"username", "b_two"}, {"password", "secret1"}}).status, 200);

    auto full = create("admin_b", {{"username", "b_three"}, {"password", "secret1"}});
    EXPECT_EQ(full.status, 403) << full.body;
    EXPECT_NE(full.detail().find("2"), std::string::npos) << full.detail();
    EXPECT_FALSE(user_exists("b_three"));

    // A disabled agent frees its place; enabling it again needs a free place.
    std::string b_two = std::to_string(id_of("b_two"));
    // Disabling b_two leaves one enabled agent, so b_three now fits; enabling b_two again would
    // make 3 of 2, so the toggle is refused and b_two stays inactive.
    auto off = http().post_json("/api/admin/agents/" + b_two + "/toggle", {}, token_for("admin_b"));
    ASSERT_EQ(off.status, 200) << off.body;
    ASSERT_EQ(create("admin_b", {{"username", "b_three"}, {"password", "secret1"}}).status, 200);
    auto on = http().post_json("/api/admin/agents/" + b_two + "/toggle", {}, token_for("admin_b"));
    EXPECT_EQ(on.status, 403) << on.body;
    EXPECT_FALSE(agent_named("admin_b", "b_two")["active"]);

    auto list = http().get("/api/admin/agents", token_for("admin_b")).json();
    EXPECT_EQ(list["max_agents"], 2);
}

struct BadAgent {
    const char* name;
    nlohmann::json body;
    int status;
};

class AgentCreateRefusal : public AgentsTest, public ::testing::WithParamInterface<BadAgent> {};

// Each case must be refused with its own status and a non-empty detail, and the user count taken
// before must be unchanged, so no refused body writes a partial account.
TEST_P(AgentCreateRefusal, AnswersWithAReason) {
    std::int64_t before = user_count();
    auto r = create("admin", GetParam().body);
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_FALSE(r.detail().empty()) << r.body;
    EXPECT_EQ(user_count(), before);
}

// The lambda names each case by its `name` field, so a failing case is reported as, for example,
// Cases/AgentCreateRefusal.TakenOtherCase. The cases show that names are unique without regard to
// case and across companies, and that a 5-character password is one too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentCreateRefusal,
    ::testing::Values(
        BadAgent{"TakenInTheCompany", {{"username", "agent1"}, {"password", "secret1"}}, 409},
        BadAgent{"TakenOtherCase", {{"username", "Agent1"}, {"password", "secret1"}}, 409},
        BadAgent{"TakenInAnotherCompany", {{"username", "admin_b"}, {"password", "secret1"}}, 409},
        BadAgent{"BlankName", {{"username", "   "}, {"password", "secret1"}}, 422},
        BadAgent{"NameWithSpace", {{"username", "new agent"}, {"password", "secret1"}}, 422},
        BadAgent{"FiveCharPassword", {{"username", "newagent"}, {"password", "12345"}}, 422},
        BadAgent{"NoPassword", {{"username", "newagent"}}, 422}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentsTest, ANewAgentSignsInAndIsListedOnlineWithItsLastSignIn) {
    // The username is sent with spaces around it and listed as "newagent", so it is trimmed before
    // it is stored and checked.
    auto r = create("admin",
                    {{"username", " newagent "}, {"password", "secret1"}, {"nickname", "新坐席"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto before = agent_named("admin", "newagent");
    EXPECT_EQ(before["last_login"], "");
    EXPECT_FALSE(before["online"]);
    EXPECT_TRUE(before["active"]);

    auto login = sign_in("newagent", "secret1");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json()["role"], "agent");
    // Only connecting the agent's socket makes it count as online; signing in over HTTP leaves it
    // offline.
    WsClient ws;
    ASSERT_EQ(
        ws.connect(ws_url("/api/agent/ws/agent?token=" + login.json()["token"].get<std::string>())),
        101);
    auto after = agent_named("admin", "newagent");
    EXPECT_TRUE(after["online"]);
    // last_login is empty until the first sign-in and then 19 characters long, the length of a
    // date with its time to the second.
    EXPECT_EQ(after["last_login"].get<std::string>().size(), 19u) << after;
    EXPECT_EQ(after["nickname"], "新坐席");
    // Another company's administrator does not see it.
    auto other = http().get("/api/admin/agents", token_for("admin_b")).json();
    for (const auto& a : other["agents"])
        EXPECT_NE(a["username"], "newagent");
}

// Disabling an agent who holds the visitor's conversation must close its socket, tell the visitor
// the conversation is waiting again, offer it to the colleague who is online, and make its old
// token answer 401.
TEST_F(AgentsTest, DisablingClosesTheAgentsSocketAndQueuesItsConversations) {
    WsClient visitor, agent, colleague;
    std::string id = active_conversation(visitor, "agent1");
    std::string agent_token = token_for("agent1");
    ASSERT_EQ(agent.connect(ws_url("/api/agent/ws/agent?token=" + agent_token)), 101);
    open_agent(colleague, "agent2");

    auto r = http().post_json("/api/admin/agents/" + std::to_string(id_of("agent1")) + "/toggle",
                              {}, token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["active"]);

    EXPECT_TRUE(agent.wait_closed()) << "the disabled agent's socket is still open";
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_EQ(expect_frame(colleague, "new_session")["session_id"], id);
    EXPECT_EQ(http().get("/api/agent/sessions", agent_token).status, 401);
    // The conversation is back in the queue with no agent, and exactly one system message
    // containing 转回排队 records the hand-back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE session_id = ? AND status = 'waiting'"
                    " AND agent_id IS NULL",
                    id),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id ="
                    " m.conversation_id WHERE c.session_id = ? AND m.sender = 'system'"
                    " AND m.content LIKE '%转回排队%'",
                    id),
              1);
    // The colleague can take it over.
    EXPECT_EQ(
        http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent2")).status,
        200);
}

// An empty password makes the service choose one: six characters, all digits, answered in the
// response, and the old password, the old token and the open socket all stop working.
TEST_F(AgentsTest, AResetWithoutPasswordAnswersSixRandomDigitsOnceAndSignsTheAgentOut) {
    WsClient agent;
    std::string old_token = token_for("agent1");
    ASSERT_EQ(agent.connect(ws_url("/api/agent/ws/agent?token=" + old_token)), 101);
    std::string path = "/api/admin/agents/" + std::to_string(id_of("agent1")) + "/reset-password";

    auto r = http().post_json(path, {{"password", ""}}, token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string password = r.json()["password"];
    ASSERT_EQ(password.size(), 6u);
    EXPECT_EQ(password.find_first_not_of("0123456789"), std::string::npos) << password;
    EXPECT_TRUE(agent.wait_closed());
    EXPECT_EQ(http().get("/api/agent/sessions", old_token).status, 401);
    EXPECT_EQ(sign_in("agent1", "agent123").status, 400);
    EXPECT_EQ(sign_in("agent1", password).status, 200);
    // The chosen password must not appear anywhere in the service's log.
    EXPECT_EQ(service().log().find(password), std::string::npos) << "the password was logged";

    // A typed password is taken as it is and not answered back; a short one is refused.
    auto typed = http().post_json(path, {{"password", "typed-pass"}}, token_for("admin"));
    ASSERT_EQ(typed.status, 200) << typed.body;
    // A typed password is not echoed back: the response carries no password field.
    EXPECT_FALSE(typed.json().contains("password"));
    EXPECT_EQ(sign_in("agent1", "typed-pass").status, 200);
    EXPECT_EQ(http().post_json(path, {{"password", "12345"}}, token_for("admin")).status, 422);
}

TEST_F(AgentsTest, AvatarTakesAnUploadedPictureAndRefusesOtherAddresses) {
    std::string path = "/api/admin/agents/" + std::to_string(id_of("agent1")) + "/avatar";
    // sizeof png - 1 drops the literal's terminating zero, and building the std::string with that
    // length keeps the embedded zero bytes that would otherwise end the string early.
    const char png[] =
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89";
    auto upload =
        http().post_multipart("/api/upload?folder=avatar", "file", "a.png",
                              std::string(png, sizeof png - 1), "image/png", token_for("admin"));
    ASSERT_EQ(upload.status, 200) << upload.body;
    std::string url = upload.json()["url"];

    ASSERT_EQ(http().post_json(path, {{"avatar", url}}, token_for("admin")).status, 200);
    EXPECT_EQ(agent_named("admin", "agent1")["avatar"], url);
    // The part from /uploads/ on is fetched as a path on the same service, so the stored avatar is
    // a file the service serves itself.
    EXPECT_EQ(http().get(url.substr(url.find("/uploads/"))).status, 200);
    EXPECT_EQ(
        http().post_json(path, {{"avatar", "javascript:alert(1)"}}, token_for("admin")).status,
        422);
    // An empty avatar is accepted and clears the picture.
    ASSERT_EQ(http().post_json(path, {{"avatar", ""}}, token_for("admin")).status, 200);
    EXPECT_EQ(agent_named("admin", "agent1")["avatar"], "");
}

} // namespace
} // namespace yanchu::test
