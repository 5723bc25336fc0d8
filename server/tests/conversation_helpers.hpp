// Helpers shared by the conversation tests: a visitor that starts a chat and listens on its
// socket, agents on the agent socket, and waiting for one frame type.
#pragma once

#include "service_fixture.hpp"

#include <string>

namespace yanchu::test {

// Waits until the service closes the socket; answers whether it did within `window`.
inline bool closed_within(WsClient& ws, std::chrono::milliseconds window) {
    auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
        ws.receive(std::chrono::milliseconds(50));
        if (ws.is_closed()) return true;
    }
    return false;
}

class ConversationTest : public ServiceTest {
  protected:
    std::string ws_url(const std::string& path) {
        return "ws://127.0.0.1:" + std::to_string(service().port()) + path;
    }

    nlohmann::json start_chat(const std::string& client_id,
                              const std::string& source = "http://localhost/chat",
                              const std::string& session_id = "", const std::string& lang = "zh") {
        auto r = http().post_json("/api/chat/session", {{"source", source},
                                                        {"customer_phone", ""},
                                                        {"lang", lang},
                                                        {"client_id", client_id},
                                                        {"session_id", session_id}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    void open_visitor(WsClient& ws, const std::string& session_id) {
        ASSERT_EQ(ws.connect(ws_url("/api/ws/chat/" + session_id)), 101);
    }

    void open_agent(WsClient& ws, const std::string& username) {
        ASSERT_EQ(ws.connect(ws_url("/api/agent/ws/agent?token=" + token_for(username))), 101);
    }

    // The next frame of `type`, skipping others; fails the test when none comes in time.
    static nlohmann::json
    expect_frame(WsClient& ws, const std::string& type,
                 std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = ws.receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!frame) break;
            if ((*frame)["type"] == type) return *frame;
        }
        ADD_FAILURE() << "no '" << type << "' frame arrived";
        return nullptr;
    }

    // Drains the socket for a moment and answers whether any frame of `type` arrived.
    static bool saw_frame(WsClient& ws, const std::string& type,
                          std::chrono::milliseconds window = std::chrono::milliseconds(400)) {
        auto deadline = std::chrono::steady_clock::now() + window;
        bool seen = false;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = ws.receive(std::chrono::milliseconds(50));
            if (frame && (*frame)["type"] == type) seen = true;
        }
        return seen;
    }

    // A conversation queued for a human, through the visitor socket.
    std::string queued_conversation(WsClient& visitor, const std::string& client_id = "c-queued") {
        std::string id = start_chat(client_id)["session_id"];
        open_visitor(visitor, id);
        visitor.send({{"type", "transfer"}});
        auto result = expect_frame(visitor, "transfer_result");
        EXPECT_EQ(result["status"], "waiting");
        return id;
    }

    // A conversation accepted by `agent`.
    std::string active_conversation(WsClient& visitor, const std::string& agent,
                                    const std::string& client_id = "c-active") {
        std::string id = queued_conversation(visitor, client_id);
        auto r = http().post_json("/api/agent/accept", {{"session_id", id}}, token_for(agent));
        EXPECT_EQ(r.status, 200) << r.body;
        expect_frame(visitor, "agent_joined");
        return id;
    }

    nlohmann::json list_for(const std::string& username) {
        auto r = http().get("/api/agent/sessions", token_for(username));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    static const nlohmann::json* find_record(const nlohmann::json& list, const std::string& id) {
        for (const auto& record : list)
            if (record["session_id"] == id) return &record;
        return nullptr;
    }

    std::int64_t count(const std::string& sql, const std::string& arg) {
        auto st = db().query(sql, arg);
        st.step();
        return st.int64(0);
    }
};

} // namespace yanchu::test
