// A visitor's message through the pipeline's bot_routing and global stages: a routed bot answers
// from its own entries only, the global pipeline from entries without an owner.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

class BotPipeline : public ConversationTest {
  protected:
    std::string ask(WsClient& visitor, const std::string& text) {
        visitor.send({{"type", "message"}, {"content", text}});
        for (;;) {
            auto frame = expect_frame(visitor, "message");
            if (frame.is_null()) return "";
            if (frame["sender"] == "ai") return frame["content"];
        }
    }

    std::int64_t bot(const nlohmann::json& body) {
        auto r = http().post_json("/api/bots", body, token_for("admin"));
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json()["id"];
    }

    void entry(const std::string& question, const std::string& answer,
               std::optional<std::int64_t> owner) {
        nlohmann::json body = {{"question", question}, {"answer", answer}};
        body["bot_id"] = owner ? nlohmann::json(*owner) : nlohmann::json();
        auto r = http().post_json("/api/admin/knowledge", body, token_for("admin"));
        EXPECT_EQ(r.status, 201) << r.body;
    }
};

TEST_F(BotPipeline, RoutedBotAnswersFromItsOwnKnowledgeOnly) {
    std::int64_t refunds = bot({{"name", "退款专员"},
                                {"channel_types", {"web"}},
                                {"routing_keywords", {"退款"}}});
    entry("退款多久处理", "专员：24 小时内处理", refunds);
    entry("会员积分怎么用", "专员不该回答这个", refunds); // owned: never a global answer
    entry("会员积分怎么用？", "全局：积分可抵现", std::nullopt);

    WsClient visitor;
    open_visitor(visitor, start_chat("c-routed")["session_id"]);
    EXPECT_EQ(ask(visitor, "我的退款多久处理？"), "专员：24 小时内处理");
    EXPECT_EQ(ask(visitor, "会员积分怎么用"), "全局：积分可抵现");
    // Routed by its keyword, the bot does not fall back to the global answer of the demo data
    // ("如何申请退款？"): it answers from its own knowledge or sends the fallback.
    EXPECT_EQ(ask(visitor, "如何申请退款？"),
              "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。");
    auto st = db().query("SELECT COUNT(*) FROM knowledge_misses WHERE question = '如何申请退款？'");
    st.step();
    EXPECT_EQ(st.int64(0), 1);

    // Switched off, the bot takes no part: the global knowledge answers again.
    db().execute("UPDATE bots SET active = 0 WHERE id = ?", refunds);
    EXPECT_NE(ask(visitor, "如何申请退款？").find("申请退款"), std::string::npos);
}

} // namespace
} // namespace yanchu::test
