// Visitor messages that arrive together are stored in one transaction. What that must not
// change: each conversation's order, a retried client id stored once, and nothing reported as
// sent (echo to the visitor, frame to the agent) that the database does not hold.
#include "conversation_helpers.hpp"

#include <map>
#include <thread>

namespace yanchu::test {
namespace {

// Adds counting and burst helpers to the conversation fixture.
class ConversationBatch : public ConversationTest {
  protected:
    std::int64_t messages_with(const std::string& content) {
        // Counts stored messages with exactly this content, across every conversation.
        return count("SELECT COUNT(*) FROM messages WHERE content = ?", content);
    }

    // Sends every frame at once, without waiting for an answer in between.
    static void burst(WsClient& visitor, const std::vector<nlohmann::json>& frames) {
        // Frames go out back to back, so the service is likely to read several together.
        for (const auto& frame : frames)
            visitor.send(frame);
    }

    static nlohmann::json message(const std::string& content, const std::string& client_msg_id) {
        return {{"type", "message"}, {"content", content}, {"client_msg_id", client_msg_id}};
    }

    // The next `n` frames of the given types, in the order they came.
    static std::vector<nlohmann::json>
    frames_of(WsClient& ws, std::set<std::string> types, std::size_t n,
              std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::vector<nlohmann::json> out;
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            // Frames of other types are read and discarded; waiting stops at `n` matches or at the
            // deadline.
            auto frame = ws.receive(std::chrono::milliseconds(200));
            if (frame && types.contains((*frame)["type"].get<std::string>())) out.push_back(*frame);
        }
        // A short result is reported here but still returned, so callers assert on its size before
        // indexing.
        EXPECT_EQ(out.size(), n) << "frames missing";
        return out;
    }
};

TEST_F(ConversationBatch, EachConversationKeepsItsOrderWhenMessagesArriveTogether) {
    WsClient agent;
    open_agent(agent, "agent1");
    constexpr int kVisitors = 3, kMessages = 5;
    std::vector<std::unique_ptr<WsClient>> visitors;
    std::vector<std::string> ids;
    for (int v = 0; v < kVisitors; ++v) {
        visitors.push_back(std::make_unique<WsClient>());
        ids.push_back(
            active_conversation(*visitors.back(), "agent1", "c-order" + std::to_string(v)));
    }
    // Drains frames left from setting up the conversations, until 300 ms pass with none, so later
    // reads see only the burst.
    while (agent.receive(std::chrono::milliseconds(300))) {
    }
    // Interleaved: every visitor's first message, then every visitor's second, ...
    for (int m = 0; m < kMessages; ++m)
        for (int v = 0; v < kVisitors; ++v)
            visitors[v]->send(message("v" + std::to_string(v) + "-" + std::to_string(m),
                                      "k" + std::to_string(v) + "-" + std::to_string(m)));

    std::map<std::string, std::vector<std::string>> heard; // session -> contents
    std::map<std::string, std::int64_t> last_seq;
    for (const auto& frame : frames_of(agent, {"new_message"}, kVisitors * kMessages)) {
        std::string id = frame["session_id"];
        // last_seq starts at 0 for a session not yet seen, so each conversation's first seq must
        // be positive and every later one larger.
        EXPECT_GT(frame["seq"].get<std::int64_t>(), last_seq[id]) << frame.dump();
        last_seq[id] = frame["seq"];
        heard[id].push_back(frame["content"]);
    }
    for (int v = 0; v < kVisitors; ++v) {
        std::vector<std::string> sent;
        for (int m = 0; m < kMessages; ++m)
            sent.push_back("v" + std::to_string(v) + "-" + std::to_string(m));
        EXPECT_EQ(heard[ids[v]], sent) << "the agent heard conversation " << v << " out of order";

        std::vector<std::string> echoed;
        for (const auto& echo : frames_of(*visitors[v], {"message"}, kMessages))
            echoed.push_back(echo["content"]);
        EXPECT_EQ(echoed, sent) << "visitor " << v << " got its echoes out of order";

        std::vector<std::string> stored;
        // Only the visitor's own messages, in insertion order by row id.
        auto st = db().query("SELECT m.content FROM messages m JOIN conversations c"
                             " ON c.id = m.conversation_id WHERE c.session_id = ?"
                             " AND m.sender = 'customer' ORDER BY m.id",
                             ids[v]);
        while (st.step())
            stored.push_back(st.text(0));
        EXPECT_EQ(stored, sent) << "conversation " << v << " stored out of order";
    }
}

TEST_F(ConversationBatch, TheSameClientIdTwiceInOneBurstIsStoredAndHeardOnce) {
    WsClient visitor, agent;
    open_agent(agent, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    while (agent.receive(std::chrono::milliseconds(300))) {
    }
    burst(visitor,
          {message("查一下物流", "v-1"), message("查一下物流", "v-1"), message("谢谢", "v-2")});

    // The duplicate also gets an answer, so three are expected for two stored messages.
    auto echoes = frames_of(visitor, {"message", "error"}, 3);
    ASSERT_EQ(echoes.size(), 3u);
    EXPECT_EQ(echoes[0]["content"], "查一下物流");
    // The retry's answer carries the id of the message already stored.
    EXPECT_EQ(echoes[1]["id"], echoes[0]["id"]) << "the retry must answer the stored message";
    EXPECT_EQ(echoes[2]["content"], "谢谢");
    auto heard = frames_of(agent, {"new_message"}, 2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["content"], "查一下物流");
    EXPECT_EQ(heard[1]["content"], "谢谢");
    // Nothing more may follow the two frames the agent heard.
    EXPECT_FALSE(saw_frame(agent, "new_message")) << "the agent heard the retry again";
    EXPECT_EQ(messages_with("查一下物流"), 1);
}

TEST_F(ConversationBatch, AMessageThatCannotBeStoredIsRefusedAloneAndNeverEchoed) {
    WsClient visitor, agent;
    open_agent(agent, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    // Drains the setup frames so the counts below see only the burst.
    while (agent.receive(std::chrono::milliseconds(300))) {
    }
    // The database itself refuses one particular message.
    if (db().dialect() == db::Dialect::sqlite)
        db().exec_script("CREATE TRIGGER refuse_one BEFORE INSERT ON messages"
                         " WHEN NEW.content = '存不下' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    else
        db().exec_script("CREATE FUNCTION refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$"
                         " BEGIN IF NEW.content = '存不下' THEN RAISE EXCEPTION 'refused'; END IF;"
                         " RETURN NEW; END $$;"
                         " CREATE TRIGGER refuse_one BEFORE INSERT ON messages FOR EACH ROW"
                         " EXECUTE FUNCTION refuse_one()");
    burst(visitor,
          {message("第一句", "v-1"), message("存不下", "v-bad"), message("第三句", "v-3")});

    auto answers = frames_of(visitor, {"message", "error"}, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["type"], "message");
    EXPECT_EQ(answers[0]["content"], "第一句");
    EXPECT_EQ(answers[1]["type"], "error");
    // The refusal names the client id, so the page can tell which message failed.
    EXPECT_EQ(answers[1]["client_msg_id"], "v-bad");
    EXPECT_FALSE(answers[1]["detail"].get<std::string>().empty());
    EXPECT_EQ(answers[2]["type"], "message");
    EXPECT_EQ(answers[2]["content"], "第三句");

    auto heard = frames_of(agent, {"new_message"}, 2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["content"], "第一句");
    EXPECT_EQ(heard[1]["content"], "第三句");
    EXPECT_FALSE(saw_frame(agent, "new_message"));
    // Nothing of it half-written: no message, no frame kept for the visitor's replay.
    EXPECT_EQ(messages_with("存不下"), 0);
    // No stored visitor event may contain the refused content anywhere in its frame.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM visitor_events WHERE frame LIKE '%' || ? || '%'", "存不下"), 0);
}

TEST_F(ConversationBatch, MessagesTheDatabaseCouldNotTakeAreRefusedAndTheirRetryIsStoredOnce) {
    WsClient visitor, agent;
    open_agent(agent, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    while (agent.receive(std::chrono::milliseconds(300))) {
    }
    // Another writer holds the database longer than the service waits for it.
    db().exec_script(db().dialect() == db::Dialect::sqlite
                         ? "BEGIN IMMEDIATE"
                         : "BEGIN; LOCK TABLE messages IN EXCLUSIVE MODE");
    burst(visitor, {message("在吗", "v-1"), message("订单号 123", "v-2")});
    // On a busy machine the two may be read in separate turns, each waiting out the 5 s busy
    // time-out before it is refused.
    auto refusals = frames_of(visitor, {"message", "error"}, 2, std::chrono::seconds(25));
    // Released before the asserts, so a failed assertion cannot leave the lock held.
    db().exec_script("ROLLBACK");
    ASSERT_EQ(refusals.size(), 2u);
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        EXPECT_EQ(refusals[i]["type"], "error") << "reported as sent: " << refusals[i].dump();
        // The refusals come in the order the messages were sent.
        EXPECT_EQ(refusals[i]["client_msg_id"], i == 0 ? "v-1" : "v-2");
    }
    EXPECT_FALSE(saw_frame(agent, "new_message")) << "the agent heard what was not stored";
    EXPECT_EQ(messages_with("在吗"), 0);

    // The page sends them again under the same ids; each is stored once.
    burst(visitor, {message("在吗", "v-1"), message("订单号 123", "v-2")});
    auto echoes = frames_of(visitor, {"message", "error"}, 2);
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes[0]["type"], "message");
    EXPECT_EQ(echoes[1]["type"], "message");
    EXPECT_EQ(frames_of(agent, {"new_message"}, 2).size(), 2u);
    EXPECT_EQ(messages_with("在吗"), 1);
    EXPECT_EQ(messages_with("订单号 123"), 1);
}

} // namespace
} // namespace yanchu::test
