/*
 * Finds an intent name by plain substring search of the customer's text against a fixed keyword
 * table, answering "" when no keyword occurs.
 */
#include "flows/intent_words.hpp"

#include <utility>

namespace yanchu::flows {

std::string intent_by_keywords(const std::string& text) {
    static const std::pair<const char*, const char*> words[] = {
        {"退款", "退款"},     {"退货", "退款"},     {"发票", "发票"},     {"快递", "物流查询"},
        {"物流", "物流查询"}, {"发货", "物流查询"}, {"投诉", "投诉"},     {"多少钱", "价格咨询"},
        {"价格", "价格咨询"}, {"优惠", "价格咨询"}, {"密码", "账号问题"}, {"登录", "账号问题"}};
    // Table order decides when a text holds several keywords: the first matching entry's intent
    // wins.
    for (const auto& [word, intent] : words)
        if (text.find(word) != std::string::npos) return intent;
    return "";
}

} // namespace yanchu::flows
