// Flows through the service: drafts, publishing with the graph checks, and the snapshot that
// keeps a saved draft away from customers until the next publish.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

using nlohmann::json;

// Builds a node in the shape the editor sends, with its name equal to its id so that refusals
// quoting a node's name quote the id. The first test compares the listed nodes with this JSON, so
// the float x and integer y must come back as sent.
json node(const char* id, const char* type, json config = json::object()) {
    return {{"id", id}, {"type", type}, {"name", id}, {"x", 1.5}, {"y", 2}, {"config", config}};
}

// The edge id is "e" followed by both node ids, so every edge in these tests joins a different
// pair of nodes. An empty label is the default, meaning the edge has no condition.
json edge(const char* source, const char* target, const char* label = "") {
    return {{"id", std::string("e") + source + target},
            {"source", source},
            {"target", target},
            {"label", label}};
}

// Each test gets a fresh admin token from the fixture, and the helpers below pass it with every
// request they make.
class FlowsApi : public ServiceTest {
  protected:
    std::string admin;
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
    }
    // Posts a new flow and returns the id the service assigned. EXPECT is used here because
    // gtest's ASSERT can only appear in a function returning void.
    std::int64_t create(const json& nodes, const json& edges, const char* name = "订单查询") {
        auto r = http().post_json(
            "/api/flows", {{"name", name}, {"description", ""}, {"nodes", nodes}, {"edges", edges}},
            admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["id"];
    }
    // Reads the published snapshot straight from the database, not through the API. Both a missing
    // row and a NULL column give "", so "" means nothing has been published.
    std::string published_nodes(std::int64_t id) {
        auto st = db().query("SELECT published_nodes FROM flows WHERE id = ?", id);
        return st.step() ? st.optional_text(0).value_or("") : "";
    }
};

// Covers the full path: an unknown field survives the save, the new flow is listed as a draft,
// publishing stores a snapshot, and a later draft save leaves that snapshot alone.
TEST_F(FlowsApi, KeepsWhatTheEditorSentAndPublishesASnapshot) {
    json nodes = json::array({node("s", "start"), node("m", "message", {{"text", "您好"}})});
    nodes[1]["colour"] = "blue"; // a field the service does not know comes back unchanged
    std::int64_t id = create(nodes, json::array({edge("s", "m")}));

    auto list = http().get("/api/flows", admin).json()["items"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], "draft");
    EXPECT_EQ(list[0]["nodes"], nodes);

    auto pub =
        http().post_json("/api/flows/" + std::to_string(id) + "/publish", json::object(), admin);
    ASSERT_EQ(pub.status, 200) << pub.body;
    // The snapshot is kept as raw text so it can be compared byte for byte once the draft has been
    // saved again.
    std::string snapshot = published_nodes(id);
    EXPECT_NE(snapshot.find("您好"), std::string::npos);

    // Saving a changed draft leaves the snapshot (what runs) as published.
    nodes[1]["config"]["text"] = "改过的草稿";
    // A raw request is used because post_json only sends POST, so the body is serialised here by
    // hand.
    auto put = http().request("PUT", "/api/flows/" + std::to_string(id),
                              json{{"name", "订单查询"},
                                   {"description", ""},
                                   {"nodes", nodes},
                                   {"edges", json::array({edge("s", "m")})}}
                                  .dump(),
                              "application/json", admin);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json()["id"], id);
    // The saved draft's new text must not reach the snapshot that customers run.
    EXPECT_EQ(published_nodes(id), snapshot);
    // The status stays "published" after a draft save: it reports that a snapshot exists, not
    // whether the draft still matches it.
    EXPECT_EQ(http().get("/api/flows", admin).json()["items"][0]["status"], "published");
}

// The condition's only keyword is 退款, yet its edge is labelled 发票. Publishing must answer 422 and
// quote both the node and the label.
TEST_F(FlowsApi, PublishingRefusesABrokenGraphNamingTheNode) {
    std::int64_t id =
        create(json::array({node("s", "start"), node("c", "condition", {{"keywords", {"退款"}}}),
                            node("m", "message")}),
               json::array({edge("s", "c"), edge("c", "m", "发票")}));
    auto r =
        http().post_json("/api/flows/" + std::to_string(id) + "/publish", json::object(), admin);
    EXPECT_EQ(r.status, 422);
    EXPECT_NE(r.detail().find("「c」的连线条件「发票」"), std::string::npos) << r.body;
    EXPECT_EQ(published_nodes(id), "") << "nothing half-published";
}

// The same cycle check guards both publishing and a debug run. A debug run is refused before it
// starts, so the visitor's keyword never reaches the loop.
TEST_F(FlowsApi, AnEndlessLoopIsRefusedForPublishingAndDebuggingNamingItsNodes) {
    // start → condition (keyword) → 甲 → 乙 → back to 甲: a visitor who typed the keyword would
    // get 甲/乙 until the step limit.
    json nodes = json::array({node("s", "start"), node("c", "condition", {{"keywords", {"退款"}}}),
                              node("a", "message", {{"text", "甲"}}),
                              node("b", "message", {{"text", "乙"}})});
    // Refusals quote node names rather than ids, so these names are what the expected cycle text
    // 「甲」→「乙」→「甲」 refers to.
    nodes[2]["name"] = "甲";
    nodes[3]["name"] = "乙";
    std::int64_t id = create(nodes, json::array({edge("s", "c"), edge("c", "a", "退款"),
                                                 edge("a", "b"), edge("b", "a")}));
    const std::string flow = "/api/flows/" + std::to_string(id);
    auto pub = http().post_json(flow + "/publish", json::object(), admin);
    EXPECT_EQ(pub.status, 422);
    EXPECT_NE(pub.detail().find("「甲」→「乙」→「甲」"), std::string::npos) << pub.body;
    EXPECT_EQ(published_nodes(id), "");
    auto debug = http().post_json(flow + "/debug", {{"text", "我要退款"}}, admin);
    EXPECT_EQ(debug.status, 422);
    EXPECT_NE(debug.detail().find("「甲」→「乙」→「甲」"), std::string::npos) << debug.body;
}

// An unreachable node blocks publishing but not debugging. The debug run answers from the
// reachable path (s → m) and reports the lost node in its msg field.
TEST_F(FlowsApi, ANodeNothingReachesIsRefusedForPublishingAndFlaggedInADebugRun) {
    std::int64_t id =
        create(json::array({node("s", "start"), node("m", "message", {{"text", "您好"}}),
                            node("lost", "message", {{"text", "永远不会发出"}})}),
               json::array({edge("s", "m")}));
    const std::string flow = "/api/flows/" + std::to_string(id);
    auto pub = http().post_json(flow + "/publish", json::object(), admin);
    EXPECT_EQ(pub.status, 422);
    EXPECT_NE(pub.detail().find("「lost」"), std::string::npos) << pub.body;
    auto debug = http().post_json(flow + "/debug", {{"text", "你好"}}, admin);
    ASSERT_EQ(debug.status, 200) << debug.body;
    EXPECT_EQ(debug.json()["reply"], "您好");
    EXPECT_NE(debug.json()["msg"].get<std::string>().find("「lost」"), std::string::npos)
        << debug.body;
}

// Each body must be refused with 422 and a detail containing the expected phrase. The cases are a
// name of spaces only, nodes that are not an array, an edge that is not an object, and a
// 200-character name.
TEST_F(FlowsApi, RefusesBadBodies) {
    struct Case {
        json body;
        const char* says;
    } cases[] = {
        {{{"name", "  "}, {"nodes", json::array()}}, "请填写流程名称"},
        {{{"name", "x"}, {"nodes", "oops"}}, "nodes"},
        {{{"name", "x"}, {"edges", json::array({1})}}, "edges"},
        {{{"name", std::string(200, 'a')}}, "流程名称不能超过"},
    };
    for (const auto& c : cases) {
        auto r = http().post_json("/api/flows", c.body, admin);
        EXPECT_EQ(r.status, 422) << c.body.dump();
        EXPECT_NE(r.detail().find(c.says), std::string::npos) << r.body;
    }
    // None of the refused bodies may have created a flow.
    EXPECT_TRUE(http().get("/api/flows", admin).json()["items"].empty());
}

} // namespace
} // namespace yanchu::test
