// Voice calls on the simulated gateway against the real service: the IVR path to an agent, the
// transcript, the quality check job, statistics, filters, export and tenant isolation.
#include "service_fixture.hpp"

#include <thread>

namespace yanchu::test {
namespace {

class VoiceCallsTest : public ServiceTest {
  protected:
    // Starts a simulated inbound call as admin and returns the reply's "call" object. An empty
    // text leaves the caller silent, so the call opens in the menu; a text makes it skip the menu,
    // as the second test shows.
    nlohmann::json mock_call(const std::string& phone, const std::string& text = "") {
        auto r = http().post_json("/api/voice/mock/call", {{"phone", phone}, {"text", text}},
                                  token_for("admin"));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["call"];
    }

    // Sends one caller utterance. Only when 200 is expected is the reply's "call" returned;
    // otherwise an empty JSON value comes back, so a caller checking a refusal such as 409 must
    // not index the result.
    nlohmann::json speak(int id, const std::string& text, int expected = 200) {
        auto r = http().post_json("/api/voice/mock/speak", {{"call_id", id}, {"text", text}},
                                  token_for("admin"));
        EXPECT_EQ(r.status, expected) << text << " " << r.body;
        return expected == 200 ? r.json()["call"] : nlohmann::json();
    }

    // Posts an empty body, for action routes such as accept, finish and reanalyze, as the named
    // user's token.
    HttpResult post(const std::string& path, const std::string& user = "admin") {
        return http().request("POST", path, "", "", token_for(user));
    }

    // The call once its check is over (the job runner ticks every second).
    nlohmann::json checked(int id) {
        // Polls up to 100 times, 100 ms apart, which is about ten seconds and several one-second
        // runner ticks. The first status other than "分析中" ends the wait. On timeout the last
        // reading is still returned after a failure is recorded.
        nlohmann::json call;
        for (int i = 0; i < 100; ++i) {
            call = http().get("/api/voice/calls/" + std::to_string(id), token_for("admin")).json();
            if (call["status"] != "分析中") return call;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the check did not finish: " << call.dump();
        return call;
    }

    static bool has_line(const nlohmann::json& call, const std::string& role,
                         const std::string& part) {
        // True when any transcript segment has exactly this role and contains the part as a
        // substring, so a longer or padded line still matches.
        for (const auto& s : call["segments"])
            if (s["role"] == role && s["text"].get<std::string>().find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(VoiceCallsTest, AnInboundCallGoesThroughTheMenuToAnAgentAndIsChecked) {
    auto call = mock_call("13800138000");
    int id = call["id"];
    EXPECT_EQ(call["status"], "进行中");
    EXPECT_EQ(call["state"], "ivr_menu");
    EXPECT_TRUE(has_line(call, "system", "欢迎致电"));

    // "*" is not acted on and leaves the call in ivr_menu; "1" then moves it to ai_chat, and "0"
    // later to bridge_agent.
    EXPECT_EQ(speak(id, "*")["state"], "ivr_menu");
    call = speak(id, "1");
    EXPECT_EQ(call["state"], "ai_chat");
    call = speak(id, "你们几点上班");
    EXPECT_EQ(call["segments"].back()["kind"], "ai");
    // The answer comes from the company's knowledge.
    EXPECT_NE(call["segments"].back()["text"].get<std::string>().find("9:00-21:00"),
              std::string::npos)
        << call.dump();
    // Only the presence of audio_url on the AI segment is checked, not its value.
    EXPECT_TRUE(call["segments"].back().contains("audio_url"));
    call = speak(id, "0");
    EXPECT_EQ(call["state"], "bridge_agent");

    auto accepted = post("/api/voice/calls/" + std::to_string(id) + "/accept", "agent1");
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_FALSE(accepted.json()["agent_id"].is_null());
    // The first accept assigns agent1; a second accept on the same call by another agent is
    // refused with 409 rather than reassigning it.
    EXPECT_EQ(post("/api/voice/calls/" + std::to_string(id) + "/accept", "agent2").status, 409);

    // Adds an agent line by hand. has_line matches by substring, so this shows the line was stored
    // but not whether the surrounding spaces were trimmed.
    auto line = http().post_json("/api/voice/calls/" + std::to_string(id) + "/transcribe",
                                 {{"role", "agent"}, {"text", "  您好，我来帮您处理  "}},
                                 token_for("admin"));
    ASSERT_EQ(line.status, 200) << line.body;
    EXPECT_TRUE(has_line(line.json(), "agent", "您好，我来帮您处理"));
    speak(id, "好的，谢谢");

    // Finish moves state to "ended" and status to "分析中" in the same reply, before any check has
    // run; after that, speaking on the call is refused with 409.
    auto finished = post("/api/voice/calls/" + std::to_string(id) + "/finish");
    ASSERT_EQ(finished.status, 200) << finished.body;
    EXPECT_EQ(finished.json()["state"], "ended");
    EXPECT_EQ(finished.json()["status"], "分析中");
    speak(id, "还有一个问题", 409);

    // checked waits for the background job. The note must contain "总分", and the tags must include
    // "已转人工" for this call, which reached bridge_agent.
    call = checked(id);
    EXPECT_EQ(call["status"], "已完成") << call.dump();
    EXPECT_TRUE(call["quality_score"].is_number()) << call.dump();
    EXPECT_NE(call["quality_note"].get<std::string>().find("总分"), std::string::npos);
    EXPECT_FALSE(call["summary"].get<std::string>().empty());
    EXPECT_NE(std::find(call["tags"].begin(), call["tags"].end(), "已转人工"), call["tags"].end());

    // Checking again returns to 分析中 and ends the same way; a live call cannot be re-checked.
    ASSERT_EQ(post("/api/voice/calls/" + std::to_string(id) + "/reanalyze").status, 200);
    // The test expects the re-run check to give the same score for the unchanged transcript.
    EXPECT_EQ(checked(id)["quality_score"], call["quality_score"]);
    // A fresh call with an empty phone is still live, so reanalyze on it returns 409.
    int live = mock_call("")["id"];
    EXPECT_EQ(post("/api/voice/calls/" + std::to_string(live) + "/reanalyze").status, 409);
}

TEST_F(VoiceCallsTest, AFirstSentenceSkipsTheMenuAndAnAcceptOutsideTheBridgeIsRefused) {
    // A first sentence given with the call puts it straight into ai_chat with an AI reply. accept
    // then fails with 409 because the call is not at bridge_agent. An empty phone is accepted,
    // while "abc" is rejected with 422.
    auto call = mock_call("", "我想问下价格");
    EXPECT_EQ(call["state"], "ai_chat");
    EXPECT_EQ(call["segments"].back()["kind"], "ai");
    EXPECT_EQ(post("/api/voice/calls/" + std::to_string(call["id"].get<int>()) + "/accept").status,
              409);
    EXPECT_EQ(
        http().post_json("/api/voice/mock/call", {{"phone", "abc"}}, token_for("admin")).status,
        422);
}

TEST_F(VoiceCallsTest, StatisticsFiltersAndExportComeFromTheRecords) {
    // One inbound call is bridged by pressing 0. The outbound call, made through /api/voice/calls,
    // starts directly in ai_chat and is finished, giving total 2, inbound 1, outbound 1 and
    // bridge_agent 1.
    int inbound = mock_call("13900000001")["id"];
    speak(inbound, "0");
    speak(inbound, "我要查物流单号");
    auto out = http().post_json("/api/voice/calls", {{"phone", "13900000002"}, {"channel", "呼出"}},
                                token_for("admin"));
    ASSERT_EQ(out.status, 200) << out.body;
    EXPECT_EQ(out.json()["state"], "ai_chat");
    ASSERT_EQ(
        post("/api/voice/calls/" + std::to_string(out.json()["id"].get<int>()) + "/finish").status,
        200);

    auto stats = http().get("/api/analytics/voice", token_for("admin")).json();
    EXPECT_EQ(stats["total"], 2);
    EXPECT_EQ(stats["inbound"], 1);
    EXPECT_EQ(stats["outbound"], 1);
    EXPECT_EQ(stats["bridge_agent"], 1);
    // The second company's admin sees total 0, so statistics are counted per company.
    EXPECT_EQ(http().get("/api/analytics/voice", token_for("admin_b")).json()["total"], 0);

    // The encoded search term is expected to match only the inbound call.
    auto by_text = http().get("/api/voice/calls?q=%E7%89%A9%E6%B5%81", token_for("admin")).json();
    ASSERT_EQ(by_text["items"].size(), 1u) << by_text.dump();
    EXPECT_EQ(by_text["items"][0]["id"], inbound);
    // Exactly one of the two calls is expected to match this status filter.
    auto live = http()
                    .get("/api/voice/calls?status=%E8%BF%9B%E8%A1%8C%E4%B8%AD", token_for("admin"))
                    .json();
    EXPECT_EQ(live["total"], 1);
    // "%25" is a percent sign. A total of 0 shows it is matched literally rather than as a
    // match-anything pattern.
    EXPECT_EQ(http().get("/api/voice/calls?q=%25", token_for("admin")).json()["total"], 0);
    // A far-future date_from simply matches nothing, while an unparseable date_to is refused with
    // 422 rather than returning an empty list.
    EXPECT_EQ(
        http().get("/api/voice/calls?date_from=2999-01-01", token_for("admin")).json()["total"], 0);
    EXPECT_EQ(http().get("/api/voice/calls?date_to=bad", token_for("admin")).status, 422);

    // The export must begin with three fixed bytes, then the header row with CRLF line ends. Each
    // call's row starts with its id, phone and channel. Without filters the download name contains
    // voice_calls_all_all.csv.
    auto csv = http().get("/api/analytics/voice/export", token_for("admin"));
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_TRUE(csv.body.starts_with(
        "\xEF\xBB\xBF"
        "ID,号码,渠道,坐席,时长（秒）,状态,质检分,标签,摘要,开始时间,结束时间\r\n"))
        << csv.body.substr(0, 200);
    EXPECT_NE(csv.body.find("\r\n" + std::to_string(inbound) + ",13900000001,呼入,"),
              std::string::npos)
        << csv.body;
    EXPECT_NE(csv.header("content-disposition").find("voice_calls_all_all.csv"), std::string::npos);
}

TEST_F(VoiceCallsTest, AnotherCompanysCallIsNotFound) {
    int id = mock_call("13800000000")["id"];
    std::string path = "/api/voice/calls/" + std::to_string(id);
    // Every per-call route answers 404 to the other company's accounts, so a foreign id looks the
    // same as a missing one.
    EXPECT_EQ(http().get(path, token_for("admin_b")).status, 404);
    EXPECT_EQ(post(path + "/finish", "admin_b").status, 404);
    EXPECT_EQ(post(path + "/accept", "agent_b").status, 404);
    EXPECT_EQ(http()
                  .post_json("/api/voice/mock/speak", {{"call_id", id}, {"text", "1"}},
                             token_for("admin_b"))
                  .status,
              404);
    EXPECT_TRUE(http().get("/api/voice/calls", token_for("admin_b")).json()["items"].empty());

    // The agent names the page shows come from the company's own accounts only.
    auto users = http().get("/api/users", token_for("admin_b"));
    ASSERT_EQ(users.status, 200) << users.body;
    EXPECT_EQ(users.body.find("agent1"), std::string::npos) << users.body;
    EXPECT_NE(users.body.find("agent_b"), std::string::npos) << users.body;
    EXPECT_EQ(users.body.find("password"), std::string::npos);
}

} // namespace
} // namespace yanchu::test
