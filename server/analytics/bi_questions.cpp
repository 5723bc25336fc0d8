/*
 * Answers Chinese questions about a company's report by fixed keyword rules, using byte-wise
 * substring matches on UTF-8 text. asked_period maps the question to a day range and a label, or
 * declines when the period cannot be expressed in whole days. answer_by_rules first declines
 * filter words it cannot honour, then picks a period and classifies a Topic through an ordered
 * chain of keyword tests. It then fetches the report through the caller's report_for callback,
 * declines when any text is left unread by the vocabulary, and formats an answer from the summary
 * figures or lists. model_turns instead packs the question and report JSON into chat turns for a
 * model.
 */
#include "analytics/bi_questions.hpp"

#include "analytics/calendar.hpp"
#include "core/clock.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace yanchu::analytics {

namespace {

using nlohmann::json;

// Used when the question names no period at all.
constexpr int kDefaultDays = 30;

// The search works on raw bytes, so a word also matches inside a longer one: "近" is found inside
// "最近".
bool has(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

bool has_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return has(text, w); });
}

std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A null or missing value reads as 0, so a gap in the report never throws here.
std::string count_text(const json& v) {
    return std::to_string(v.is_number() ? v.get<std::int64_t>() : 0);
}

std::string rate_text(const json& v) {
    return one_decimal(v.is_number() ? v.get<double>() : 0.0) + "%";
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    // localtime_r fills the caller's struct rather than a shared static one.
    localtime_r(&t, &tm);
    return tm;
}

std::string date_of(int year, int month, int day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

// Last day of the month before the one holding `t`.
std::string end_of_previous_month(std::time_t t) {
    std::tm tm = local_tm(t);
    // Stepping back tm_mday days from day d of a month always lands on the last day of the month
    // before: the 15th minus 15 days is that month's final day.
    return local_date(t, tm.tm_mday);
}

AskedPeriod days_ending(std::time_t now, int back_start, int back_end, std::string label) {
    // back_start and back_end are days before now; the range runs from the larger count to the
    // smaller.
    return {{local_date(now, back_start), local_date(now, back_end)}, std::move(label)};
}

// "近 7 天", "最近30天", "过去 14 天": the number of days, or 0.
int recent_days(const std::string& q) {
    // Each lead is searched wherever it occurs; "近" also re-finds the tail of "最近". Chinese
    // characters are 3 bytes in UTF-8, hence the 3-byte comparisons with "天" and "日".
    for (std::string_view lead : {"最近", "过去", "近"}) {
        std::size_t at = 0;
        while ((at = q.find(lead, at)) != std::string::npos) {
            std::size_t i = at + lead.size();
            while (i < q.size() && q[i] == ' ')
                ++i;
            std::size_t digits = i;
            while (i < q.size() && q[i] >= '0' && q[i] <= '9')
                ++i;
            // At most four digits are accepted, so stoi stays far inside int range. "最近 30 天"
            // yields 30.
            if (i > digits && i - digits <= 4) {
                int n = std::stoi(q.substr(digits, i - digits));
                while (i < q.size() && q[i] == ' ')
                    ++i;
                if (q.compare(i, 3, "天") == 0 || q.compare(i, 3, "日") == 0) return n;
            }
            // Moves past this occurrence so a later "近…天" in the same question can still match.
            at += lead.size();
        }
    }
    // If no digit form was found, spelled-out phrases for one week, one month or three months are
    // tried.
    if (has_any(q, {"近一周", "最近一周", "近七天", "最近七天", "过去一周"})) return 7;
    if (has_any(q, {"近一个月", "最近一个月", "近一月", "过去一个月", "近三十天"})) return 30;
    if (has_any(q, {"近三个月", "最近三个月", "过去三个月"})) return 90;
    return 0;
}

const char* kExamples = "可以这样问：\n"
                        "· 昨天有多少会话？\n"
                        "· 本周转人工率是多少？\n"
                        "· 满意度最高的坐席是谁？\n"
                        "· 哪天咨询最多？\n"
                        "· 未命中最多的问题是什么？\n"
                        "· 哪个渠道咨询量最多？\n"
                        "· 咨询高峰在什么时段？\n"
                        "· 未来一周会话量趋势？";

QuestionAnswer decline(const std::string& why) {
    // Every refusal ends with the same promise not to guess and the list of example questions.
    return {why + "我只根据报表里的真实数据回答，不会给出猜测的数字。\n" + kExamples, "rule"};
}

QuestionAnswer rule(std::string text) {
    return {std::move(text), "rule"};
}

enum class Extreme { none, most, least };

Extreme extreme_of(const std::string& q) {
    // The "least" words are tested first, so a question holding both kinds is read as asking for
    // the least.
    if (has_any(q, {"最少", "最低", "最差", "最冷清", "最闲"})) return Extreme::least;
    if (has_any(q, {"最多", "最高", "最好", "最忙", "最大", "最热", "第一", "排名第一"}))
        return Extreme::most;
    return Extreme::none;
}

// The item of `list` with the largest (or smallest) `field`; ties go to the first listed.
const json* pick(const json& list, const char* field, Extreme e,
                 const std::function<bool(const json&)>& eligible = nullptr) {
    // An item failing `eligible` is skipped. A missing field counts as 0.0, and the strict
    // comparison keeps the first item on a tie.
    const json* best = nullptr;
    for (const json& item : list) {
        if (eligible && !eligible(item)) continue;
        double v = item.value(field, 0.0);
        if (!best) {
            best = &item;
            continue;
        }
        double b = best->value(field, 0.0);
        if (e == Extreme::least ? v < b : v > b) best = &item;
    }
    return best;
}

struct Channel {
    std::string_view word;
    std::string_view label; // as the report names it
};
// Several words share a label: "官网" counts as "网页" and "企微" as "企业微信". Each label must equal the
// source name the report uses.
constexpr std::array<Channel, 7> kChannels{{{"网页", "网页"},
                                            {"官网", "网页"},
                                            {"公众号", "公众号"},
                                            {"小程序", "小程序"},
                                            {"抖音", "抖音"},
                                            {"企业微信", "企业微信"},
                                            {"企微", "企业微信"}}};

std::optional<std::string> channel_named(const std::string& q) {
    // The first match in array order wins.
    for (const Channel& c : kChannels)
        if (has(q, c.word)) return std::string(c.label);
    return std::nullopt;
}

// The agent of the report the question names (longest name first), if any.
const json* agent_named(const std::string& q, const json& report) {
    const json* found = nullptr;
    std::size_t longest = 0;
    for (const json& a : report["agent_perf"]) {
        std::string name = a.value("name", "");
        // Length is measured in bytes: names under 2 bytes are ignored, and the longest match
        // wins, so "张三丰" beats "张三".
        if (name.size() >= 2 && name.size() > longest && has(q, name)) {
            found = &a;
            longest = name.size();
        }
    }
    return found;
}

std::string agent_line(const json& a) {
    std::string line = "处理会话 " + count_text(a["sessions"]) + " 个，其中转人工 " +
                       count_text(a["transferred"]) + " 个，收到评价 " + count_text(a["rated"]) +
                       " 次";
    // The average is shown only when the agent has at least one rating.
    if (a.value("rated", 0) > 0) line += "，平均满意度 " + one_decimal(a["avg_rating"]) + " 分";
    return line;
}

QuestionAnswer about_forecast(const AskedPeriod& p, const json& r) {
    const json& f = r["forecast"];
    // The forecast field is an object only when the report could build a forecast. Otherwise the
    // answer cites the number of daily rows against the 14 needed.
    if (!f.is_object())
        return rule(p.label + "只有 " + std::to_string(r["daily"].size()) +
                    " 天数据，至少需要 14 天才能预测，暂无预测。");
    std::string text = "根据" + p.label + "的每日会话数（Holt 线性平滑）预测未来 7 天：";
    for (std::size_t i = 0; i < f["dates"].size(); ++i) {
        if (i) text += "，";
        // substr(5) drops the "YYYY-" prefix, leaving "MM-DD" for each forecast date.
        text += f["dates"][i].get<std::string>().substr(5) + " 约 " +
                one_decimal(f["values"][i].get<double>());
    }
    text += "。趋势" + f["direction"].get<std::string>() + "，回测平均误差 ±" +
            one_decimal(f["mae"].get<double>()) + " 个会话/天。";
    return rule(text);
}

QuestionAnswer about_peak(const AskedPeriod& p, const json& r) {
    std::array<std::int64_t, 24> per_hour{};
    std::int64_t total = 0;
    // Each heatmap row is added column by column into 24 hourly totals. Rows shorter than 24
    // entries contribute only what they have.
    for (const json& row : r["heatmap"]["matrix"])
        for (std::size_t h = 0; h < 24 && h < row.size(); ++h) {
            per_hour[h] += row[h].get<std::int64_t>();
            total += row[h].get<std::int64_t>();
        }
    if (total == 0) return rule(p.label + "没有会话，无法判断咨询高峰。");
    std::size_t best = 0;
    // Only a strictly larger total replaces the best hour, so the earliest hour wins a tie. For
    // hour 23 the span's end wraps to 00.
    for (std::size_t h = 1; h < 24; ++h)
        if (per_hour[h] > per_hour[best]) best = h;
    char span[32];
    std::snprintf(span, sizeof span, "%02zu:00–%02zu:00", best, (best + 1) % 24);
    return rule(p.label + "咨询高峰在 " + span + "，共 " + std::to_string(per_hour[best]) +
                " 个会话，占全部 " + std::to_string(total) + " 个会话的 " +
                one_decimal(per_hour[best] * 100.0 / static_cast<double>(total)) + "%。");
}

QuestionAnswer about_day(const std::string& q, const AskedPeriod& p, const json& r, Extreme e) {
    bool messages = has(q, "消息");
    const char* field = messages ? "messages" : "sessions";
    const char* unit = messages ? " 条消息" : " 个会话";
    const json* d = pick(r["daily"], field, e);
    if (!d) return rule(p.label + "没有数据。");
    std::int64_t n = (*d)[field].get<std::int64_t>();
    // A maximum of 0 means every day was 0; asking for the least still reports the first such day.
    if (n == 0 && e != Extreme::least) return rule(p.label + "每天都是 0" + unit + "。");
    return rule(p.label + (e == Extreme::least ? "最少" : "最多") + "的一天是 " +
                (*d)["date"].get<std::string>() + "，共 " + std::to_string(n) + unit + "。");
}

QuestionAnswer about_channel(const std::string& q, const AskedPeriod& p, const json& r, Extreme e) {
    std::int64_t total = r["summary"]["total_sessions"].get<std::int64_t>();
    // A named channel with no comparison word returns that channel's own count, which stays 0 when
    // the report lists no such source.
    if (auto name = channel_named(q); name && e == Extreme::none) {
        std::int64_t n = 0;
        for (const json& s : r["sources"])
            if (s["name"] == *name) n = s["value"].get<std::int64_t>();
        return rule(p.label + *name + "渠道共 " + std::to_string(n) + " 个会话" +
                    (total > 0 ? "，占全部会话的 " +
                                     one_decimal(n * 100.0 / static_cast<double>(total)) + "%"
                               : "") +
                    "。");
    }
    // A question with no comparison word is treated as asking for the most.
    const json* s = pick(r["sources"], "value", e == Extreme::none ? Extreme::most : e);
    if (!s) return rule(p.label + "没有会话，各渠道都是 0。");
    std::int64_t n = (*s)["value"].get<std::int64_t>();
    return rule(p.label + "咨询量" + (e == Extreme::least ? "最少" : "最多") + "的渠道是" +
                (*s)["name"].get<std::string>() + "，共 " + std::to_string(n) + " 个会话，占 " +
                one_decimal(n * 100.0 / static_cast<double>(total)) + "%。");
}

QuestionAnswer about_agents(const std::string& q, const AskedPeriod& p, const json& r, Extreme e) {
    bool by_rating = has_any(q, {"满意度", "评分", "评价", "好评"});
    if (by_rating) {
        // Only agents with at least one rating are eligible, so an unrated agent's 0 average never
        // ranks lowest.
        const json* a = pick(r["agent_perf"], "avg_rating", e == Extreme::none ? Extreme::most : e,
                             [](const json& x) { return x.value("rated", 0) > 0; });
        if (!a) return rule(p.label + "还没有坐席收到评价。");
        return rule(p.label + "满意度" + (e == Extreme::least ? "最低" : "最高") + "的坐席是" +
                    (*a)["name"].get<std::string>() + "，平均 " + one_decimal((*a)["avg_rating"]) +
                    " 分（" + count_text((*a)["rated"]) + " 次评价）。");
    }
    const json* a = pick(r["agent_perf"], "sessions", e == Extreme::none ? Extreme::most : e);
    // A busiest agent with 0 sessions means no agent served anyone; asking for the least still
    // names the first such agent.
    if (!a || (e != Extreme::least && (*a)["sessions"].get<std::int64_t>() == 0))
        return rule(p.label + "没有坐席接待过会话。");
    return rule(p.label + "接待会话" + (e == Extreme::least ? "最少" : "最多") + "的坐席是" +
                (*a)["name"].get<std::string>() + "，" + agent_line(*a) + "。");
}

QuestionAnswer about_list(const AskedPeriod& p, const json& list, const char* what,
                          const char* name_field, const char* value_field, const char* unit) {
    if (list.empty()) return rule(p.label + "没有" + what + "。");
    std::string text = p.label + what + "：";
    // At most the first five entries are shown, in the order the report lists them.
    std::size_t shown = std::min<std::size_t>(list.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) text += "；";
        text += std::to_string(i + 1) + ". " + list[i][name_field].get<std::string>() + "（" +
                count_text(list[i][value_field]) + unit + "）";
    }
    return rule(text + "。");
}

// Every word the grammar reads: periods, metrics, dimensions, comparisons and the words a
// question is built with. What a question holds beyond these (and agents' names) is something
// the report does not know, so the question is declined rather than answered for another subject
// or period.
constexpr std::string_view kKnownWords[] = {
    // periods
    "今天", "今日", "昨天", "昨日", "前天", "本周", "这周", "这一周", "本星期", "这星期", "上周",
    "上星期", "上一周", "本月", "这个月", "这月", "上月", "上个月", "近一周", "最近一周", "近七天",
    "最近七天", "过去一周", "近一个月", "最近一个月", "近一月", "过去一个月", "近三十天",
    "近三个月", "最近三个月", "过去三个月", "未来一周", "未来", "一周", "七天", "下周", "明天",
    // metrics and dimensions
    "会话", "咨询", "接待", "访客", "对话", "进线", "消息", "解决率", "AI", "ai", "转人工率",
    "转人工", "满意度", "评分", "好评", "评价率", "评价", "未命中", "未解决", "没答上", "答不上",
    "没有答案", "工单", "流程", "运行", "活跃", "坐席", "客服", "机器人", "渠道", "来源", "平台",
    "原因", "为什么", "类型", "比例", "占比", "比率", "高峰", "时段", "几点", "哪个小时",
    "什么时候", "哪天", "哪一天", "哪日", "问题", "排行", "TOP", "top", "高频", "预测", "趋势",
    "网页", "官网", "公众号", "小程序", "抖音", "企业微信", "企微",
    // comparisons
    "最少", "最低", "最差", "最冷清", "最闲", "最多", "最高", "最好", "最忙", "最大", "最热",
    "排名第一", "第一", "排名",
    // how a question is put
    "请问", "帮我", "我想知道", "想知道", "告诉我", "看看", "看一下", "查一下", "查询", "统计",
    "一下", "是多少", "有多少", "一共有", "一共", "总共", "多少", "几个", "几次", "几条", "几位",
    "几名", "怎么样", "怎样", "如何", "怎么", "什么", "是谁", "谁", "哪个", "哪些", "哪位", "哪",
    "分别", "情况", "整体", "总体", "平均", "目前", "现在", "处理", "收到", "数量", "次数", "量",
    "数", "率", "的", "了", "吗", "呢", "啊", "吧", "呀", "是", "有", "在", "共", "个", "次", "条",
    "名", "位", "和", "与", "及", "都", "为", "多", "少"};

// ASCII whitespace and ASCII punctuation are skipped without being matched against any word.
bool ignorable(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '?' || c == '!' || c == ',' || c == '.' ||
           c == ':' || c == ';';
}

// The full-width counterparts, including the ideographic space, are consumed like known words.
constexpr std::string_view kPunctuation[] = {"？", "！", "，", "。", "、", "：", "；", "　"};

// The length of the "近 7 天" at `i`, or 0.
std::size_t recent_days_at(const std::string& q, std::size_t i) {
    // Matches only at position i and returns the bytes through "天" or "日": "近7天" is 3 + 1 + 3 = 7.
    for (std::string_view lead : {"最近", "过去", "近"}) {
        if (q.compare(i, lead.size(), lead) != 0) continue;
        std::size_t j = i + lead.size();
        while (j < q.size() && q[j] == ' ')
            ++j;
        std::size_t digits = j;
        while (j < q.size() && q[j] >= '0' && q[j] <= '9')
            ++j;
        if (j == digits) continue;
        while (j < q.size() && q[j] == ' ')
            ++j;
        if (q.compare(j, 3, "天") == 0 || q.compare(j, 3, "日") == 0) return j + 3 - i;
    }
    return 0;
}

std::size_t utf8_char_length(unsigned char lead) {
    // Classifies a UTF-8 lead byte. A stray continuation byte (0x80–0xBF) counts as one byte, so
    // the scan always advances.
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// What the grammar does not read in the question, with the report's agent names known too.
std::string unread_words(const std::string& q, const json& report) {
    std::vector<std::string> names;
    for (const json& a : report["agent_perf"])
        if (std::string name = a.value("name", ""); !name.empty()) names.push_back(name);
    std::string unread;
    std::size_t i = 0;
    // At each position the longest match among the recent-days pattern, the known words, the
    // punctuation and the agent names is consumed. An unmatched character is appended to the
    // result. In "昨天北京会话", "北京" is left unread.
    while (i < q.size()) {
        if (ignorable(static_cast<unsigned char>(q[i]))) {
            ++i;
            continue;
        }
        std::size_t longest = recent_days_at(q, i);
        auto try_word = [&](std::string_view w) {
            if (w.size() > longest && q.compare(i, w.size(), w) == 0) longest = w.size();
        };
        for (std::string_view w : kKnownWords)
            try_word(w);
        for (std::string_view w : kPunctuation)
            try_word(w);
        for (const std::string& name : names)
            try_word(name);
        if (longest > 0) {
            i += longest;
            continue;
        }
        // min keeps a truncated multi-byte character at the end of the text from reading past it.
        std::size_t n = std::min(utf8_char_length(static_cast<unsigned char>(q[i])), q.size() - i);
        unread += q.substr(i, n);
        i += n;
    }
    return unread;
}

// Unread words that name a time: a year, a century, a date, an hour…
bool names_a_time(const std::string& unread) {
    // Any digit, or any time word left unread, makes the refusal about the period rather than
    // about the subject.
    return unread.find_first_of("0123456789") != std::string::npos ||
           has_any(unread, {"年", "世纪", "季", "月", "日", "号", "周", "星期", "天", "时", "分钟",
                            "秒", "早", "晚", "午", "夜", "节", "假期"});
}

const char* kUnsupportedPeriod = "报表只能按天统计（今天、昨天、本周、上周、本月、上月、近 N "
                                 "天），这个时间范围暂不支持。";

} // namespace

std::optional<AskedPeriod> asked_period(const std::string& q, std::time_t now) {
    // Periods that whole past days cannot express are refused before any named period is tried.
    if (has_any(q, {"去年", "今年", "前年", "季度", "明天", "后天", "下周", "下个月", "下月",
                    "小时内", "小时前", "分钟", "本年", "全年", "年度"}))
        return std::nullopt;
    // Order decides overlaps: "今天" before "前天", and "前天" before "昨天".
    if (has_any(q, {"今天", "今日"}))
        return days_ending(now, 0, 0, "今天（" + local_date(now) + "）");
    if (has_any(q, {"前天"})) return days_ending(now, 2, 2, "前天（" + local_date(now, 2) + "）");
    if (has_any(q, {"昨天", "昨日"}))
        return days_ending(now, 1, 1, "昨天（" + local_date(now, 1) + "）");
    std::tm tm = local_tm(now);
    // tm_wday counts from Sunday as 0, so (wday + 6) % 7 gives days since Monday: Monday 0, Sunday
    // 6.
    int since_monday = (tm.tm_wday + 6) % 7;
    auto labelled = [](AskedPeriod p, const char* name) {
        p.label = std::string(name) + "（" + p.range.start + " ~ " + p.range.end + "）";
        return p;
    };
    if (has_any(q, {"上周", "上星期", "上一周"}))
        return labelled(days_ending(now, since_monday + 7, since_monday + 1, ""), "上周");
    if (has_any(q, {"本周", "这周", "这一周", "本星期", "这星期"}))
        return labelled(days_ending(now, since_monday, 0, ""), "本周");
    if (has_any(q, {"上月", "上个月"})) {
        std::string last = end_of_previous_month(now);
        // The first 8 characters of "YYYY-MM-DD" are "YYYY-MM-", so appending "01" gives the first
        // day of that month.
        return labelled({{last.substr(0, 8) + "01", last}, ""}, "上月");
    }
    if (has_any(q, {"本月", "这个月", "这月"}))
        return labelled({{date_of(tm.tm_year + 1900, tm.tm_mon + 1, 1), local_date(now)}, ""},
                        "本月");
    int days = recent_days(q);
    // A day count above the report's maximum is refused rather than clipped.
    if (days > kMaxReportDays) return std::nullopt;
    // With no count found, a question that still holds "近/最近/过去" and "天" is an unparsed
    // recent-days phrase and is refused. Otherwise the default 30 days apply.
    if (days <= 0) days = has_any(q, {"近", "最近", "过去"}) && has(q, "天") ? -1 : kDefaultDays;
    if (days < 0) return std::nullopt;
    // The range counts today: 7 days run from 6 days back to today.
    return labelled(days_ending(now, days - 1, 0, ""),
                    ("近" + std::to_string(days) + "天").c_str());
}

QuestionAnswer answer_by_rules(const std::string& question, const ReportFor& report_for,
                               std::time_t now) {
    const std::string& q = question;
    // Filter words the report cannot apply are refused before any period or topic is considered.
    if (has_any(q, {"相关", "关于", "提到", "包含", "涉及", "地区", "城市", "省份", "销售", "订单",
                    "收入", "金额", "时长", "响应时间", "等待时间", "男", "女"}))
        return decline("报表只按日期、渠道、坐席和机器人统计，无法按这个条件筛选。");
    auto period = asked_period(q, now);
    // A forecast question names the future ("下周", "明天"); it is made from the last 30 days.
    if (!period && has_any(q, {"预测", "未来", "下周", "明天"})) period = asked_period("", now);
    if (!period) return decline(kUnsupportedPeriod);
    const AskedPeriod& p = *period;
    Extreme e = extreme_of(q);

    // What the question is about, before reading any figure.
    enum class Topic {
        none,
        forecast,
        peak,
        day,
        channel,
        agent,
        bot,
        top_misses,
        misses,
        transfer_reasons,
        flow_ranking,
        flows,
        tickets,
        transfer_rate,
        ai_rate,
        rating_rate,
        rating,
        transfers,
        messages,
        active_agents,
        sessions
    };
    Topic topic = Topic::none;
    bool about_agent = has_any(q, {"坐席", "客服"});
    // The first matching test sets the topic, so order matters. "哪天会话最多" is a day question.
    // "坐席的转人工率" holds no comparison word and no "谁", so it falls through to the transfer rate.
    if (has_any(q, {"预测", "未来", "下周", "明天"}))
        topic = Topic::forecast;
    else if (has_any(q, {"高峰", "时段", "几点", "哪个小时", "什么时候"}))
        topic = Topic::peak;
    else if (has_any(q, {"哪天", "哪一天", "哪日"}) && e != Extreme::none)
        topic = Topic::day;
    else if (has_any(q, {"渠道", "来源", "平台"}) || channel_named(q))
        topic = Topic::channel;
    else if (has_any(q, {"未命中", "未解决", "没答上", "答不上", "没有答案"}))
        topic = e != Extreme::none ||
                        has_any(q, {"哪些", "什么问题", "哪个问题", "TOP", "top", "排行", "高频"})
                    ? Topic::top_misses
                    : Topic::misses;
    else if (has(q, "机器人") && !has(q, "解决率"))
        topic = Topic::bot;
    else if (has(q, "活跃") && about_agent)
        topic = Topic::active_agents;
    else if (about_agent && (e != Extreme::none || has(q, "谁")))
        topic = Topic::agent;
    else if (has(q, "转人工") && has_any(q, {"原因", "为什么", "类型"}))
        topic = Topic::transfer_reasons;
    else if (has(q, "流程"))
        topic = e != Extreme::none || has_any(q, {"排行", "哪个", "哪些"}) ? Topic::flow_ranking
                                                                           : Topic::flows;
    else if (has(q, "工单"))
        topic = Topic::tickets;
    else if (has(q, "转人工率") || (has(q, "转人工") && has_any(q, {"比例", "占比", "比率"})))
        topic = Topic::transfer_rate;
    else if (has(q, "解决率"))
        topic = Topic::ai_rate;
    else if (has(q, "评价率"))
        topic = Topic::rating_rate;
    else if (has_any(q, {"满意度", "评分", "好评", "评价"}))
        topic = Topic::rating;
    else if (has(q, "转人工"))
        topic = Topic::transfers;
    else if (has(q, "消息"))
        topic = Topic::messages;
    else if (has_any(q, {"会话", "咨询", "接待", "访客", "对话", "进线"}))
        topic = Topic::sessions;
    if (topic == Topic::none) return decline("抱歉，我没能理解这个问题。");
    // "会话最多" with no day, channel or agent has nothing to compare, so it is refused rather than
    // guessed.
    if (e != Extreme::none && !about_agent &&
        (topic == Topic::sessions || topic == Topic::messages || topic == Topic::rating))
        return decline("这个问题要比较的对象不明确（哪天、哪个渠道还是哪位坐席？）。");

    // The report is fetched only once the question has been classified and its period is known.
    const json r = report_for(p.range);
    // The unread check needs the report because agents' names count as known words.
    if (std::string unread = unread_words(q, r); !unread.empty()) {
        if (names_a_time(unread)) return decline(kUnsupportedPeriod);
        return decline("报表只统计本公司的会话、消息、渠道、坐席、机器人、工单和流程，没有「" +
                       unread + "」的数据。");
    }
    const json& s = r["summary"];
    const std::int64_t sessions = s["total_sessions"].get<std::int64_t>();
    // Naming an agent overrides every topic except the agent ranking and answers with that agent's
    // figures.
    if (const json* a = agent_named(q, r); a && topic != Topic::agent)
        return rule(p.label + "坐席" + (*a)["name"].get<std::string>() + agent_line(*a) + "。");

    switch (topic) {
    case Topic::forecast:
        return about_forecast(p, r);
    case Topic::peak:
        return about_peak(p, r);
    case Topic::day:
        return about_day(q, p, r, e);
    case Topic::channel:
        return about_channel(q, p, r, e);
    case Topic::agent:
        return about_agents(q, p, r, e);
    case Topic::bot: {
        // A null pick means bot_dist is empty. Without a comparison word the whole list is shown
        // instead.
        const json* b = pick(r["bot_dist"], "sessions", e == Extreme::least ? e : Extreme::most);
        if (!b) return rule("还没有创建机器人。");
        if (e == Extreme::none)
            return about_list(p, r["bot_dist"], "各机器人接待的会话", "name", "sessions", " 个");
        return rule(p.label + "接待会话" + (e == Extreme::least ? "最少" : "最多") + "的机器人是" +
                    (*b)["name"].get<std::string>() + "，共 " + count_text((*b)["sessions"]) +
                    " 个会话。");
    }
    case Topic::top_misses:
        return about_list(p, r["top_misses"], "未命中最多的问题", "question", "count", " 次");
    case Topic::misses:
        return rule(p.label + "知识库未命中的咨询共 " + count_text(s["miss_count"]) + " 次。");
    case Topic::transfer_reasons:
        return about_list(p, r["transfer_dist"], "转人工原因", "name", "value", " 次");
    case Topic::flow_ranking:
        return about_list(p, r["flow_ranking"], "运行最多的流程", "name", "value", " 次");
    case Topic::flows:
        return rule(p.label + "流程共运行 " + count_text(s["flow_runs"]) + " 次。");
    case Topic::tickets: {
        std::string text = p.label + "新开工单 " + count_text(s["ticket_count"]) + " 个";
        const json& st = r["ticket_status"];
        for (std::size_t i = 0; i < st.size(); ++i)
            text += (i ? "，" : "，其中") + st[i]["name"].get<std::string>() + " " +
                    count_text(st[i]["value"]) + " 个";
        return rule(text + "。");
    }
    case Topic::transfer_rate:
        if (sessions == 0) return rule(p.label + "没有会话，转人工率无从计算。");
        return rule(p.label + "转人工率为 " + rate_text(s["transfer_rate"]) + "（" +
                    count_text(s["transferred"]) + " / " + std::to_string(sessions) +
                    " 个会话）。");
    case Topic::ai_rate:
        if (sessions == 0) return rule(p.label + "没有会话，AI 解决率无从计算。");
        return rule(p.label + "AI 解决率（未转人工的会话占比）为 " + rate_text(s["ai_rate"]) +
                    "（" + std::to_string(sessions - s["transferred"].get<std::int64_t>()) + " / " +
                    std::to_string(sessions) + " 个会话）。");
    case Topic::rating_rate:
        return rule(p.label + "评价率为 " + rate_text(s["rating_rate"]) + "（" +
                    count_text(s["rated_count"]) + " 次评价 / " + std::to_string(sessions) +
                    " 个会话）。");
    case Topic::rating:
        if (s["rated_count"].get<std::int64_t>() == 0) return rule(p.label + "还没有收到评价。");
        return rule(p.label + "平均满意度 " + one_decimal(s["avg_rating"]) +
                    " 分（满分 5 分），共 " + count_text(s["rated_count"]) + " 次评价，评价率 " +
                    rate_text(s["rating_rate"]) + "。");
    case Topic::transfers:
        return rule(p.label + "共有 " + count_text(s["transferred"]) + " 个会话转人工。");
    case Topic::messages:
        return rule(p.label + "共有 " + count_text(s["total_messages"]) + " 条消息。");
    case Topic::active_agents:
        return rule(p.label + "有 " + count_text(s["agent_active"]) + " 名坐席接待过会话。");
    case Topic::sessions:
        return rule(p.label + "共有 " + std::to_string(sessions) + " 个会话。");
    case Topic::none:
        break;
    }
    return decline("抱歉，我没能理解这个问题。");
}

std::vector<ChatTurn> model_turns(const std::string& question, const AskedPeriod& period,
                                  const json& report) {
    // The system turn forbids invented figures. The user turn carries the period label, the full
    // report JSON and the question.
    return {{"system",
             "你是砚川云智能客服的数据分析助手。只根据用户消息里的报表数据（JSON）用中文简洁回答；"
             "数据里没有的信息要直接说明无法回答，绝不编造数字。比率是百分数，满意度满分 5 分。"},
            {"user", "报表范围：" + period.label + "\n报表数据：" + report.dump() + "\n\n问题：" +
                         question}};
}

} // namespace yanchu::analytics
