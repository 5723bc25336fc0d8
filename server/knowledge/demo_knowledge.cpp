#include "knowledge/demo_knowledge.hpp"

#include "core/accounts.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

struct DemoEntry {
    const char* question;
    const char* answer;
    const char* category;
};

// The first line of the first four entries is one of the demo company's quick questions
// (settings/schema.cpp), in each language, so every quick question gets a real answer.
constexpr DemoEntry kEntries[] = {
    {"营业时间是什么时候？\n你们几点上班\n人工客服什么时候在线\nBusiness hours?\nWhat are your "
     "opening hours",
     "人工客服服务时间为每天 9:00-21:00，AI 客服 7×24 小时在线。", "售前咨询"},
    {"如何申请退款？\n退款\n怎么退款\n退货退款流程\n我要退货\nHow do I get a refund?",
     "在「我的订单」中选择要退款的订单，点击「申请退款」并填写原因；审核通过后，款项在 1-3 "
     "个工作日内原路退回。",
     "售后问题"},
    {"产品怎么收费？\n价格\n价格是多少\n收费标准\n套餐多少钱\nHow much does it cost?",
     "我们提供免费版、专业版（¥99/月）和企业版（¥399/月），各版本功能对比请看官网「定价」页。",
     "售前咨询"},
    {"公司地址在哪里？\n地址\n你们在哪\n公司地址\nWhere is your address?",
     "我们位于杭州市西湖区文三路 100 号砚川大厦 8 楼，欢迎来访。", "售前咨询"},
    {"发票怎么开？\n如何开发票\n开票",
     "请在控制台「套餐与用量」中提交开票申请，电子发票将在 3 "
     "个工作日内发送到您的邮箱。",
     "售后问题"},
    {"忘记密码怎么办？\n怎么重置密码\n密码找回",
     "在登录页点击「忘记密码」，通过绑定的手机号接收验证码即可重置密码。", "账号问题"},
};

} // namespace

void seed_demo_knowledge(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    for (const DemoEntry& e : kEntries)
        db.execute(
            "INSERT INTO knowledge(tenant_id, question, answer, category) VALUES(?, ?, ?, ?)",
            *tenant, e.question, e.answer, e.category);
}

} // namespace yanchu
