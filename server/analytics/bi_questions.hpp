// Questions about the BI report in plain Chinese (POST /analytics/bi/ask).
//
// With the language model configured, the model gets the question and the report of the
// question's period (model_turns) and its answer is returned with source `llm`. Without it, or
// when the call fails, answer_by_rules reads the answer from the same report, source `rule`.
//
// The rule grammar: [period] + [dimension] + metric, matched by key words in the question.
//   period     今天/今日, 昨天/昨日, 前天, 本周/这周, 上周, 本月/这个月, 上月/上个月,
//              近/最近/过去 N 天 (also 一周, 一个月, 三个月); anything else named as a time
//              (去年, 今年, 季度, 明天, 下周, 小时…) is declined; none means the last 30 days
//   metric     会话/咨询/接待 (sessions), 消息, 解决率, 转人工率, 转人工 (count), 满意度/评分,
//              评价率, 未命中/未解决, 工单, 流程, 活跃坐席
//   dimension  哪天/哪一天 + 最多/最少; 渠道/来源 + 最多/最少, or a channel by name; 坐席/客服 +
//              最高/最多/最低/最少, or an agent by name; 机器人 + 最多; 未命中 + 最多/哪些/TOP;
//              转人工 + 原因; 流程 + 最多/排行; 高峰/时段/几点; 预测/未来/趋势
// A question it cannot read, or one that narrows the data in a way the report cannot (相关,
// 关于, 地区, 订单, 时长…), gets an answer that says so and lists example questions; it never
// makes up a figure.
#pragma once

#include "analytics/bi_report.hpp"
#include "core/language_model.hpp"

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu::analytics {

struct QuestionAnswer {
    std::string answer;
    std::string source; // llm or rule
};

// The period a question names: its range and how the answer names it ("昨天（2026-12-15）").
// Nothing when it names a time the grammar does not read.
struct AskedPeriod {
    ReportRange range;
    std::string label;
};
std::optional<AskedPeriod> asked_period(const std::string& question, std::time_t now);

using ReportFor = std::function<nlohmann::json(const ReportRange&)>;

QuestionAnswer answer_by_rules(const std::string& question, const ReportFor& report_for,
                               std::time_t now);

// The conversation the model gets: instructions, then the report and the question.
std::vector<ChatTurn> model_turns(const std::string& question, const AskedPeriod& period,
                                  const nlohmann::json& report);

} // namespace yanchu::analytics
