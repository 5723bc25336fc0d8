// The bot's matching rule and its "asks for a human" rule, without a service.
#include "core/text_match.hpp"
#include "knowledge/answer.hpp"
#include "transfer/human_request.hpp"

#include <gtest/gtest.h>

namespace yanchu {
namespace {

struct ScoreCase {
    const char* question;
    const char* phrasing;
    bool answers;
};

class PhrasingScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(PhrasingScore, ReachesTheThresholdOnlyForRealMatches) {
    const ScoreCase& c = GetParam();
    double score = phrasing_score(normalise_question(c.question), normalise_question(c.phrasing));
    EXPECT_EQ(score >= kMatchThreshold, c.answers)
        << c.question << " / " << c.phrasing << " = " << score;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhrasingScore,
    ::testing::Values(ScoreCase{"如何申请退款？", "如何申请退款", true}, // punctuation ignored
                      ScoreCase{"ＨＯＷ much does it COST", "How much does it cost?",
                                true},                             // width, case
                      ScoreCase{"我想退款，怎么弄", "退款", true}, // phrasing inside question
                      ScoreCase{"申请退款", "如何申请退款", true}, // question inside phrasing
                      ScoreCase{"营业时间是什么时候啊", "营业时间是什么时候", true}, // pair overlap
                      ScoreCase{"你们", "你们在哪", false}, // too short to stand alone
                      ScoreCase{"今天天气怎么样", "怎么退款", false}, ScoreCase{"", "退款", false},
                      ScoreCase{"？！。", "退款", false}));

TEST(AsksForHuman, PhrasesAndWholeWords) {
    for (const char* yes : {"转人工", "我要找人工客服！", "人工", "Human agent please", "agent"})
        EXPECT_TRUE(asks_for_human(yes)) << yes;
    for (const char* no : {"人工智能是什么", "which agent sold this", "退款", ""})
        EXPECT_FALSE(asks_for_human(no)) << no;
}

} // namespace
} // namespace yanchu
