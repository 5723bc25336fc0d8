// The quality check of a finished call, by stated rules so a score can be explained line by
// line. Starting from 100:
//
//   greeting      the first line the customer hears (agent or gateway) greets (您好 / 你好 /
//                 欢迎); otherwise -10
//   negative      each customer line with a negative word (投诉, 生气, 不满, 太差, 差劲, 垃圾,
//                 骗, 愤怒, 失望, 烦死, 坑): -5, at most -20
//   silence       each gap of 15 seconds or more between two lines: -5, at most -15
//   forbidden     each agent line with a forbidden phrase (不知道, 不归我管, 没办法, 你自己,
//                 听不懂, 不清楚, 滚, 笨): -10, at most -30
//   resolution    the customer's last line confirms (谢谢, 好的, 明白, 清楚了, 解决, 可以了,
//                 没问题); otherwise -15
//
// The score is kept within 0..100. Tags name what was found; the local summary is extractive:
// the customer's first real sentence, the last answer the customer got, and the outcome.
#pragma once

#include <string>
#include <vector>

namespace yanchu::voice {

struct Segment {
    std::string role; // customer, agent, system
    std::string kind; // system lines: prompt (IVR) or ai (the AI voice answer); else ""
    std::string text;
    long at_sec = 0; // seconds since the call started
};

struct QualityResult {
    int score = 100;
    std::vector<std::string> tags;
    std::string note;    // every rule with its finding and points
    std::string summary; // extractive
    bool resolved = false;
};

QualityResult check_quality(const std::vector<Segment>& transcript, bool bridged);

inline constexpr long kLongSilenceSeconds = 15;

} // namespace yanchu::voice
