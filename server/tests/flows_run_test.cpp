// Flows running inside the service: which flow takes a visitor's message, the approval pause
// and resume (also across a restart) with 409 on a second decision, the debug run that sends
// nothing, and the test run of a schedule landing in the demo messaging outbox.
#include "conversation_helpers.hpp"
#include "core/auth.hpp"

namespace yanchu::test {
namespace {

using nlohmann::json;

// Builds a node with its id doubling as its display name and a zero canvas position; config
// defaults to an empty object, so every node carries the key even when it has no settings.
json node(const char* id, const char* type, json config = json::object()) {
    return {{"id", id}, {"type", type}, {"name", id}, {"x", 0}, {"y", 0}, {"config", config}};
}

// The edge id joins "e", source, target and label, so edge("c", "m", "x") gets "ecmx". The label
// is what a condition or approval branch is chosen by, and it is empty for a plain next step.
json edge(const char* source, const char* target, const char* label = "") {
    return {{"id", std::string("e") + source + target + label},
            {"source", source},
            {"target", target},
            {"label", label}};
}

// Publishes flows over the HTTP API as the seeded admin and reads back their stored runs. Each
// test starts from ConversationTest's setup plus a fresh admin token.
class FlowRuns : public ConversationTest {
  protected:
    // The admin session token. After restart() it is fetched again before further API calls, as
    // the approval test does.
    std::string admin;
    void SetUp() override {
        ConversationTest::SetUp();
        admin = token_for("admin");
    }

    // Creates a draft flow, publishes it and returns its id. A null token means the fixture's
    // admin, while another company's token creates the flow for that company. A failed status is
    // only recorded with EXPECT, so the caller still receives whatever id the body held.
    std::int64_t publish(const json& nodes, const json& edges, const char* token = nullptr) {
        auto r = http().post_json(
            "/api/flows",
            {{"name", "流程"}, {"description", ""}, {"nodes", nodes}, {"edges", edges}},
            token ? token : admin);
        EXPECT_EQ(r.status, 200) << r.body;
        std::int64_t id = r.json()["id"];
        auto p = http().post_json("/api/flows/" + std::to_string(id) + "/publish", json::object(),
                                  token ? token : admin);
        EXPECT_EQ(p.status, 200) << p.body;
        return id;
    }

    // start → condition(word) → then
    std::int64_t keyword_flow(const char* word, json then_nodes, json then_edges,
                              const char* first) {
        // Start and the keyword condition always come first. The appended then_nodes must use ids
        // other than "s" and "c".
        json nodes = json::array(
            {node("s", "start"), node("c", "condition", {{"keywords", json::array({word})}})});
        for (auto& n : then_nodes)
            nodes.push_back(n);
        // The condition's outgoing edge is labelled with the keyword itself. That label picks the
        // branch that begins at node `first`, and then_edges wire everything after it.
        json edges = json::array({edge("s", "c"), edge("c", first, word)});
        for (auto& e : then_edges)
            edges.push_back(e);
        return publish(nodes, edges);
    }

    // The visitor's next bot answer.
    std::string bot_says(WsClient& ws) {
        // Waits up to five seconds in 500 ms receives. It skips every frame that is not a
        // "message" from sender "ai", so typing or transfer frames are consumed and lost.
        // Successive calls therefore read successive bot answers. On timeout it records a failure
        // and returns an empty string, so the caller's comparison fails too.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = ws.receive(std::chrono::milliseconds(500));
            if (frame && (*frame)["type"] == "message" && (*frame).value("sender", "") == "ai")
                return (*frame)["content"];
        }
        ADD_FAILURE() << "no bot answer";
        return "";
    }

    // A bot, and a knowledge entry of a bot or (no owner) of the global knowledge.
    std::int64_t add_bot(const json& body) {
        // A bot is created with status 201, and the new id comes from the body.
        auto r = http().post_json("/api/bots", body, admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json()["id"];
    }
    void add_entry(const std::string& question, const std::string& answer,
                   std::optional<std::int64_t> owner) {
        json body = {{"question", question}, {"answer", answer}};
        // The bot_id key is always sent. A missing owner becomes JSON null, which is how the
        // global entries below are stored.
        body["bot_id"] = owner ? json(*owner) : json();
        EXPECT_EQ(http().post_json("/api/admin/knowledge", body, admin).status, 201);
    }

    json runs(std::int64_t flow) {
        // Only the "items" array of the flow's run list is returned. The tests index it by
        // position, so index 0 is the only run whenever one exists.
        return http().get("/api/flows/" + std::to_string(flow) + "/runs", admin).json()["items"];
    }
};

// Two published flows share the keyword. The one created first answers, and the second never does.
// A message that no flow's branch matches falls through to the bot, which is only checked for
// mentioning 9:00.
TEST_F(FlowRuns, TheFirstPublishedFlowWhoseBranchMatchesAnswersElseTheBot) {
    std::int64_t a = keyword_flow(
        "发票", json::array({node("m", "message", {{"text", "发票流程"}})}), json::array(), "m");
    // The second flow's id is not kept. Its being skipped shows only in which text the visitor
    // receives.
    keyword_flow("发票", json::array({node("m", "message", {{"text", "第二个流程"}})}),
                 json::array(), "m");
    std::int64_t b = keyword_flow(
        "物流", json::array({node("m", "message", {{"text", "物流流程：{customer}"}})}),
        json::array(), "m");
    WsClient visitor;
    open_visitor(visitor, start_chat("c-flows")["session_id"]);

    visitor.send({{"type", "message"}, {"content", "开发票"}});
    EXPECT_EQ(bot_says(visitor), "发票流程") << "the older flow goes first";
    visitor.send({{"type", "message"}, {"content", "查物流"}});
    // The {customer} placeholder is filled with the visitor's own message, so "查物流" yields
    // "物流流程：查物流".
    EXPECT_EQ(bot_says(visitor), "物流流程：查物流");
    visitor.send({{"type", "message"}, {"content", "营业时间是什么时候？"}});
    EXPECT_NE(bot_says(visitor).find("9:00"), std::string::npos) << "no flow: the bot answers";

    // The first flow has exactly one run, for its own keyword message. The logistics message and
    // the opening-hours message left no run on it.
    auto a_runs = runs(a);
    ASSERT_EQ(a_runs.size(), 1u) << "a flow that did not apply stores no run";
    EXPECT_EQ(a_runs[0]["status"], "completed");
    EXPECT_EQ(a_runs[0]["trigger_text"], "开发票");
    EXPECT_FALSE(a_runs[0]["steps"].empty());
    EXPECT_EQ(runs(b).size(), 1u);
}

TEST_F(FlowRuns, AnotherCompanysFlowNeverRunsHere) {
    // This flow has no condition, so it would answer any message if it ran for another company's
    // visitor. The visitor below belongs to the fixture's company.
    publish(json::array({node("s", "start"), node("m", "message", {{"text", "乙方流程"}})}),
            json::array({edge("s", "m")}), token_for("admin_b").c_str());
    WsClient visitor;
    open_visitor(visitor, start_chat("c-other")["session_id"]);
    visitor.send({{"type", "message"}, {"content", "营业时间是什么时候？"}});
    EXPECT_NE(bot_says(visitor), "乙方流程");
}

TEST_F(FlowRuns, ApprovalHoldsTheVisitorAndResumesAfterARestart) {
    // The approval node pauses the run. A decision continues along the edge labelled "同意" or "拒绝",
    // and the reject path ends in a transfer node that queues the visitor.
    std::int64_t flow = keyword_flow(
        "退款",
        json::array({node("p", "approval", {{"text", "已提交审批"}, {"reject_text", "未通过"}}),
                     node("ok", "message", {{"text", "退款已办理"}}),
                     node("no", "transfer", {{"text", "为您转人工"}})}),
        json::array({edge("p", "ok", "同意"), edge("p", "no", "拒绝")}), "p");
    // The session id is kept so the visitor can reconnect to the same conversation after the
    // restart.
    std::string session = start_chat("c-approval")["session_id"];
    {
        // This socket lives only inside the block, so it is closed before the run list is read and
        // before the restart.
        WsClient visitor;
        open_visitor(visitor, session);
        visitor.send({{"type", "message"}, {"content", "我要退款"}});
        EXPECT_EQ(bot_says(visitor), "已提交审批");
        // While the run waits for approval, a further message gets a fixed waiting notice rather
        // than a new flow run or a bot answer.
        visitor.send({{"type", "message"}, {"content", "好了吗"}});
        EXPECT_EQ(bot_says(visitor), "您的申请正在等待人工审批，请稍候。");
    }
    auto waiting = runs(flow);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["status"], "pending_approval");
    EXPECT_EQ(waiting[0]["session_id"], session);
    std::string run = std::to_string(waiting[0]["id"].get<std::int64_t>());

    // The paused run, its session and its branch must come back from storage. The decision below
    // is taken by the restarted service.
    restart();
    admin = token_for("admin");
    WsClient visitor;
    open_visitor(visitor, session);
    // A rejection with an empty note. The response's reply joins the reject text and the transfer
    // text with a newline. The visitor instead receives them as two separate messages, then a
    // transfer_result frame with status "waiting".
    auto r = http().post_json("/api/flows/runs/" + run + "/approve",
                              {{"approved", false}, {"note", ""}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["reply"], "未通过\n为您转人工");
    EXPECT_EQ(bot_says(visitor), "未通过");
    EXPECT_EQ(bot_says(visitor), "为您转人工");
    EXPECT_EQ(expect_frame(visitor, "transfer_result")["status"], "waiting");
    // Because the chosen branch ended in a transfer, the run's final status is "transferred"
    // rather than "completed".
    EXPECT_EQ(runs(flow)[0]["status"], "transferred");

    // A second decision on the same run, this time an approval, is answered with 409 and a
    // non-empty detail.
    auto again = http().post_json("/api/flows/runs/" + run + "/approve",
                                  {{"approved", true}, {"note", ""}}, admin);
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_FALSE(again.detail().empty());
}

TEST_F(FlowRuns, DebugRunReportsStepsAndSendsNothing) {
    std::int64_t flow = keyword_flow(
        "人工", json::array({node("t", "transfer", {{"text", "转接中"}})}), json::array(), "t");
    WsClient visitor;
    std::string session = start_chat("c-debug")["session_id"];
    open_visitor(visitor, session);
    // The text is sent with spaces around it and still hits the keyword, because the keyword only
    // has to occur in it.
    auto r = http().post_json("/api/flows/" + std::to_string(flow) + "/debug",
                              {{"text", " 转人工 "}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    json body = r.json();
    EXPECT_EQ(body["reply"], "转接中");
    // The three steps are start, condition and transfer. Step 1 is the condition, recording the
    // keyword it hit and the edge label it followed.
    ASSERT_EQ(body["steps"].size(), 3u) << body.dump();
    EXPECT_EQ(body["steps"][1]["hit"], "人工");
    EXPECT_EQ(body["steps"][1]["label"], "人工");
    EXPECT_FALSE(body["msg"].get<std::string>().empty());
    // Even though the flow ends in a transfer, the debug run stores no run, sends no message frame
    // to the open visitor and queues no session as waiting.
    EXPECT_TRUE(runs(flow).empty()) << "a debug run is not a customer's run";
    EXPECT_FALSE(saw_frame(visitor, "message"));
    auto queue = http().get("/api/agent/sessions", admin).json();
    for (const auto& c : queue)
        EXPECT_NE(c["status"], "waiting") << "nothing was queued";

    // Text made only of spaces is refused with 422 and a fixed message.
    auto blank =
        http().post_json("/api/flows/" + std::to_string(flow) + "/debug", {{"text", "  "}}, admin);
    EXPECT_EQ(blank.status, 422);
    EXPECT_EQ(blank.detail(), "请输入测试消息");
}

TEST_F(FlowRuns, ALoopThatSlipsThroughSendsOneFallbackNotAFlood) {
    // A snapshot published before loops were refused: 甲 → 乙 → 甲 behind a keyword.
    std::int64_t flow = keyword_flow("循环", json::array({node("a", "message", {{"text", "甲"}})}),
                                     json::array(), "a");
    json nodes = json::array(
        {node("s", "start"), node("c", "condition", {{"keywords", json::array({"循环"})}}),
         node("a", "message", {{"text", "甲"}}), node("b", "message", {{"text", "乙"}})});
    json edges =
        json::array({edge("s", "c"), edge("c", "a", "循环"), edge("a", "b"), edge("b", "a")});
    // Only the published columns change. The next visitor message runs the cyclic graph without a
    // new publish.
    db().execute("UPDATE flows SET published_nodes = ?, published_edges = ? WHERE id = ?",
                 nodes.dump(), edges.dump(), flow);

    WsClient visitor;
    std::string session = start_chat("c-loop")["session_id"];
    open_visitor(visitor, session);
    visitor.send({{"type", "message"}, {"content", "循环一下"}});
    // The run must stop without sending "甲" even once. The visitor gets one non-empty fallback,
    // then no further message frame within 800 ms. Exactly one ai message is stored for the
    // session, and the run is recorded as failed.
    std::string first = bot_says(visitor);
    EXPECT_NE(first, "甲");
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(saw_frame(visitor, "message", std::chrono::milliseconds(800)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id ="
                    " m.conversation_id WHERE c.session_id = ? AND m.sender = 'ai'",
                    session),
              1);
    EXPECT_EQ(runs(flow)[0]["status"], "failed");
}

// The knowledge node answers from what the bot stages would: the bot that takes the message on
// the conversation's channel, else the global knowledge; and its answer counts as a hit.
TEST_F(FlowRuns, AKnowledgeNodeAnswersFromTheChannelsKnowledgeAndCountsTheHit) {
    // The default bot routes on its keyword, but only on the douyin channel. Its entry must
    // neither answer the web visitor nor gain a hit.
    std::int64_t douyin = add_bot({{"name", "抖音专员"},
                                   {"channel_types", {"douyin"}},
                                   {"routing_keywords", {"直播"}},
                                   {"is_default", true}});
    add_entry("直播间优惠券怎么领", "抖音专属：点击直播间右下角领取", douyin);
    std::int64_t members =
        add_bot({{"name", "会员专员"}, {"channel_types", {"web"}}, {"routing_keywords", {"会员"}}});
    add_entry("会员积分怎么用", "会员专员：积分可抵现", members);
    // This global question differs from the web bot's entry only by a trailing question mark. Its
    // hit count staying 0 shows the channel's bot entry was used first.
    add_entry("会员积分怎么用？", "全局：不该由全局回答", std::nullopt);
    add_entry("流程知识的测试问题", "全局：流程知识的测试答案", std::nullopt);
    // Start leads straight to the knowledge node, so every visitor message is answered by it.
    publish(json::array({node("s", "start"), node("k", "knowledge")}),
            json::array({edge("s", "k")}));

    WsClient visitor;
    std::string session = start_chat("c-knowledge")["session_id"];
    open_visitor(visitor, session);
    visitor.send({{"type", "message"}, {"content", "直播间优惠券怎么领"}});
    EXPECT_EQ(bot_says(visitor).find("抖音专属"), std::string::npos)
        << "another channel's bot never answers a web visitor";
    visitor.send({{"type", "message"}, {"content", "会员积分怎么用"}});
    EXPECT_EQ(bot_says(visitor), "会员专员：积分可抵现");
    visitor.send({{"type", "message"}, {"content", "流程知识的测试问题"}});
    EXPECT_EQ(bot_says(visitor), "全局：流程知识的测试答案");

    auto hits = [&](const std::string& question) {
        // count() returns the first column of the single row, here the entry's hit_count.
        return count("SELECT hit_count FROM knowledge WHERE question = ?", question);
    };
    EXPECT_EQ(hits("直播间优惠券怎么领"), 0);
    EXPECT_EQ(hits("会员积分怎么用"), 1);
    EXPECT_EQ(hits("会员积分怎么用？"), 0);
    EXPECT_EQ(hits("流程知识的测试问题"), 1);
    // The message row carries knowledge_id, linking the flow's answer to the entry it came from.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN knowledge k ON k.id = m.knowledge_id"
                    " WHERE k.question = ?",
                    "流程知识的测试问题"),
              1)
        << "the answer is stored with its source, as the bot stages store it";
}

TEST_F(FlowRuns, ScheduleTestRunPushesTheReplyToTheOutbox) {
    std::int64_t flow = publish(
        json::array({node("s", "start"), node("m", "message", {{"text", "早报：{customer}"}})}),
        json::array({edge("s", "m")}));
    const std::string base = "/api/flows/" + std::to_string(flow) + "/schedules";
    // For a non-web channel, a user_ref of a single space is treated as blank and refused with
    // 422.
    auto refused = http().post_json(base,
                                    {{"name", "早报"},
                                     {"cron", "0 9 * * *"},
                                     {"trigger_text", "x"},
                                     {"channel_type", "wecom"},
                                     {"channel_id", 0},
                                     {"user_ref", " "}},
                                    admin);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.detail(), "非 web 渠道需填写目标用户标识");
    // Hour 25 in the cron is refused. Name and trigger text are also empty here, and only the
    // status is checked.
    auto bad_cron = http().post_json(base,
                                     {{"name", ""},
                                      {"cron", "0 25 * * *"},
                                      {"trigger_text", ""},
                                      {"channel_type", "web"},
                                      {"channel_id", 0},
                                      {"user_ref", ""}},
                                     admin);
    EXPECT_EQ(bad_cron.status, 422);

    auto created = http().post_json(base,
                                    {{"name", "早报"},
                                     {"cron", "0 9 * * 1"},
                                     {"trigger_text", "今日行业早报"},
                                     {"channel_type", "wecom"},
                                     {"channel_id", 0},
                                     {"user_ref", "zhangsan"}},
                                    admin);
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id = std::to_string(created.json()["id"].get<std::int64_t>());
    // The test run fires at once, whatever the cron says. Its reply fills {customer} with the
    // schedule's trigger_text, giving "早报：今日行业早报".
    auto test = http().post_json("/api/flows/schedules/" + id + "/test", json::object(), admin);
    ASSERT_EQ(test.status, 200) << test.body;
    EXPECT_EQ(test.json()["ok"], true);
    EXPECT_EQ(test.json()["push"], "sent");
    EXPECT_EQ(test.json()["reply"], "早报：今日行业早报");

    // The newest outbox row of the messaging provider carries user_ref as recipient and
    // channel_type as channel. Its body is JSON whose "text" is the reply.
    auto st = db().query("SELECT recipient, channel, body FROM provider_outbox "
                         "WHERE provider = 'messaging' ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "zhangsan");
    EXPECT_EQ(st.text(1), "wecom");
    EXPECT_EQ(json::parse(st.text(2))["text"], "早报：今日行业早报");
    auto list = http().get(base, admin).json()["items"];
    ASSERT_EQ(list.size(), 1u);
    // Running the test stamps last_run_at on the schedule. Only the field's presence is checked.
    EXPECT_TRUE(list[0].contains("last_run_at"));
}

} // namespace
} // namespace yanchu::test

namespace yanchu::test {
namespace {

// A schedule fires through the jobs at its cron time on the service's pinned clock, and after
// downtime a missed time fires once, not once per missed time.
class FlowScheduleFiring : public ::testing::Test {
  protected:
    // A separate service runs with --test-hooks, which serves the clock and run-due endpoints used
    // below. The admin session is issued straight into the database for 3600 seconds, bypassing
    // login.
    void SetUp() override {
        dir_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(dir_, std::vector<std::string>{"--test-hooks"});
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
        db_ = std::make_unique<db::Database>(database_location(dir_));
        auto st = db_->query("SELECT id FROM users WHERE username = 'admin'");
        ASSERT_TRUE(st.step());
        admin_ = issue_session(*db_, st.int64(0), 3600);
    }
    void TearDown() override {
        // The database handle is released before the service stops and the test database is
        // dropped, and the data directory is deleted last.
        db_.reset();
        service_->stop();
        drop_test_database(dir_);

        std::filesystem::remove_all(dir_);
    }
    void at(const char* now) {
        // Pins the service clock to a local timestamp. The hook is called without a token.
        auto r = http_->post_json("/api/test/clock", {{"now", now}});
        ASSERT_EQ(r.status, 200) << r.body;
    }
    void run_due() {
        // Runs, once, whatever jobs are due at the pinned time.
        auto r = http_->post_json("/api/test/jobs/run-due", nlohmann::json::object());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    int pushed_to(const char* user) {
        auto st = db_->query("SELECT COUNT(*) FROM provider_outbox WHERE provider = 'messaging' "
                             "AND recipient = ?",
                             user);
        // Counts outbox rows for one recipient. It returns -1 only if the query yields no row.
        return st.step() ? st.int32(0) : -1;
    }

    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<db::Database> db_;
    std::string admin_;
};

TEST_F(FlowScheduleFiring, FiresAtItsTimeAndOnceAfterDowntime) {
    using nlohmann::json;
    // The nodes are written inline without name, position or a config on the start node. This
    // shows publishing accepts them bare.
    auto created = http_->post_json(
        "/api/flows",
        {{"name", "早报"},
         {"description", ""},
         {"nodes",
          json::array({{{"id", "s"}, {"type", "start"}},
                       {{"id", "m"}, {"type", "message"}, {"config", {{"text", "早上好"}}}}})},
         {"edges", json::array({{{"id", "e"}, {"source", "s"}, {"target", "m"}, {"label", ""}}})}},
        admin_);
    ASSERT_EQ(created.status, 200) << created.body;
    std::string flow = std::to_string(created.json()["id"].get<std::int64_t>());
    ASSERT_EQ(http_->post_json("/api/flows/" + flow + "/publish", json::object(), admin_).status,
              200);

    // The clock is one minute before 9:00, so the weekly cron's next run is the same Monday at
    // 9:00, and running due jobs pushes nothing yet.
    at("2026-05-04T08:59:00"); // a Monday
    auto schedule = http_->post_json("/api/flows/" + flow + "/schedules",
                                     {{"name", "周一早报"},
                                      {"cron", "0 9 * * 1"},
                                      {"trigger_text", "早报"},
                                      {"channel_type", "wecom"},
                                      {"channel_id", 0},
                                      {"user_ref", "lisi"}},
                                     admin_);
    ASSERT_EQ(schedule.status, 200) << schedule.body;
    EXPECT_EQ(schedule.json()["next_run_at"], "2026-05-04T09:00:00");
    run_due();
    EXPECT_EQ(pushed_to("lisi"), 0) << "not yet 9:00";

    // Twenty seconds past 9:00 the schedule is due, and one push is written.
    at("2026-05-04T09:00:20");
    run_due();
    EXPECT_EQ(pushed_to("lisi"), 1);

    // Three Mondays pass while the service is away: one catch-up, then the next Monday.
    at("2026-05-25T10:00:00");
    // After jumping three weeks ahead, the first run sends a single catch-up for all missed
    // Mondays, and the second finds nothing due. The count goes from 1 to 2, next_run_at moves to
    // the following Monday at 9:00, and last_run_at carries the jumped-to day.
    run_due();
    run_due();
    EXPECT_EQ(pushed_to("lisi"), 2);
    auto list = http_->get("/api/flows/" + flow + "/schedules", admin_).json()["items"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["next_run_at"], "2026-06-01T09:00:00");
    EXPECT_EQ(list[0]["last_run_at"].get<std::string>().substr(0, 10), "2026-05-25");
}

} // namespace
} // namespace yanchu::test
