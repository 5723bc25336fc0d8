/*
 * Seeds the default tenant with demo knowledge entries and demo chat settings. Each seeder returns
 * without writing when default_tenant_id finds no tenant. The entries' first lines match the quick
 * questions in kSettings, so each quick question the widget offers is answered by an entry.
 */
#include "bot/demo_knowledge.hpp"

#include "core/accounts.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// The question holds several phrasings separated by newlines. The first line is the one the quick
// questions use.
struct DemoEntry {
    const char* question;
    const char* answer;
    const char* category;
};

// The first line of the first four entries is one of the quick questions below, in each
// language, so every quick question gets a real answer.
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

struct DemoSetting {
    const char* key;
    const char* value;
};

// The key names match those that read_chat_settings looks up. Quick questions are one text with
// one question per line.
constexpr DemoSetting kSettings[] = {
    {"ai_enabled", "true"},
    {"welcome_zh", "您好，欢迎咨询砚川演示公司！我是智能客服小砚，请问有什么可以帮您？"},
    {"welcome_en", "Hello! Welcome to Yanchuan Demo. I'm your AI assistant. How can I help you?"},
    {"quick_questions_zh",
     "营业时间是什么时候？\n如何申请退款？\n产品怎么收费？\n公司地址在哪里？"},
    {"quick_questions_en",
     "Business hours?\nHow do I get a refund?\nHow much does it cost?\nWhere is your address?"},
    {"fallback_zh", "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。"},
    {"fallback_en",
     "Sorry, I cannot answer this accurately at the moment. Please contact a human agent."},
};

} // namespace

void seed_demo_knowledge(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    // Entries are inserted with no active or bot_id value, so they take the knowledge table's
    // column defaults.
    for (const DemoEntry& e : kEntries)
        db.execute(
            "INSERT INTO knowledge(tenant_id, question, answer, category) VALUES(?, ?, ?, ?)",
            *tenant, e.question, e.answer, e.category);
}

void seed_demo_chat_settings(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    // INSERT OR IGNORE keeps any value the tenant already saved for a key. Seeding only fills the
    // keys that are missing.
    for (const DemoSetting& s : kSettings)
        db.execute("INSERT OR IGNORE INTO tenant_settings(tenant_id, key, value) VALUES(?, ?, ?)",
                   *tenant, s.key, s.value);
}

} // namespace yanchu
