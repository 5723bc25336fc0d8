// Conversations end to end against the real service: the visitor socket, the bot, the queue,
// the agents' calls and socket, tenant isolation and ratings.
#include "conversation_helpers.hpp"

#include "core/clock.hpp"

#include <ctime>
#include <thread>

namespace yanchu::test {
namespace {

using Conversations = ConversationTest;

// A first start_chat for a client id answers reused=false, status ai, the tenant's welcome text
// and four quick questions.
TEST_F(Conversations, VisitorGetsWelcomeQuickQuestionsBotAnswerAndFallback) {
    auto session = start_chat("c-bot");
    EXPECT_FALSE(session["reused"].get<bool>());
    EXPECT_EQ(session["status"], "ai");
    EXPECT_EQ(session["welcome"],
              "您好，欢迎咨询砚川演示公司！我是智能客服小砚，请问有什么可以帮您？");
    ASSERT_EQ(session["quick_questions"].size(), 4u);
    std::string id = session["session_id"];

    WsClient visitor;
    open_visitor(visitor, id);

    // A quick question is answered from the knowledge entry that lists it.
    visitor.send({{"type", "message"}, {"content", session["quick_questions"][1]}});
    // The visitor's own message comes back first as an echo with sender customer; a typing frame
    // and then the bot's answer follow.
    auto echo = expect_frame(visitor, "message");
    EXPECT_EQ(echo["sender"], "customer");
    EXPECT_TRUE(echo["echo"].get<bool>());
    expect_frame(visitor, "typing");
    auto answer = expect_frame(visitor, "message");
    EXPECT_EQ(answer["sender"], "ai");
    // The quick question at index 1 must be answered with text containing 申请退款, from the knowledge
    // entry that lists that question.
    EXPECT_NE(answer["content"].get<std::string>().find("申请退款"), std::string::npos)
        << answer.dump();

    // Nothing matches: the settings' fallback answer, and the question is kept as a miss.
    visitor.send({{"type", "message"}, {"content", "火星上能收到快递吗"}});
    expect_frame(visitor, "typing");
    auto fallback = expect_frame(visitor, "message");
    // expect_frame matches on type alone, and the customer echo is also a "message" frame, so any
    // echo still waiting is skipped until the bot reply arrives.
    while (fallback["sender"] == "customer")
        fallback = expect_frame(visitor, "message");
    EXPECT_EQ(fallback["sender"], "ai");
    EXPECT_EQ(fallback["content"],
              "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。");
    // The unmatched question is recorded once as a miss. Two ai rows are then expected for this
    // conversation: the quick answer and the fallback.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM knowledge_misses WHERE question = ?", "火星上能收到快递吗"), 1);

    // Both turns are stored with their senders.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id = m.conversation_id"
              " WHERE c.session_id = ? AND m.sender = 'ai'",
              id),
        2);
}

// With lang "en", both the quick questions and the fallback answer come back in English.
TEST_F(Conversations, EnglishVisitorGetsEnglishTexts) {
    auto session = start_chat("c-en", "http://localhost/chat", "", "en");
    EXPECT_EQ(session["quick_questions"][0], "Business hours?");
    WsClient visitor;
    open_visitor(visitor, session["session_id"]);
    visitor.send({{"type", "message"}, {"content", "Can I pay with seashells?"}});
    expect_frame(visitor, "typing");
    EXPECT_EQ(
        expect_frame(visitor, "message")["content"],
        "Sorry, I cannot answer this accurately at the moment. Please contact a human agent.");
}

// Only agents of the conversation's tenant hear about it: agent1 gets new_session, while agent_b
// gets no frame and cannot find the record in its own list.
TEST_F(Conversations, TransferQueuesAndTellsOnlyTheTenantsAgents) {
    WsClient agent1, agent_b, visitor;
    open_agent(agent1, "agent1");
    open_agent(agent_b, "agent_b");
    std::string id = queued_conversation(visitor);

    auto event = expect_frame(agent1, "new_session");
    EXPECT_EQ(event["session_id"], id);
    EXPECT_FALSE(saw_frame(agent_b, "new_session"));

    auto list = list_for("agent1");
    const auto* record = find_record(list, id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["status"], "waiting");
    EXPECT_TRUE((*record)["transferred"].get<bool>());
    // Right after queueing, wait_seconds must be present and not negative.
    EXPECT_GE((*record)["wait_seconds"].get<int>(), 0);
    EXPECT_EQ(find_record(list_for("agent_b"), id), nullptr);

    // Asking again does not queue twice.
    visitor.send({{"type", "transfer"}});
    // A second transfer request answers "waiting" again but sends no second new_session to agent1.
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_FALSE(saw_frame(agent1, "new_session"));
}

// transferred_at is moved 7200 s back in local time. While the conversation is queued, the wait
// counts up to now, so it must be at least 7200 and below 7260, which leaves a minute of slack.
TEST_F(Conversations, TheWaitRunsUntilNowWhileQueuedAndUntilAnAgentTookIt) {
    WsClient visitor;
    std::string id = queued_conversation(visitor, "c-waited");
    db().execute("UPDATE conversations SET transferred_at = ? WHERE session_id = ?",
                 iso_local(std::time(nullptr) - 7200), id);
    auto before = list_for("agent1");
    const auto* queued = find_record(before, id);
    ASSERT_NE(queued, nullptr);
    EXPECT_GE((*queued)["wait_seconds"].get<int>(), 7200);
    EXPECT_LT((*queued)["wait_seconds"].get<int>(), 7260);

    ASSERT_EQ(http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent1")).status,
              200);
    // After the accept, the two timestamps are rewritten 200 s apart. The wait then counts from
    // transfer to acceptance and no longer depends on the clock, so it is exactly 200.
    db().execute("UPDATE conversations SET transferred_at = '2026-05-01T08:00:00',"
                 " accepted_at = '2026-05-01T08:03:20' WHERE session_id = ?",
                 id);
    auto after = list_for("agent1");
    const auto* taken = find_record(after, id);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ((*taken)["wait_seconds"], 200);
}

// Typing the request for a human as an ordinary message also queues the conversation, with
// transfer_trigger 'explicit_request'.
TEST_F(Conversations, TypedRequestForAHumanQueuesToo) {
    WsClient visitor;
    std::string id = start_chat("c-typed")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "我要转人工"}});
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE session_id = ? AND status = 'waiting'"
                    " AND transfer_trigger = 'explicit_request'",
                    id),
              1);
}

// Two threads, each with its own HttpClient on the service URL, accept the same queued
// conversation. Each writes only its own slot in `results`, and both are joined before the results
// are read.
TEST_F(Conversations, OnlyOneOfTwoConcurrentAcceptsWins) {
    WsClient visitor, agent2_socket;
    open_agent(agent2_socket, "agent2");
    std::string id = queued_conversation(visitor);
    std::string base = service().base_url();
    std::string tokens[2] = {token_for("agent1"), token_for("agent2")};
    HttpResult results[2];
    std::thread racers[2];
    for (int i = 0; i < 2; ++i)
        racers[i] = std::thread([&, i] {
            HttpClient client(base);
            results[i] = client.post_json("/api/agent/accept", {{"session_id", id}}, tokens[i]);
        });
    for (auto& t : racers)
        t.join();

    // Each comparison adds 1 on a 200, so `winners` counts the successful accepts; exactly one
    // must win.
    int winners = (results[0].status == 200) + (results[1].status == 200);
    ASSERT_EQ(winners, 1) << results[0].body << " / " << results[1].body;
    // Whichever request did not get 200 must be refused with 409 and a detail containing 已被坐席.
    const HttpResult& loser = results[0].status == 200 ? results[1] : results[0];
    EXPECT_EQ(loser.status, 409);
    EXPECT_NE(loser.detail().find("已被坐席"), std::string::npos) << loser.detail();

    auto joined = expect_frame(visitor, "agent_joined");
    // The joined agent is whichever racer won, so either display name is accepted.
    EXPECT_TRUE(joined["agent"] == "坐席小砚" || joined["agent"] == "坐席小川");
    // agent2's socket must receive session_taken whichever request won.
    EXPECT_EQ(expect_frame(agent2_socket, "session_taken")["session_id"], id);
}

// A conversation the bot still handles cannot be accepted (409). Accepting one you already hold
// also gets 409, with the fixed detail 您已接入该会话.
TEST_F(Conversations, AcceptRefusesWhatIsNotQueued) {
    WsClient visitor;
    std::string bot_only = start_chat("c-ai")["session_id"];
    auto r = http().post_json("/api/agent/accept", {{"session_id", bot_only}}, token_for("agent1"));
    EXPECT_EQ(r.status, 409);
    EXPECT_FALSE(r.detail().empty());

    std::string id = active_conversation(visitor, "agent1");
    r = http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent1"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.detail(), "您已接入该会话");
}

TEST_F(Conversations, MessagesTravelBothWaysAndHistoryMarksRead) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    std::string agent = token_for("agent1");

    visitor.send({{"type", "message"}, {"content", "请问发货了吗"}});
    auto event = expect_frame(agent1, "new_message");
    EXPECT_EQ(event["session_id"], id);
    EXPECT_EQ(event["content"], "请问发货了吗");
    // The visitor's message raises unread to 1 and becomes the record's last_message.
    EXPECT_EQ((*find_record(list_for("agent1"), id))["unread"], 1);
    EXPECT_EQ((*find_record(list_for("agent1"), id))["last_message"], "请问发货了吗");

    auto history = http().get("/api/agent/sessions/" + id + "/history", agent);
    ASSERT_EQ(history.status, 200) << history.body;
    EXPECT_EQ(history.json()["session"]["session_id"], id);
    auto messages = history.json()["messages"];
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["sender"], "customer");
    // Only the history request came between the two list reads, so fetching history is what
    // cleared unread.
    EXPECT_EQ((*find_record(list_for("agent1"), id))["unread"], 0);

    auto text =
        http().post_json("/api/agent/message",
                         {{"session_id", id}, {"content", "已发货"}, {"media_type", ""}}, agent);
    ASSERT_EQ(text.status, 200) << text.body;
    auto reply = expect_frame(visitor, "message");
    // Skips any other "message" frames until the agent's reply reaches the visitor.
    while (reply["sender"] != "agent")
        reply = expect_frame(visitor, "message");
    EXPECT_EQ(reply["content"], "已发货");
    // The sending agent's own socket is told the conversation changed.
    EXPECT_EQ(expect_frame(agent1, "message_update")["session_id"], id);

    // A file message has empty content and carries its URL, name and size in their own fields.
    auto file = http().post_json("/api/agent/message",
                                 {{"session_id", id},
                                  {"content", ""},
                                  {"media_type", "file"},
                                  {"media_url", "http://127.0.0.1/uploads/chat/a.pdf"},
                                  {"file_name", "发货单.pdf"},
                                  {"file_size", 1024}},
                                 agent);
    ASSERT_EQ(file.status, 200) << file.body;
    auto media = expect_frame(visitor, "message");
    EXPECT_EQ(media["media_type"], "file");
    EXPECT_EQ(media["file_name"], "发货单.pdf");
}

// Media addresses with script or data schemes, or with no scheme ("//host"), are refused with 422
// on the agent endpoint. On the visitor socket the same kind of address gets an error frame with a
// reason.
TEST_F(Conversations, HostileMediaAddressesAreRefused) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1");
    for (const char* url : {"javascript:alert(1)", "data:text/html,<script>1</script>",
                            "//evil.example/x", "vbscript:x"}) {
        auto r = http().post_json("/api/agent/message",
                                  {{"session_id", id},
                                   {"content", "x"},
                                   {"media_type", "link"},
                                   {"media_url", url},
                                   {"file_name", "x"}},
                                  token_for("agent1"));
        EXPECT_EQ(r.status, 422) << url;
    }
    visitor.send({{"type", "message"},
                  {"content", "x"},
                  {"media_type", "image"},
                  {"media_url", "javascript:alert(1)"},
                  {"file_name", "x"}});
    EXPECT_FALSE(expect_frame(visitor, "error")["detail"].get<std::string>().empty());
}

// One row of the send-permission table; `name` becomes the suffix of the generated test name.
struct SendCase {
    const char* name;
    const char* sender; // who posts the message
    const char* state;  // waiting, active (held by agent1) or closed
    int status;
};

class MessagePermissions : public ConversationTest,
                           public ::testing::WithParamInterface<SendCase> {};

TEST_P(MessagePermissions, AreRefusedUnlessTheSenderHoldsAnActiveConversation) {
    const SendCase& c = GetParam();
    WsClient visitor;
    // Every state except waiting starts active and held by agent1; the closed case then closes it
    // below.
    std::string id = std::string(c.state) == "waiting" ? queued_conversation(visitor)
                                                       : active_conversation(visitor, "agent1");
    if (std::string(c.state) == "closed") {
        auto r =
            http().post_json("/api/agent/close", {{"session_id", id}, {"summary", "其他：结束"}},
                             token_for("agent1"));
        ASSERT_EQ(r.status, 200) << r.body;
    }
    auto r = http().post_json("/api/agent/message",
                              {{"session_id", id}, {"content", "你好"}, {"media_type", ""}},
                              token_for(c.sender));
    EXPECT_EQ(r.status, c.status) << r.body;
    // A refusal must explain itself with a non-empty detail.
    if (c.status != 200) EXPECT_FALSE(r.detail().empty());
}

// Only agent1 sending in the active conversation it holds gets 200. Waiting or closed states give
// 409, a same-tenant agent or admin who does not hold it gets 403, and the other tenant's agent
// gets 404.
INSTANTIATE_TEST_SUITE_P(Cases, MessagePermissions,
                         ::testing::Values(SendCase{"HolderOfActive", "agent1", "active", 200},
                                           SendCase{"QueuedNotActive", "agent1", "waiting", 409},
                                           SendCase{"ClosedConversation", "agent1", "closed", 409},
                                           SendCase{"AnotherAgentsConversation", "agent2", "active",
                                                    403},
                                           SendCase{"AdminNotHolding", "admin", "active", 403},
                                           SendCase{"OtherTenantsAgent", "agent_b", "active", 404}),
                         [](const auto& info) { return std::string(info.param.name); });

// For another tenant's agent, history, accept and close answer 404 with exactly the body of a
// session that does not exist, so the answer does not show whether the conversation exists.
TEST_F(Conversations, AnotherTenantsConversationDoesNotExist) {
    WsClient visitor;
    std::string id = queued_conversation(visitor);
    std::string b = token_for("agent_b");
    auto history = http().get("/api/agent/sessions/" + id + "/history", b);
    auto accept = http().post_json("/api/agent/accept", {{"session_id", id}}, b);
    auto close = http().post_json("/api/agent/close", {{"session_id", id}, {"summary", "x"}}, b);
    auto unknown = http().get("/api/agent/sessions/nope/history", b);
    for (const HttpResult* r : {&history, &accept, &close}) {
        EXPECT_EQ(r->status, 404) << r->body;
        EXPECT_EQ(r->body, unknown.body);
    }
}

// A rating is refused before the close. A blank summary is refused, and a proper close stores the
// status, the summary and closed_at. After that, a star count of 9 is refused and 4 stars with a
// note are stored.
TEST_F(Conversations, CloseWithSummaryThenRatingIsStored) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    std::string agent = token_for("agent1");

    // Rating before the end is refused.
    visitor.send({{"type", "rate"}, {"star", 5}, {"note", ""}});
    expect_frame(visitor, "error");

    // A summary made only of spaces is refused with 422, the same as an empty one.
    auto empty =
        http().post_json("/api/agent/close", {{"session_id", id}, {"summary", "  "}}, agent);
    EXPECT_EQ(empty.status, 422);
    auto r = http().post_json("/api/agent/close",
                              {{"session_id", id}, {"summary", "售后问题：已退款"}}, agent);
    ASSERT_EQ(r.status, 200) << r.body;
    expect_frame(visitor, "agent_ended");
    EXPECT_EQ(expect_frame(agent1, "message_update")["session_id"], id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE session_id = ? AND status = 'closed'"
                    " AND summary = '售后问题：已退款' AND closed_at IS NOT NULL",
                    id),
              1);
    EXPECT_EQ((*find_record(list_for("agent1"), id))["status"], "closed");

    visitor.send({{"type", "rate"}, {"star", 9}, {"note", ""}});
    expect_frame(visitor, "error");
    visitor.send({{"type", "rate"}, {"star", 4}, {"note", "很耐心"}});
    expect_frame(visitor, "rate_ok");
    auto st = db().query("SELECT r.stars, r.note FROM ratings r JOIN conversations c"
                         " ON c.id = r.conversation_id WHERE c.session_id = ?",
                         id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 4);
    EXPECT_EQ(st.text(1), "很耐心");

    // A second rating replaces the first: still one per conversation.
    visitor.send({{"type", "rate"}, {"star", 5}, {"note", ""}});
    // The second rating answers rate_ok but leaves one row for the conversation.
    expect_frame(visitor, "rate_ok");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM ratings r JOIN conversations c ON c.id = r.conversation_id"
              " WHERE c.session_id = ?",
              id),
        1);
}

// After a close, the same conversation is answered by the bot again and can be queued again;
// agent1 gets new_session and agent2 sees it waiting in its list.
TEST_F(Conversations, EndedConversationGoesBackToTheBotAndCanQueueAgain) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = active_conversation(visitor, "agent1", "c-again");
    ASSERT_EQ(http()
                  .post_json("/api/agent/close", {{"session_id", id}, {"summary", "其他：好"}},
                             token_for("agent1"))
                  .status,
              200);
    expect_frame(visitor, "agent_ended");

    visitor.send({{"type", "message"}, {"content", "公司地址在哪里？"}});
    expect_frame(visitor, "typing");
    EXPECT_EQ(expect_frame(visitor, "message")["sender"], "ai");

    visitor.send({{"type", "transfer"}});
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_EQ(expect_frame(agent1, "new_session")["session_id"], id);
    auto list = list_for("agent2");
    const auto* record = find_record(list, id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["status"], "waiting");
}

TEST_F(Conversations, AiSwitchedOffSendsTheFirstEnquiryToAHuman) {
    // The update has no tenant filter, so it sets ai_enabled to false in every settings row with
    // that key. The first enquiry is then queued at once, with transfer_trigger 'manual'.
    db().execute("UPDATE tenant_settings SET value = 'false' WHERE key = 'ai_enabled'");
    WsClient visitor;
    std::string id = start_chat("c-manual")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "如何申请退款？"}});
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE session_id = ?"
                    " AND transfer_trigger = 'manual'",
                    id),
              1);
}

// A conversation is continued only when the same client id comes back with its session id; another
// client id, or an empty one, gets a new session.
TEST_F(Conversations, ContinuedOnlyForTheSameBrowser) {
    std::string id = start_chat("c-owner")["session_id"];

    auto same = start_chat("c-owner", "http://localhost/chat", id);
    EXPECT_TRUE(same["reused"].get<bool>());
    EXPECT_EQ(same["session_id"], id);

    for (const char* other : {"c-stranger", ""}) {
        auto r = start_chat(other, "http://localhost/chat", id);
        EXPECT_FALSE(r["reused"].get<bool>()) << other;
        EXPECT_NE(r["session_id"], id) << other;
    }
}

// A closed conversation is not continued even for the same client id; a new session id is issued.
TEST_F(Conversations, ClosedConversationIsNotContinued) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1", "c-closed");
    ASSERT_EQ(http()
                  .post_json("/api/agent/close", {{"session_id", id}, {"summary", "其他：好"}},
                             token_for("agent1"))
                  .status,
              200);
    auto again = start_chat("c-closed", "http://localhost/chat", id);
    EXPECT_FALSE(again["reused"].get<bool>());
    EXPECT_NE(again["session_id"], id);
}

// The `channel` parameter of the page address picks the tenant: a percent-encoded hyphen still
// matches b-web and a fragment is ignored. An unknown key, no key or an empty source falls back to
// the other tenant.
TEST_F(Conversations, ChannelKeyInThePageAddressChoosesTheTenant) {
    std::int64_t b = tenant_id("乙方测试公司");
    db().execute("INSERT INTO web_channel_keys(channel_key, tenant_id) VALUES('b-web', ?)", b);
    struct Case {
        const char* source;
        std::int64_t tenant;
    } cases[] = {
        {"http://localhost/chat?channel=b-web", b},
        {"http://localhost/chat?lang=en&channel=b%2Dweb#top", b},
        {"http://localhost/chat?channel=demo-web", tenant_id("砚川演示公司")},
        {"http://localhost/chat?channel=unknown", tenant_id("砚川演示公司")},
        {"http://localhost/chat", tenant_id("砚川演示公司")},
        {"", tenant_id("砚川演示公司")},
    };
    for (const Case& c : cases) {
        std::string id = start_chat("c-key", c.source)["session_id"];
        auto st = db().query("SELECT tenant_id FROM conversations WHERE session_id = ?", id);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.int64(0), c.tenant) << c.source;
    }

    // A conversation of one tenant is not continued under another tenant's key.
    std::string a_id = start_chat("c-key")["session_id"];
    // A conversation started under the fallback tenant is not continued when the same client id
    // comes back under b-web's key.
    auto r = start_chat("c-key", "http://localhost/chat?channel=b-web", a_id);
    EXPECT_FALSE(r["reused"].get<bool>());
}

// An invalid or missing token is refused with 401 and "super" with 403, while admin is upgraded
// (101).
TEST_F(Conversations, AgentSocketChecksItsToken) {
    WsClient bad, none, operator_socket, good;
    EXPECT_EQ(bad.connect(ws_url("/api/agent/ws/agent?token=not-a-token")), 401);
    EXPECT_EQ(none.connect(ws_url("/api/agent/ws/agent")), 401);
    EXPECT_EQ(operator_socket.connect(ws_url("/api/agent/ws/agent?token=" + token_for("super"))),
              403);
    EXPECT_EQ(good.connect(ws_url("/api/agent/ws/agent?token=" + token_for("admin"))), 101);
}

// A socket for an unknown session id is still upgraded (101), but a message sent on it gets no
// frame within 500 ms.
TEST_F(Conversations, VisitorSocketOfAnUnknownConversationIsClosed) {
    WsClient ws;
    ASSERT_EQ(ws.connect(ws_url("/api/ws/chat/0123456789abcdef")), 101);
    ws.send({{"type", "message"}, {"content", "你好"}});
    EXPECT_FALSE(ws.receive(std::chrono::milliseconds(500)).has_value());
}

// An agent's list holds its own conversations but not another agent's; the admin's list holds
// both. A conversation only the bot handles is in no list, the admin's included.
TEST_F(Conversations, AgentsListShowsQueueAndOwnConversationsAdminSeesAll) {
    WsClient v1, v2;
    std::string mine = active_conversation(v1, "agent1", "c-1");
    std::string theirs = active_conversation(v2, "agent2", "c-2");
    auto agent_list = list_for("agent1");
    EXPECT_NE(find_record(agent_list, mine), nullptr);
    EXPECT_EQ(find_record(agent_list, theirs), nullptr);
    auto admin_list = list_for("admin");
    EXPECT_NE(find_record(admin_list, mine), nullptr);
    EXPECT_NE(find_record(admin_list, theirs), nullptr);
    // A conversation the bot still handles is in nobody's list.
    std::string bot_only = start_chat("c-3")["session_id"];
    EXPECT_EQ(find_record(list_for("admin"), bot_only), nullptr);
}

} // namespace
} // namespace yanchu::test
