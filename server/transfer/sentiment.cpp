/*
 * Scores how negative a message sounds by scanning each clause left to right for the longest
 * lexicon entry at every position. Negators and intensifiers build up a factor and a negation
 * count, which the next sentiment word of the same clause uses and then clears; unmatched
 * characters are skipped without clearing them. The signed valences of all clauses are summed. The
 * negative part is raised when the message has two or more exclamation marks, then squashed into
 * [0, 1). A rule's extra keywords are merged into a copy of the shared lexicon for that one call
 * only.
 */
#include "transfer/sentiment.hpp"

#include "core/text_match.hpp"

#include <algorithm>
#include <glib.h>
#include <unordered_map>

namespace yanchu {

namespace {

// The role of a lexicon entry: sentiment entries add to the sum, while the other two only change
// the next sentiment entry.
enum class Kind { sentiment, negator, intensifier };

struct Entry {
    Kind kind;
    double value; // valence of a sentiment word; multiplier of an intensifier or negator
};

struct Word {
    const char32_t* text;
    Entry entry;
};

// Takes a positive weight and stores it negated, so neg(3) holds -3.
constexpr Entry neg(double v) {
    return {Kind::sentiment, -v};
}
constexpr Entry pos(double v) {
    return {Kind::sentiment, v};
}
// Set phrases that look like sentiment or negation but say nothing about the mood; matching
// them first keeps their characters from being read as words of their own.
constexpr Entry neutral() {
    // A zero valence adds nothing and is never reported. Because it is still a sentiment entry, it
    // clears any pending modifiers, so 太 before 不好意思 is spent on nothing.
    return {Kind::sentiment, 0};
}
constexpr Entry negator(double weight = 1) {
    return {Kind::negator, weight};
}
constexpr Entry intense(double factor) {
    return {Kind::intensifier, factor};
}

// clang-format off
constexpr Word kLexicon[] = {
    // strongly negative
    {U"气死", neg(3)}, {U"气炸", neg(3)}, {U"垃圾", neg(3)}, {U"骗子", neg(3)}, {U"混蛋", neg(3)},
    {U"恶心", neg(3)}, {U"愤怒", neg(3)}, {U"无耻", neg(3)}, {U"去死", neg(3)}, {U"滚", neg(3)},
    {U"忍无可忍", neg(3)}, {U"受够了", neg(3)}, {U"火大", neg(3)}, {U"崩溃", neg(3)},
    {U"坑人", neg(3)}, {U"坑爹", neg(3)}, {U"黑心", neg(3)}, {U"奸商", neg(3)}, {U"流氓", neg(3)},
    {U"废物", neg(3)}, {U"欺骗", neg(3)}, {U"太过分", neg(3)}, {U"岂有此理", neg(3)},
    {U"妈的", neg(3)}, {U"离谱", neg(2.5)}, {U"受不了", neg(2.5)},
    // negative
    {U"投诉", neg(2)}, {U"生气", neg(2)}, {U"失望", neg(2)}, {U"不满", neg(2)},
    {U"不满意", neg(2)}, {U"差劲", neg(2)}, {U"差", neg(2)}, {U"烂", neg(2)}, {U"坑", neg(2)},
    {U"糟糕", neg(2)}, {U"讨厌", neg(2)}, {U"烦", neg(1.5)}, {U"烦死", neg(3)},
    {U"郁闷", neg(2)}, {U"后悔", neg(2)}, {U"骗", neg(2)}, {U"敷衍", neg(2)}, {U"恶劣", neg(2)},
    {U"不靠谱", neg(2)}, {U"不负责", neg(2)}, {U"欺负", neg(2)}, {U"憋屈", neg(2)},
    {U"急死", neg(2.5)}, {U"委屈", neg(2)}, {U"可恶", neg(2.5)}, {U"难用", neg(2)},
    {U"差评", neg(2)}, {U"无语", neg(2)}, {U"过分", neg(2)}, {U"闹心", neg(2)}, {U"上当", neg(2)},
    {U"不耐烦", neg(2)}, {U"发火", neg(2)}, {U"恼火", neg(2.5)}, {U"气人", neg(2.5)},
    {U"拖延", neg(1.5)}, {U"推卸", neg(2)}, {U"耍赖", neg(2)}, {U"退货", neg(0.5)},
    // mildly negative
    {U"慢", neg(1)}, {U"麻烦", neg(1)}, {U"不方便", neg(1)}, {U"不好", neg(1.5)},
    {U"不好用", neg(2)}, {U"不行", neg(1.5)}, {U"故障", neg(1)}, {U"失败", neg(1)},
    {U"错误", neg(1)}, {U"担心", neg(1)}, {U"着急", neg(1.5)}, {U"不能用", neg(1.5)},
    {U"没用", neg(1.5)}, {U"贵", neg(1)}, {U"难", neg(1)},
    // positive
    {U"满意", pos(2)}, {U"不错", pos(2)}, {U"谢谢", pos(1.5)}, {U"感谢", pos(1.5)},
    {U"喜欢", pos(2)}, {U"棒", pos(2)}, {U"好评", pos(2)}, {U"开心", pos(2)}, {U"高兴", pos(2)},
    {U"方便", pos(1)}, {U"专业", pos(1.5)}, {U"放心", pos(1.5)}, {U"赞", pos(2)},
    {U"靠谱", pos(1.5)}, {U"负责", pos(1)}, {U"耐心", pos(1)}, {U"好用", pos(1.5)},
    {U"很好", pos(1.5)}, {U"挺好", pos(1.5)}, {U"没问题", pos(1)}, {U"及时", pos(1)},
    {U"快", pos(0.5)},
    // set phrases
    {U"不好意思", neutral()}, {U"没关系", neutral()}, {U"没事", neutral()},
    {U"不客气", neutral()}, {U"差不多", neutral()}, {U"好不好", neutral()},
    {U"不知道", neutral()}, {U"不要", neutral()}, {U"不用", neutral()}, {U"不是", neutral()},
    {U"不然", neutral()}, {U"不过", neutral()}, {U"不管", neutral()}, {U"没有收到", neg(1)},
    {U"难道", neutral()}, {U"快递", neutral()}, {U"尽快", neutral()}, {U"快点", neg(1)},
    {U"差价", neutral()}, {U"差额", neutral()}, {U"好的", neutral()},
    // negators
    {U"不", negator()}, {U"没", negator()}, {U"没有", negator()}, {U"别", negator()},
    {U"并不", negator()}, {U"从不", negator()}, {U"毫不", negator()}, {U"从没", negator()},
    {U"绝不", negator()}, {U"未", negator()}, {U"不太", negator(0.7)},
    {U"不怎么", negator(0.7)}, {U"不够", negator(0.9)},
    // intensifiers and weakeners
    {U"太", intense(1.5)}, {U"非常", intense(1.8)}, {U"特别", intense(1.8)},
    {U"超级", intense(1.8)}, {U"极其", intense(2)}, {U"极", intense(1.8)}, {U"十分", intense(1.6)},
    {U"真", intense(1.3)}, {U"真的", intense(1.3)}, {U"很", intense(1.3)}, {U"挺", intense(1.2)},
    {U"相当", intense(1.5)}, {U"简直", intense(1.8)}, {U"实在", intense(1.5)},
    {U"越来越", intense(1.4)}, {U"最", intense(1.5)}, {U"超", intense(1.5)}, {U"好", intense(1.3)},
    {U"这么", intense(1.3)}, {U"那么", intense(1.2)}, {U"巨", intense(1.6)},
    {U"有点", intense(0.6)}, {U"有些", intense(0.6)}, {U"稍微", intense(0.5)}, {U"略", intense(0.6)},
};
// clang-format on

// A negated positive word becomes negative at this share of its weight, a negated negative
// one mildly positive.
constexpr double kNegatedPositive = -0.8;
// Worked through: 不生气 gives -2 × -0.3 = +0.6, while 不开心 gives 2 × -0.8 = -1.6.
constexpr double kNegatedNegative = -0.3;
// The valence a rule keyword gets; the merge below only lowers an entry to this and never weakens
// a stronger one.
constexpr double kRuleKeywordWeight = -2;
// Applied once to the whole negative sum: 3 becomes 4.
constexpr double kExclamationBoost = 4.0 / 3.0;
// With N / (N + 2), N = 2 scores 0.5 and N = 3 scores 0.6, and the score only approaches 1.
constexpr double kScoreHalfPoint = 2; // the negative sum that scores 0.5

using Lexicon = std::unordered_map<std::u32string, Entry>;

// Built once, on first use, from kLexicon. A function-local static is initialised only once even
// under concurrent calls, and emplace keeps the first entry if a text repeats.
const Lexicon& base_lexicon() {
    static const Lexicon lexicon = [] {
        Lexicon out;
        for (const Word& w : kLexicon)
            out.emplace(w.text, w.entry);
        return out;
    }();
    return lexicon;
}

// Length in code points of the longest entry, which caps how far the matcher looks ahead; it is
// recomputed per call because rule keywords may be longer.
std::size_t longest_entry(const Lexicon& lexicon) {
    std::size_t n = 0;
    for (auto& [text, entry] : lexicon)
        n = std::max(n, text.size());
    return n;
}

// Clauses of the raw text: runs between punctuation and white space, each normalised.
std::vector<std::u32string> clauses_of(std::string_view text, int& exclamations) {
    std::vector<std::u32string> out;
    std::string valid(text);
    // Invalid UTF-8 is repaired first so the code-point walk below steps over whole characters;
    // g_utf8_make_valid returns a new string that must be freed.
    if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
        valid = fixed;
        g_free(fixed);
    }
    std::string clause;
    auto flush = [&] {
        if (!clause.empty()) out.push_back(normalise_question(clause));
        clause.clear();
    };
    for (const gchar* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Exclamation marks, ASCII or full-width, are counted over the whole message before being
        // dropped as punctuation, so the count is not per clause.
        if (c == '!' || c == 0xFF01) ++exclamations;
        // Separators never belong to a clause; two in a row make no empty clause because flush
        // skips an empty buffer.
        if (g_unichar_ispunct(c) || g_unichar_isspace(c)) {
            flush();
            continue;
        }
        clause.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    flush();
    return out;
}

} // namespace

EmotionReading read_negative_emotion(std::string_view text,
                                     const std::vector<std::string>& extra_negative) {
    // Points at the shared lexicon unless rule keywords need a private copy, so an ordinary call
    // never copies the map.
    const Lexicon* lexicon = &base_lexicon();
    Lexicon with_extras;
    if (!extra_negative.empty()) {
        with_extras = *lexicon;
        for (const std::string& k : extra_negative) {
            std::u32string word = normalise_question(k);
            if (word.empty()) continue;
            // A rule keyword counts at least as a negative word, whatever the lexicon says.
            auto it = with_extras.find(word);
            if (it == with_extras.end())
                with_extras.emplace(word, neg(-kRuleKeywordWeight));
            else if (it->second.kind != Kind::sentiment || it->second.value > kRuleKeywordWeight)
                it->second = neg(-kRuleKeywordWeight);
        }
        lexicon = &with_extras;
    }
    const std::size_t longest = longest_entry(*lexicon);

    EmotionReading reading;
    double sum = 0; // below zero: negative
    int exclamations = 0;
    // Modifier state lives per clause, so a 不 that ends one clause never negates a word in the
    // next.
    for (const std::u32string& clause : clauses_of(text, exclamations)) {
        double factor = 1;
        int negations = 0;
        std::size_t modifiers_from = std::u32string::npos;
        for (std::size_t i = 0; i < clause.size();) {
            const Entry* found = nullptr;
            std::size_t length = 0;
            // Greedy longest match, trying the longest substring first and shrinking to one
            // character, so 不满意 is taken whole rather than as 不 plus 满意.
            for (std::size_t n = std::min(longest, clause.size() - i); n > 0; --n) {
                auto it = lexicon->find(clause.substr(i, n));
                if (it != lexicon->end()) {
                    found = &it->second;
                    length = n;
                    break;
                }
            }
            // Nothing starts here, so move on one code point and keep any pending modifiers.
            if (!found) {
                ++i;
                continue;
            }
            // Modifiers stack multiplicatively: 真的非常 gives 1.3 × 1.8 = 2.34. modifiers_from
            // remembers where the run began so that the reported word includes it.
            if (found->kind == Kind::negator || found->kind == Kind::intensifier) {
                if (modifiers_from == std::u32string::npos) modifiers_from = i;
                if (found->kind == Kind::negator) ++negations;
                factor *= found->value;
                i += length;
                continue;
            }
            double valence = found->value * factor;
            // Only an odd count of negators flips the sign; an even count leaves the intensified
            // valence as it is.
            if (negations % 2 == 1) valence *= valence > 0 ? kNegatedPositive : kNegatedNegative;
            sum += valence;
            // Only words that end up negative are reported, together with their modifiers. 太差
            // gives -2 × 1.5 = -3 and is stored as 太差; a repeated phrase is counted each time but
            // stored once.
            if (valence < 0) {
                std::size_t from = modifiers_from == std::u32string::npos ? i : modifiers_from;
                std::string word =
                    utf8_of(std::u32string_view(clause).substr(from, i + length - from));
                if (std::find(reading.words.begin(), reading.words.end(), word) ==
                    reading.words.end())
                    reading.words.push_back(word);
            }
            factor = 1;
            negations = 0;
            modifiers_from = std::u32string::npos;
            i += length;
        }
    }
    // Positive words offset negative ones, and a net positive sum scores 0.
    double negative = std::max(0.0, -sum);
    // Example: 太差了！！ gives N = 3, raised to 4, for a score of 4 / 6 ≈ 0.67.
    if (negative > 0 && exclamations >= 2) negative *= kExclamationBoost;
    reading.score = negative / (negative + kScoreHalfPoint);
    return reading;
}

} // namespace yanchu
