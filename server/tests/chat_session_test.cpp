// What a reloaded chat page learns from POST /chat/session about its continued conversation.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

using ChatReload = ConversationTest;

// A queued conversation has no agent yet, so the reload answers an empty agent name.
TEST_F(ChatReload, AContinuedConversationNamesItsAgent) {
    WsClient visitor;
    std::string id = queued_conversation(visitor, "c-reload-agent");
    EXPECT_EQ(start_chat("c-reload-agent", "http://localhost/chat", id)["agent"], "");

    auto r = http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent1"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string joined = expect_frame(visitor, "agent_joined")["agent"];
    ASSERT_FALSE(joined.empty());

    // After the accept, the reload reuses the conversation, reports it active and names the same
    // agent the visitor's socket was told of.
    auto again = start_chat("c-reload-agent", "http://localhost/chat", id);
    EXPECT_EQ(again["reused"], true);
    EXPECT_EQ(again["status"], "active");
    EXPECT_EQ(again["agent"], joined);
}

} // namespace
} // namespace yanchu::test
