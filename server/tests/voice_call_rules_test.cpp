// The call flow as a table of state x event, and the quality check on fixture transcripts.
#include "voice/call_flow.hpp"
#include "voice/quality.hpp"

#include <gtest/gtest.h>

namespace yanchu::voice {
namespace {

// Tests the voice call's pure logic: next_step as a state × event table that gives the next state
// and a prompt key; event_of_speech, which turns recognized speech into key or human-request
// events; and check_quality, which scores transcripts made of Segment rows. Refused moves come
// back as an empty optional. The quality tests state each expected score as 100 minus named,
// capped penalties, with a floor at 10.
struct FlowCase {
    const char* state;
    CallEvent event;
    const char* next; // "" = refused
    const char* prompt;
};

class CallFlow : public ::testing::TestWithParam<FlowCase> {};

// An empty expected next state means the move must be refused. step->state is read only in the
// failure message.
TEST_P(CallFlow, MovesAsTheTableSays) {
    const auto& c = GetParam();
    auto step = next_step(c.state, c.event);
    if (!*c.next) {
        EXPECT_FALSE(step.has_value()) << "went to " << step->state;
        return;
    }
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->state, c.next);
    EXPECT_EQ(step->prompt, c.prompt);
}

// bridge_agent keeps speech with an empty prompt, so nothing is spoken. ended refuses every event,
// even a second hang_up. accept is only allowed while bridging to an agent.
INSTANTIATE_TEST_SUITE_P(
    Table, CallFlow,
    ::testing::Values(FlowCase{"ringing", CallEvent::answered, "greeting", "greeting"},
                      FlowCase{"ringing", CallEvent::key_1, "", ""},
                      FlowCase{"greeting", CallEvent::greeted, "ivr_menu", "menu"},
                      FlowCase{"ivr_menu", CallEvent::key_1, "ai_chat", "to_ai"},
                      FlowCase{"ivr_menu", CallEvent::key_0, "bridge_agent", "to_agent"},
                      FlowCase{"ivr_menu", CallEvent::key_star, "ivr_menu", "menu_again"},
                      FlowCase{"ivr_menu", CallEvent::speech, "ivr_menu", "not_understood"},
                      FlowCase{"ivr_menu", CallEvent::accept, "", ""},
                      FlowCase{"ai_chat", CallEvent::speech, "ai_chat", "ai_answer"},
                      FlowCase{"ai_chat", CallEvent::key_0, "bridge_agent", "to_agent"},
                      FlowCase{"ai_chat", CallEvent::human_request, "bridge_agent", "to_agent"},
                      FlowCase{"ai_chat", CallEvent::key_star, "ivr_menu", "menu_again"},
                      FlowCase{"ai_chat", CallEvent::accept, "", ""},
                      FlowCase{"bridge_agent", CallEvent::accept, "bridge_agent", "agent_joined"},
                      FlowCase{"bridge_agent", CallEvent::speech, "bridge_agent", ""},
                      FlowCase{"ivr_menu", CallEvent::hang_up, "ended", "goodbye"},
                      FlowCase{"bridge_agent", CallEvent::hang_up, "ended", "goodbye"},
                      FlowCase{"ended", CallEvent::hang_up, "", ""},
                      FlowCase{"ended", CallEvent::speech, "", ""}));

// Full-width digits and star count as keys, and surrounding spaces are trimmed. "10" is not a
// single key, so it stays plain speech.
TEST(CallFlow, ReadsKeysAndHumanRequestsFromSpeech) {
    EXPECT_EQ(event_of_speech("ivr_menu", " 1 "), CallEvent::key_1);
    EXPECT_EQ(event_of_speech("ivr_menu", "０"), CallEvent::key_0);
    EXPECT_EQ(event_of_speech("ivr_menu", "＊"), CallEvent::key_star);
    EXPECT_EQ(event_of_speech("ai_chat", "我要转人工"), CallEvent::human_request);
    EXPECT_EQ(event_of_speech("ai_chat", "退货要多久"), CallEvent::speech);
    EXPECT_EQ(event_of_speech("ivr_menu", "10"), CallEvent::speech);
}

// A call that went badly: two negative lines, one long silence, a forbidden phrase, and the
// customer gave up. 100 - 10 - 5 - 10 - 15 = 60.
const std::vector<Segment> kBadCall = {
    {"system", "prompt", "您好，欢迎致电砚川演示公司。", 0},
    {"system", "prompt", "智能客服请按 1，人工服务请按 0，重听请按星号键。", 1},
    {"customer", "", "1", 5},
    {"system", "prompt", "已为您接通智能客服，请直接说出您的问题。", 6},
    {"customer", "", "你们的产品太差了，我要投诉", 10},
    {"system", "ai", "很抱歉给您带来不便，退货可在订单页申请。", 12},
    {"customer", "", "还是不行，我很生气", 40},
    {"customer", "", "0", 41},
    {"system", "prompt", "正在为您转接人工坐席，请稍候。", 42},
    {"agent", "", "这个我不知道", 50},
    {"customer", "", "那算了", 55},
};

// 100 − 10 (two negative lines, 5 each) − 5 (the 28 s gap from 12 to 40; the other gaps are at
// most 8 s) − 10 (the agent's "这个我不知道") − 15 (unresolved) = 60.
TEST(QualityCheck, ScoresTheFixtureByTheStatedRules) {
    QualityResult r = check_quality(kBadCall, true);
    EXPECT_EQ(r.score, 60) << r.note;
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.tags, (std::vector<std::string>{"已转人工", "AI 应答", "客户负面情绪", "长时间静默",
                                                "禁用语", "未解决"}));
    EXPECT_NE(r.note.find("客户负面情绪：2 句（-10）"), std::string::npos) << r.note;
    EXPECT_NE(r.note.find("长时间静默：1 次（-5）"), std::string::npos) << r.note;
    EXPECT_NE(r.note.find("禁用语：1 句（-10）"), std::string::npos) << r.note;
    // Extractive: the first real question (not the key press) and the last answer.
    EXPECT_NE(r.summary.find("客户诉求：你们的产品太差了，我要投诉"), std::string::npos)
        << r.summary;
    EXPECT_NE(r.summary.find("应答：这个我不知道"), std::string::npos) << r.summary;
}

// The greeting is present, there are no negative or forbidden lines, and every gap is 3 s, so
// nothing is deducted.
TEST(QualityCheck, AGoodCallKeepsFullMarksAndPenaltiesAreCapped) {
    std::vector<Segment> good = {{"agent", "", "您好，请问有什么可以帮您？", 0},
                                 {"customer", "", "发票怎么开", 3},
                                 {"agent", "", "在订单详情页点击申请发票即可。", 6},
                                 {"customer", "", "好的，谢谢", 9}};
    QualityResult r = check_quality(good, false);
    EXPECT_EQ(r.score, 100) << r.note;
    EXPECT_EQ(r.tags, (std::vector<std::string>{"已解决"}));

    // No greeting (-10), six negative lines (capped at -20), six silences (capped at -15),
    // four forbidden lines (capped at -30), unresolved (-15): clamped at 10.
    std::vector<Segment> awful;
    // Six rounds of a forbidden agent line and a negative customer line, each segment 20 s after
    // the last.
    for (int i = 0; i < 6; ++i) {
        awful.push_back({"agent", "", "没办法，你自己看", i * 40});
        awful.push_back({"customer", "", "垃圾服务，我要投诉", i * 40 + 20});
    }
    EXPECT_EQ(check_quality(awful, false).score, 10);
}

// An empty transcript loses 10 for no greeting and 15 for being unresolved: 100 − 10 − 15 = 75.
// The summary shows the placeholder for no question.
TEST(QualityCheck, AnEmptyTranscriptIsUnresolvedWithoutGreeting) {
    QualityResult r = check_quality({}, false);
    EXPECT_EQ(r.score, 75);
    EXPECT_NE(r.summary.find("（未提问）"), std::string::npos);
}

} // namespace
} // namespace yanchu::voice
