// How negative a customer's message sounds, from a small Chinese sentiment lexicon.
//
// The text is cut into clauses at punctuation; in each clause the longest lexicon entry is
// taken at every position. A sentiment word carries a valence (negative words below zero,
// positive words above). The modifiers between it and the previous sentiment word of the same
// clause change it:
//   intensifiers (太, 非常, 特别, ...)   multiply it (有点, 稍微 weaken it);
//   a negation (不, 没, 别, ...)         turns a positive word negative at 0.8 of its weight
//                                       (不满意, 不好) and a negative word mildly positive at
//                                       0.3 (不生气, 没问题).
// Two or more exclamation marks in the message raise a negative sum by a third.
// The negative sum N (net of positive words, never below 0) becomes a score N / (N + 2) in
// [0, 1): one strong word (气死, 垃圾) gives 0.6, a complaint plus an angry word about 0.7.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

struct EmotionReading {
    double score = 0;               // 0 calm .. towards 1 very negative
    std::vector<std::string> words; // negative lexicon words found, in order, without repeats
};

// `extra_negative` are further words (a rule's keywords) that count like a strong negative word.
EmotionReading read_negative_emotion(std::string_view text,
                                     const std::vector<std::string>& extra_negative = {});

} // namespace yanchu
