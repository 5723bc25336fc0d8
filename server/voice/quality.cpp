/*
 * Scores a call transcript with fixed text rules. It looks for a greeting, negative customer
 * words, forbidden agent words, long silences between lines, and a closing word of agreement, and
 * deducts points for each finding. From the same pass it builds tags, a note that lists each
 * deduction, and an extractive summary from the first question and the last answer.
 */
#include "voice/quality.hpp"

#include "conversations/engine.hpp"

#include <algorithm>
#include <initializer_list>

namespace yanchu::voice {

namespace {

bool has_any(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// Menu key presses, in half-width or full-width form, are not counted as the customer's question.
bool is_key(const std::string& t) {
    return t == "1" || t == "0" || t == "*" || t == "１" || t == "０" || t == "＊";
}

// A deduction of 0 prints as 0 and any other with a minus sign, so 15 gives -15.
std::string points(int p) {
    return p == 0 ? "0" : "-" + std::to_string(p);
}

} // namespace

QualityResult check_quality(const std::vector<Segment>& lines, bool bridged) {
    QualityResult r;

    bool greeted = false;
    // Only the first line not spoken by the customer is checked for a greeting; a transcript with
    // only customer lines counts as not greeted.
    for (const auto& s : lines) {
        if (s.role == "customer") continue;
        greeted = has_any(s.text, {"您好", "你好", "欢迎"});
        break;
    }
    int greeting_off = greeted ? 0 : 10;

    int negative = 0, forbidden = 0, silences = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& s = lines[i];
        if (s.role == "customer" && has_any(s.text, {"投诉", "生气", "不满", "太差", "差劲", "垃圾",
                                                     "骗", "愤怒", "失望", "烦死", "坑"}))
            ++negative;
        if (s.role == "agent" && has_any(s.text, {"不知道", "不归我管", "没办法", "你自己",
                                                  "听不懂", "不清楚", "滚", "笨"}))
            ++forbidden;
        // A silence is a gap of at least kLongSilenceSeconds between any two consecutive lines,
        // whoever spoke them.
        if (i > 0 && s.at_sec - lines[i - 1].at_sec >= kLongSilenceSeconds) ++silences;
    }
    // Each count costs a fixed amount up to a cap: 5 per negative line up to 20, 5 per silence up
    // to 15, and 10 per forbidden line up to 30.
    int negative_off = std::min(20, negative * 5);
    int silence_off = std::min(15, silences * 5);
    int forbidden_off = std::min(30, forbidden * 10);

    const Segment* first_question = nullptr;
    const Segment* last_customer = nullptr;
    const Segment* last_answer = nullptr;
    // One pass finds the last customer line, the first customer line that is not a key press, and
    // the last agent or AI line; IVR prompts are system lines of kind prompt, so they never count
    // as the answer.
    for (const auto& s : lines) {
        if (s.role == "customer") {
            last_customer = &s;
            if (!first_question && !is_key(s.text)) first_question = &s;
        } else if (s.role == "agent" || s.kind == "ai") {
            last_answer = &s;
        }
    }
    // Resolution is judged from the customer's last line only; with no customer line at all, the
    // call is unresolved.
    r.resolved = last_customer && has_any(last_customer->text, {"谢谢", "好的", "明白", "清楚了",
                                                                "解决", "可以了", "没问题"});
    int resolution_off = r.resolved ? 0 : 15;

    // Deductions total at most 90, so the score lies in 10..100. For example, no greeting, two
    // negative lines, one silence and no resolution give 100-10-10-5-15 = 60.
    r.score = std::clamp(
        100 - greeting_off - negative_off - silence_off - forbidden_off - resolution_off, 0, 100);

    if (bridged) r.tags.push_back("已转人工");
    if (std::any_of(lines.begin(), lines.end(), [](const Segment& s) { return s.kind == "ai"; }))
        r.tags.push_back("AI 应答");
    if (negative) r.tags.push_back("客户负面情绪");
    if (silences) r.tags.push_back("长时间静默");
    if (forbidden) r.tags.push_back("禁用语");
    if (!greeted) r.tags.push_back("未问候");
    r.tags.push_back(r.resolved ? "已解决" : "未解决");

    r.note = std::string("开场问候：") + (greeted ? "有" : "无") + "（" + points(greeting_off) +
             "）；客户负面情绪：" + std::to_string(negative) + " 句（" + points(negative_off) +
             "）；长时间静默：" + std::to_string(silences) + " 次（" + points(silence_off) +
             "）；禁用语：" + std::to_string(forbidden) + " 句（" + points(forbidden_off) +
             "）；问题解决：" + (r.resolved ? "是" : "否") + "（" + points(resolution_off) +
             "）；总分 " + std::to_string(r.score) + "。";

    std::string summary =
        "客户诉求：" + (first_question ? cut_chars(first_question->text, 60) : "（未提问）");
    if (last_answer) summary += "；应答：" + cut_chars(last_answer->text, 80);
    if (bridged) summary += "；已转人工";
    summary += std::string("；结果：") + (r.resolved ? "已解决" : "未确认解决") + "。";
    r.summary = summary;
    return r;
}

} // namespace yanchu::voice
