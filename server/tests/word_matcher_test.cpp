// The multi-word matcher: which words a text holds after normalisation, including words that
// overlap, nest or share a suffix (where a naive fail link misses one).
#include "settings/word_matcher.hpp"

#include <gtest/gtest.h>

namespace yanchu::test {
namespace {

struct MatchCase {
    std::vector<std::string> words;
    std::string text;
    std::vector<std::string> found;
};

class WordMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WordMatching, FindsEachWordOnce) {
    const MatchCase& c = GetParam();
    WordMatcher m(c.words);
    std::vector<std::string> found;
    for (std::size_t i : m.find(c.text))
        found.push_back(c.words[i]);
    EXPECT_EQ(found, c.found) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordMatching,
    ::testing::Values(
        MatchCase{{"赌博"}, "哪里可以赌博", {"赌博"}}, MatchCase{{"赌博"}, "赌 *博", {"赌博"}},
        MatchCase{{"abc"}, "xxＡＢＣyy", {"abc"}}, MatchCase{{"ABC"}, "a.b-c", {"ABC"}},
        MatchCase{{"he", "she", "his", "hers"}, "ushers", {"she", "he", "hers"}},
        MatchCase{{"退款", "款"}, "申请退款", {"退款", "款"}},
        MatchCase{{"aab", "ab"}, "aaab", {"aab", "ab"}},
        MatchCase{{"刷单"}, "刷刷单单刷单", {"刷单"}}, MatchCase{{"赌博"}, "博赌", {}},
        MatchCase{{"  ", "*"}, "  * ", {}}, MatchCase{{}, "任何内容", {}}));

TEST(WordMatcherText, NormalisesCaseWidthAndSeparators) {
    EXPECT_EQ(normalise_for_matching("Ａ b\u3000C·d"), U"abcd");
    EXPECT_EQ(normalise_for_matching("中文"), U"中文");
}

} // namespace
} // namespace yanchu::test
