/*
 * Turns request field names into the labels console pages show and builds the 422 refusal for a
 * malformed field. One sorted constant table serves both, searched by binary search. field_label
 * falls back to the name itself, so an unlisted field still yields a readable message, and
 * throw_malformed_field prefers a label its caller gives over the table.
 */
#include "core/field_labels.hpp"

#include "core/http_error.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace yanchu {

namespace {

// Wire name → the label the pages show beside the field. Kept sorted by wire name.
constexpr auto kLabels = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"action", "处理方式"},
    {"active", "启用状态"},
    {"admin_password", "初始密码"},
    {"admin_username", "管理员账号"},
    {"aes_key", "EncodingAESKey"},
    {"agent_id", "坐席"},
    {"answer", "答案"},
    {"app_id", "AppID"},
    {"app_secret", "AppSecret"},
    {"attachment", "附件"},
    {"auth_type", "授权类型"},
    {"avatar", "头像"},
    {"backend", "模型类型"},
    {"bot_id", "归属机器人"},
    {"category", "分类"},
    {"channel", "渠道"},
    {"channel_id", "渠道"},
    {"channel_type", "渠道类型"},
    {"company_name", "企业名称"},
    {"contact_name", "联系人"},
    {"contact_phone", "联系电话"},
    {"content", "内容"},
    {"cron", "触发时间"},
    {"customer_name", "客户姓名"},
    {"customer_phone", "客户手机号"},
    {"day_limit", "日调用上限"},
    {"description", "描述"},
    {"enabled", "启用状态"},
    {"epochs", "训练轮数"},
    {"file_name", "文件名"},
    {"file_size", "文件大小"},
    {"industry", "行业"},
    {"lang", "语言"},
    {"max_agents", "坐席数"},
    {"max_channels", "渠道数"},
    {"media_type", "媒体类型"},
    {"media_url", "媒体地址"},
    {"months", "购买时长"},
    {"name", "名称"},
    {"nickname", "昵称"},
    {"note", "备注"},
    {"notify_template_code", "通知模板"},
    {"order_no", "订单号"},
    {"password", "密码"},
    {"phone", "手机号"},
    {"plan", "套餐"},
    {"plan_code", "套餐"},
    {"priority", "优先级"},
    {"qps_limit", "QPS 上限"},
    {"question", "问题"},
    {"remark", "备注"},
    {"role", "角色"},
    {"secret", "签名密钥"},
    {"status", "状态"},
    {"summary", "会话小结"},
    {"tax_no", "税号"},
    {"text", "内容"},
    {"threshold", "触发阈值"},
    {"title", "标题"},
    {"title_name", "抬头名称"},
    {"title_type", "抬头类型"},
    {"trigger_text", "触发消息"},
    {"url", "地址"},
    {"user_ref", "目标用户"},
    {"username", "账号"},
    {"wecom_user", "企微成员 ID"},
});

// Checked at compile time because the lower_bound below finds entries only while the table stays
// sorted by wire name, so an entry added out of order fails the build instead of going unfound.
static_assert(std::ranges::is_sorted(kLabels, {},
                                     &std::pair<std::string_view, std::string_view>::first));

} // namespace

std::string field_label(std::string_view field) {
    // Binary search by wire name lands on the first entry not less than field, so equality is
    // still tested: "qps" lands on "qps_limit" and so answers "qps".
    auto it = std::ranges::lower_bound(kLabels, field, {},
                                       &std::pair<std::string_view, std::string_view>::first);
    if (it != kLabels.end() && it->first == field) return std::string(it->second);
    return std::string(field);
}

void throw_malformed_field(std::string_view field, const char* label) {
    // A null label means the caller gave none, so the table's label, or the raw name, is used;
    // throw_invalid makes the refusal a 422.
    throw_invalid("字段 " + (label ? std::string(label) : field_label(field)) + " 格式不正确");
}

} // namespace yanchu
