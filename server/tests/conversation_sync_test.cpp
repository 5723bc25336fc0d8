// Incremental sync and exactly-once sends: sequence numbers on every frame, the visitor's
// replay of missed frames, the list's changes since a cursor, history pages, and messages
// retried under the same client id stored once.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

// Adds helpers over ConversationTest for the agent list's change feed, the visitor's replay of
// missed frames, agent sends keyed by a client message id, and a count of stored messages by exact
// content.
class ConversationSync : public ConversationTest {
  protected:
    // Asks for list records changed after `since`; the tests use 0 to get the full list plus a
    // cursor, then pass that cursor back. A status other than 200 fails the test, but the body is
    // still parsed and returned.
    nlohmann::json changes_for(const std::string& username, std::int64_t since) {
        auto r =
            http().get("/api/agent/sessions?since=" + std::to_string(since), token_for(username));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // Reads the frames of conversation `id` numbered after `after`, with no token, as the
    // visitor's page would; the answer holds `events` and a `more` flag.
    nlohmann::json missed(const std::string& id, std::int64_t after) {
        auto r =
            http().get("/api/chat/events?session_id=" + id + "&after=" + std::to_string(after));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // Returns the raw result rather than asserting, so callers can check refusals (409, 422) as
    // well as the stored message. Sending the same `client_msg_id` again is what the tests treat
    // as a retry.
    HttpResult agent_says(const std::string& id, const std::string& text,
                          const std::string& client_msg_id, const std::string& agent = "agent1") {
        return http().post_json("/api/agent/message",
                                {{"session_id", id},
                                 {"content", text},
                                 {"media_type", ""},
                                 {"client_msg_id", client_msg_id}},
                                token_for(agent));
    }

    // Matches content exactly across every conversation, so each test sends texts that no other
    // step in it uses.
    std::int64_t messages_with(const std::string& content) {
        return count("SELECT COUNT(*) FROM messages WHERE content = ?", content);
    }
};

// Two identical sends under one client id must give one stored row, both answers must carry the
// same message id, and the visitor must get one frame.
TEST_F(ConversationSync, AgentSendRetriedWithTheSameClientIdIsStoredOnce) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1");
    auto first = agent_says(id, "您好，已为您查询", "k-1");
    ASSERT_EQ(first.status, 200) << first.body;
    auto again = agent_says(id, "您好，已为您查询", "k-1");
    ASSERT_EQ(again.status, 200) << again.body;

    EXPECT_EQ(first.json()["message"]["id"], again.json()["message"]["id"]);
    EXPECT_EQ(again.json()["message"]["client_msg_id"], "k-1");
    EXPECT_EQ(messages_with("您好，已为您查询"), 1);
    auto reply = expect_frame(visitor, "message");
    EXPECT_EQ(reply["client_msg_id"], "k-1");
    // saw_frame drains for 400 ms; another "message" frame here would mean the retry was pushed to
    // the visitor even though no second row was stored.
    EXPECT_FALSE(saw_frame(visitor, "message")) << "the retry reached the visitor again";

    // Another id is another message; an over-long id is refused.
    ASSERT_EQ(agent_says(id, "您好，已为您查询", "k-2").status, 200);
    EXPECT_EQ(messages_with("您好，已为您查询"), 2);
    // A 65-character client id, one character longer than any id used elsewhere, is refused with
    // 422 and a non-empty reason rather than a fixed text.
    auto refused = agent_says(id, "x", std::string(65, 'k'));
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_FALSE(refused.detail().empty());
}

// Once the conversation is closed, a new send gets 409, yet a retry of "k-last", which was stored
// before the close, still gets 200 and adds no row. So the stored-send lookup has to answer before
// the closed state is checked.
TEST_F(ConversationSync, RetryOfAStoredSendIsAnsweredEvenAfterTheConversationClosed) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1");
    ASSERT_EQ(agent_says(id, "最后一句", "k-last").status, 200);
    auto closed = http().post_json("/api/agent/close", {{"session_id", id}, {"summary", "其他：x"}},
                                   token_for("agent1"));
    ASSERT_EQ(closed.status, 200) << closed.body;
    auto retried = agent_says(id, "最后一句", "k-last");
    EXPECT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(messages_with("最后一句"), 1);
    EXPECT_EQ(agent_says(id, "新的一句", "k-new").status, 409);
}

// Visitor retries go over the socket: each send gets an echo frame carrying the stored message's
// id, while the agent socket hears new_message only for the first.
TEST_F(ConversationSync, VisitorSendRetriedWithTheSameClientIdReachesTheAgentOnce) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    nlohmann::json message = {
        {"type", "message"}, {"content", "我的订单"}, {"client_msg_id", "v-1"}};
    visitor.send(message);
    auto echo = expect_frame(visitor, "message");
    EXPECT_EQ(echo["client_msg_id"], "v-1");
    // `echo` marks the visitor's own message coming back, which tells it apart from a reply that
    // is also a "message" frame.
    EXPECT_TRUE(echo["echo"].get<bool>());
    expect_frame(agent1, "new_message");

    visitor.send(message);
    auto again = expect_frame(visitor, "message");
    // The second echo must carry the first message's id, showing the retry was answered from the
    // stored row.
    EXPECT_EQ(again["id"], echo["id"]) << "the retry must answer the stored message";
    EXPECT_FALSE(saw_frame(agent1, "new_message")) << "the agent heard the retry again";
    EXPECT_EQ(messages_with("我的订单"), 1);
}

TEST_F(ConversationSync, VisitorReplaysExactlyTheFramesItsSocketMissed) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1");
    // Posting the session again with the same client id and session id returns the conversation's
    // current sequence number. agent_joined has already been sent, so it is above 0, and it is the
    // cursor a reconnecting visitor would replay from.
    std::int64_t before = start_chat("c-active", "http://localhost/chat", id)["seq"];
    ASSERT_GT(before, 0) << "agent_joined is numbered";
    // Closing the socket before the three sends makes them frames this visitor never received.
    visitor.close();

    for (const char* text : {"第一句", "第二句", "第三句"})
        ASSERT_EQ(agent_says(id, text, std::string("k-") + text).status, 200);

    // Exactly three events with more=false means the whole gap fits in one answer and nothing
    // older than `before` is repeated.
    auto replay = missed(id, before);
    ASSERT_EQ(replay["events"].size(), 3u) << replay.dump();
    EXPECT_FALSE(replay["more"].get<bool>());
    std::int64_t last = before;
    std::vector<std::string> texts;
    for (const auto& frame : replay["events"]) {
        EXPECT_EQ(frame["type"], "message");
        // Starting from `before`, each seq must be strictly greater than the one before it.
        EXPECT_GT(frame["seq"].get<std::int64_t>(), last) << "frames come in order";
        last = frame["seq"];
        texts.push_back(frame["content"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"第一句", "第二句", "第三句"}));
    // Asking after the last replayed seq returns nothing, so `after` excludes the number it is
    // given.
    EXPECT_TRUE(missed(id, last)["events"].empty());

    // A live frame carries the number the replay would have given it.
    WsClient again;
    open_visitor(again, id);
    ASSERT_EQ(agent_says(id, "第四句", "k-4").status, 200);
    // The live frame's seq continues past the last replayed one, so one cursor serves both the
    // replay and the live socket.
    EXPECT_GT(expect_frame(again, "message")["seq"].get<std::int64_t>(), last);

    // An unknown session answers 404; a non-numeric `after` answers 422.
    EXPECT_EQ(http().get("/api/chat/events?session_id=nope&after=0").status, 404);
    EXPECT_EQ(http().get("/api/chat/events?session_id=" + id + "&after=x").status, 422);
}

// Agent frames carry their own seq and the changed list record under `conversation`, so an agent
// page can update its list from the frame alone.
TEST_F(ConversationSync, AgentFramesCarryTheirNumberAndTheChangedRecord) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = queued_conversation(visitor);
    auto queued = expect_frame(agent1, "new_session");
    EXPECT_EQ(queued["session_id"], id);
    EXPECT_EQ(queued["conversation"]["status"], "waiting");
    // On the frame for a newly queued conversation, the record's seq equals the frame's seq.
    EXPECT_EQ(queued["conversation"]["seq"], queued["seq"]);

    visitor.send({{"type", "message"}, {"content", "还在吗"}});
    auto message = expect_frame(agent1, "new_message");
    EXPECT_GT(message["seq"].get<std::int64_t>(), queued["seq"].get<std::int64_t>());
    EXPECT_EQ(message["conversation"]["last_message"], "还在吗");
    // One visitor message that no agent has read yet gives unread = 1.
    EXPECT_EQ(message["conversation"]["unread"], 1);
    EXPECT_EQ(message["message"]["content"], "还在吗");
    EXPECT_TRUE(message["message"]["id"].is_number());
}

TEST_F(ConversationSync, PollAnswersOnlyWhatChangedSinceItsCursor) {
    WsClient quiet, busy;
    std::string unchanged = queued_conversation(quiet, "c-quiet");
    // Cursor 0 answers full=true with every visible record, plus the cursor to use next.
    auto first = changes_for("agent1", 0);
    EXPECT_TRUE(first["full"].get<bool>());
    ASSERT_NE(find_record(first["items"], unchanged), nullptr);
    std::int64_t cursor = first["cursor"];

    // Polling again with that cursor before anything changes returns no items.
    EXPECT_TRUE(changes_for("agent1", cursor)["items"].empty()) << "nothing changed";

    std::string id = queued_conversation(busy, "c-busy");
    auto delta = changes_for("agent1", cursor);
    // After one more conversation is queued, the poll is a delta (full=false) holding only that
    // record, and the cursor moves forward.
    EXPECT_FALSE(delta["full"].get<bool>());
    ASSERT_EQ(delta["items"].size(), 1u) << delta.dump();
    EXPECT_EQ(delta["items"][0]["session_id"], id);
    EXPECT_GT(delta["cursor"].get<std::int64_t>(), cursor);
    cursor = delta["cursor"];

    // Taken by agent2: agent1 no longer sees it, the administrator does.
    ASSERT_EQ(
        http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent2")).status,
        200);
    // Once agent2 accepts it, the conversation leaves agent1's view: the delta names it under
    // `removed` and lists no items. The admin still gets it as an item, now active, with
    // viewer.sees_all set.
    auto for_agent1 = changes_for("agent1", cursor);
    EXPECT_TRUE(for_agent1["items"].empty());
    EXPECT_EQ(for_agent1["removed"], nlohmann::json::array({id}));
    auto for_admin = changes_for("admin", cursor);
    ASSERT_EQ(for_admin["items"].size(), 1u);
    EXPECT_EQ(for_admin["items"][0]["status"], "active");
    EXPECT_TRUE(for_admin["viewer"]["sees_all"].get<bool>());

    // A negative cursor is refused with 422.
    EXPECT_EQ(http().get("/api/agent/sessions?since=-1", token_for("agent1")).status, 422);
}

TEST_F(ConversationSync, HistoryComesInPagesNewestFirst) {
    WsClient visitor;
    std::string id = active_conversation(visitor, "agent1");
    // Each of the sixty sends gets its own client id, so none of them is taken for a retry.
    for (int i = 1; i <= 60; ++i)
        ASSERT_EQ(agent_says(id, "消息" + std::to_string(i), "p-" + std::to_string(i)).status, 200);
    std::string agent = token_for("agent1");
    std::string base = "/api/agent/sessions/" + id + "/history";

    // limit=25 returns the newest 25 in ascending order: 60 − 25 + 1 = 36, so 消息36 comes first and
    // 消息60 last, and has_more is true.
    auto newest = http().get(base + "?limit=25", agent).json();
    ASSERT_EQ(newest["messages"].size(), 25u);
    EXPECT_TRUE(newest["has_more"].get<bool>());
    EXPECT_EQ(newest["messages"].back()["content"], "消息60");
    EXPECT_EQ(newest["messages"].front()["content"], "消息36");

    // The oldest id on a page is the `before` cursor for the next page, which then ends with 消息35,
    // the message just before it.
    std::int64_t oldest = newest["messages"].front()["id"];
    auto older = http().get(base + "?limit=25&before=" + std::to_string(oldest), agent).json();
    EXPECT_EQ(older["messages"].back()["content"], "消息35");

    // Everything up to the first messages, then nothing more.
    auto all = http().get(base, agent).json()["messages"];
    // With no limit the tests take the first element as the conversation's oldest message.
    std::int64_t first_id = all.front()["id"];
    // before = first_id + 3 with a large limit must return three messages and has_more=false,
    // which holds only if the oldest three ids are first_id, first_id + 1 and first_id + 2.
    auto rest =
        http().get(base + "?limit=200&before=" + std::to_string(first_id + 3), agent).json();
    EXPECT_EQ(rest["messages"].size(), 3u);
    EXPECT_FALSE(rest["has_more"].get<bool>());

    // all[size − 3] is the third-newest message, 消息58; `after` it come 消息59 and 消息60, oldest
    // first.
    std::int64_t at58 = all[all.size() - 3]["id"];
    auto after = http().get(base + "?after=" + std::to_string(at58), agent).json()["messages"];
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["content"], "消息60");

    // Limits of 0 and 201 are both refused with 422.
    EXPECT_EQ(http().get(base + "?limit=0", agent).status, 422);
    EXPECT_EQ(http().get(base + "?limit=201", agent).status, 422);
}

// The visitor's message raises unread to 1 for the holder, and the holder's POST read brings it
// back to 0. agent2, who does not hold the conversation, gets 403.
TEST_F(ConversationSync, MarkingReadClearsTheUnreadCount) {
    WsClient visitor, agent1;
    open_agent(agent1, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    visitor.send({{"type", "message"}, {"content", "在吗"}});
    expect_frame(agent1, "new_message");
    EXPECT_EQ((*find_record(list_for("agent1"), id))["unread"], 1);
    auto r = http().post_json("/api/agent/read", {{"session_id", id}}, token_for("agent1"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ((*find_record(list_for("agent1"), id))["unread"], 0);
    EXPECT_EQ(http().post_json("/api/agent/read", {{"session_id", id}}, token_for("agent2")).status,
              403);
}

} // namespace
} // namespace yanchu::test
