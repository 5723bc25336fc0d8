/*
 * Fills the database with demo history: 30 local days of conversations with messages, knowledge
 * answers, hand-overs, ratings and unanswered questions, a few conversations still open, then
 * suggestions. The default company is used as it is; two more are created with an administrator
 * each unless their usernames exist. One HistoryWriter and one fixed-seed DemoRandom drive every
 * choice for the three companies in turn, so a change to one company's settings shifts every later
 * company's draws. The second and third companies get their topics added as indexed knowledge
 * before their history, so answer_from_knowledge can find them.
 */
#include "analytics/demo_history.hpp"

#include "analytics/calendar.hpp"
#include "analytics/suggestions.hpp"
#include "conversations/store.hpp"
#include "core/accounts.hpp"
#include "core/clock.hpp"
#include "core/search.hpp"
#include "db/database.hpp"
#include "knowledge/answer.hpp"
#include "transfer/transfer_log.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yanchu::analytics {

namespace {

// splitmix64: small, fast and the same on every platform, unlike std:: distributions.
class DemoRandom {
  public:
    explicit DemoRandom(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state by a fixed step and mixes it, so the sequence depends only on
    // the seed and the number of calls.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // n <= 0 returns 0 without drawing, so the stream does not advance.
    int below(int n) {
        return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n));
    }
    // 0 is never true and 100 always is.
    bool chance(int percent) { return below(100) < percent; }
    // For example, with {40, 24, 15, 13, 8} a pick of 50 passes index 0 (50 - 40 = 10) and stops
    // at index 1. A zero weight is never chosen, and all-zero weights give the last index.
    template <std::size_t N> int weighted(const std::array<int, N>& weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        int pick = below(total);
        for (std::size_t i = 0; i < N; ++i) {
            if (pick < weights[i]) return static_cast<int>(i);
            pick -= weights[i];
        }
        return static_cast<int>(N) - 1;
    }
    // One draw per character, lowercase.
    std::string hex(int digits) {
        static const char* kHex = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < digits; ++i)
            out += kHex[below(16)];
        return out;
    }

  private:
    std::uint64_t state_;
};

struct Topic {
    const char* question;
    const char* answer;
};

// A question the company's knowledge does not cover: an agent's answer to it (given when the
// customer was handed over) and an AI model's reference answer, either may be empty.
struct MissTopic {
    const char* question;
    const char* agent_answer;
    const char* llm_answer;
};

// `topics` must not be empty for conversations that are not misses. `agents` must not be empty for
// any company that hands conversations over, since both are indexed by a draw over their size.
struct Company {
    std::int64_t tenant_id = 0;
    // The base before the monthly rise, the weekend cut and the noise in day().
    int sessions_per_day = 0;
    int transfer_percent = 0;
    int miss_percent = 0;
    // Conversations started in the last minutes without a hand-over or miss, written after the 30
    // days.
    int online_now = 0;
    std::vector<std::int64_t> agents;
    std::vector<Topic> topics;
    std::vector<MissTopic> misses;
};

// Weight of each local hour in the day's traffic: quiet nights, busy late mornings,
// afternoons and evenings.
constexpr std::array<int, 24> kHourWeights{1, 1,  0,  0,  0,  1,  2, 4, 8,  12, 14, 13,
                                           9, 10, 13, 14, 12, 10, 8, 9, 11, 9,  5,  2};
constexpr std::array<const char*, 5> kSources{"web", "wechat", "miniapp", "douyin", "wecom"};
// Paired by index with kSources, as the trigger weights and reasons are with kTriggers.
constexpr std::array<int, 5> kSourceWeights{40, 24, 15, 13, 8};
constexpr std::array<const char*, 4> kTriggers{"explicit_request", "negative_emotion", "manual",
                                               "emergency_safety"};
constexpr std::array<int, 4> kTriggerWeights{64, 20, 12, 4};
// The reason a hand-over of each trigger records, as the conversation engine words it.
constexpr std::array<const char*, 4> kTriggerReasons{"客户请求转人工", "检测到客户负面情绪",
                                                     "AI 自动应答已关闭", "检测到紧急安全问题"};
// Index 0 is one star, so weighted() + 1 gives the stars.
constexpr std::array<int, 5> kStarWeights{3, 5, 10, 27, 55}; // stars 1..5
// Only conversations handed to an agent get a rating.
constexpr int kRatedPercent = 70;

constexpr const char* kFallback =
    "抱歉，这个问题我暂时无法准确回答，您可以点击「转人工」联系人工客服。";

// mktime normalises a negative or overflowing day of the month, so `days_before` may cross months.
// tm_isdst -1 lets it decide daylight saving.
std::time_t at_local(std::time_t now, int days_before, int seconds_into_day) {
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= days_before;
    tm.tm_hour = seconds_into_day / 3600;
    tm.tm_min = seconds_into_day / 60 % 60;
    tm.tm_sec = seconds_into_day % 60;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Wall-clock seconds since local midnight, which may differ from elapsed seconds on a
// daylight-saving day.
int seconds_into_today(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The traffic weight of the day before `seconds` into it.
int weight_before(int seconds) {
    // Whole hours add their weight and the last partial hour adds its share in integer arithmetic.
    // For example, 34200 s (9:30) gives 17 for hours 0–8 plus 12 * 1800 / 3600 = 6, so 23.
    int sum = 0;
    for (int h = 0; h < 24 && h * 3600 < seconds; ++h)
        sum +=
            kHourWeights[static_cast<std::size_t>(h)] * std::min(3600, seconds - h * 3600) / 3600;
    return sum;
}

class HistoryWriter {
  public:
    HistoryWriter(db::Database& db, std::time_t now, DemoRandom& random)
        : db_(db), now_(now), random_(random) {}

    void company(const Company& c) {
        // Oldest day first, then the open ones at now - 300, now - 720 and so on, 7 minutes apart.
        for (int back = 29; back >= 0; --back)
            day(c, back);
        for (int i = 0; i < c.online_now; ++i)
            conversation(c, now_ - 300 - i * 420, /*allow_transfer=*/false, /*allow_miss=*/false);
    }

  private:
    void day(const Company& c, int back) {
        std::tm tm{};
        std::time_t noon = at_local(now_, back, 12 * 3600);
        localtime_r(&noon, &tm);
        bool weekend = tm.tm_wday == 0 || tm.tm_wday == 6;
        // A gentle rise over the month, quieter weekends and some day-to-day noise.
        int count = c.sessions_per_day * (80 + (29 - back) * 40 / 29) / 100;
        if (weekend) count = count * 7 / 10;
        count += random_.below(c.sessions_per_day / 2 + 1);

        // Today only up to half an hour ago (later ones would still be live), with the share of
        // the day's traffic that the hours so far usually carry.
        int latest = back == 0 ? seconds_into_today(now_) - 1800 : 24 * 3600;
        if (latest <= 0) return;
        // Today's count is scaled by the weight already past. At 12:00, latest is 11:30,
        // weight_before gives 49 of 168, and 33 becomes 33 * 49 / 168 + 1 = 10.
        if (back == 0) count = count * weight_before(latest) / weight_before(24 * 3600) + 1;
        for (int i = 0; i < count; ++i) {
            int second = 0;
            // On past days every draw is before `latest`. Today, up to 50 tries keep the hour
            // weighting, and a uniform time before `latest` is the last resort.
            for (int tries = 0; tries < 50; ++tries) {
                second = random_.weighted(kHourWeights) * 3600 + random_.below(3600);
                if (second < latest) break;
            }
            if (second >= latest) second = random_.below(latest);
            conversation(c, at_local(now_, back, second), true, true);
        }
    }

    void conversation(const Company& c, std::time_t start, bool allow_transfer, bool allow_miss) {
        bool transferred = allow_transfer && random_.chance(c.transfer_percent);
        // A company without miss topics never gets a miss.
        bool missed = allow_miss && !c.misses.empty() && random_.chance(c.miss_percent);
        Conversation conv;
        conv.session_id = random_.hex(32);
        conv.tenant_id = c.tenant_id;
        conv.source = kSources[static_cast<std::size_t>(random_.weighted(kSourceWeights))];
        conv.customer_name = "访客 " + std::to_string(1000 + random_.below(9000));
        conv.created_at = iso_local(start);
        conv.lang = "zh";
        db_.execute("INSERT INTO conversations(session_id, tenant_id, client_id, customer_name,"
                    " source, created_at) VALUES(?, ?, ?, ?, ?, ?)",
                    conv.session_id, c.tenant_id, "demo-" + random_.hex(12), conv.customer_name,
                    conv.source, conv.created_at);
        const std::int64_t id = conv.id = db_.last_insert_id();

        std::time_t t = start;
        std::string question;
        const MissTopic* miss = nullptr;
        // A miss gets the fallback reply 4 s after the question, never a knowledge answer.
        if (missed) {
            miss = &c.misses[static_cast<std::size_t>(
                random_.below(static_cast<int>(c.misses.size())))];
            question = miss->question;
            message(c, id, "customer", question, t);
            message(c, id, "ai", kFallback, t += 4);
        } else {
            const Topic& topic = c.topics[static_cast<std::size_t>(
                random_.below(static_cast<int>(c.topics.size())))];
            question = topic.question;
            message(c, id, "customer", question, t);
            answer_from_knowledge(c, id, topic, t += 4);
        }

        if (!transferred) {
            // Half of the conversations kept by the AI get a thank-you 40–99 s after the answer.
            // last_message_at is the last message written.
            if (random_.chance(50))
                message(c, id, "customer", "好的，谢谢", t += 40 + random_.below(60));
            db_.execute("UPDATE conversations SET last_message_at = ? WHERE id = ?", iso_local(t),
                        id);
            if (miss) record_miss(c, id, *miss, start, false);
            return;
        }

        std::int64_t agent =
            c.agents[static_cast<std::size_t>(random_.below(static_cast<int>(c.agents.size())))];
        const auto trigger_index = static_cast<std::size_t>(random_.weighted(kTriggerWeights));
        std::string trigger = kTriggers[trigger_index];
        // Timeline after the answer: hand-over notice +20 s, accepted 15–134 s later, agent reply
        // +20 s, customer +30–119 s, agent +15 s, closed +30 s. last_message_at is t - 30, the
        // final agent message.
        std::time_t queued = t += 20;
        message(c, id, "system", "正在为您转接人工客服，请稍候", t);
        record_transfer(db_, conv, trigger, kTriggerReasons[trigger_index], iso_local(queued));
        std::time_t accepted = t += 15 + random_.below(120);
        // A miss with a non-empty agent answer uses it; otherwise the generic greeting is sent.
        std::string reply = miss && *miss->agent_answer
                                ? miss->agent_answer
                                : "您好，我是人工客服，已经看到您的问题，这就为您处理。";
        message(c, id, "agent", reply, t += 20, agent);
        message(c, id, "customer", "好的，明白了，谢谢", t += 30 + random_.below(90));
        message(c, id, "agent", "不客气，祝您生活愉快！", t += 15);
        std::time_t closed = t += 30;
        db_.execute("UPDATE conversations SET status = 'closed', agent_id = ?, transferred = 1,"
                    " transfer_trigger = ?, transferred_at = ?, accepted_at = ?, closed_at = ?,"
                    " last_message_at = ?, summary = ? WHERE id = ?",
                    agent, trigger, iso_local(queued), iso_local(accepted), iso_local(closed),
                    iso_local(t - 30), "售前咨询：" + question, id);
        if (miss) record_miss(c, id, *miss, start, true);
        if (random_.chance(kRatedPercent)) {
            int stars = random_.weighted(kStarWeights) + 1;
            // The rating goes to the agent who took the conversation and is written 20 s after
            // closing.
            db_.execute(
                "INSERT INTO ratings(conversation_id, tenant_id, agent_id, stars, created_at)"
                " VALUES(?, ?, ?, ?, ?)",
                id, c.tenant_id, agent, stars, iso_local(closed + 20));
        }
    }

    // Only agent replies pass `agent`, and only answers found in the knowledge pass
    // `knowledge_id`.
    void message(const Company& c, std::int64_t conversation, const char* sender,
                 const std::string& content, std::time_t at,
                 std::optional<std::int64_t> agent = std::nullopt,
                 std::optional<std::int64_t> knowledge_id = std::nullopt) {
        db_.execute("INSERT INTO messages(conversation_id, tenant_id, sender, agent_id, content,"
                    " knowledge_id, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                    conversation, c.tenant_id, sender, agent, content, knowledge_id, iso_local(at));
    }

    // The bot's answer as the global knowledge stage gives it: the entry that answers is
    // recorded with the message and counted as a hit.
    void answer_from_knowledge(const Company& c, std::int64_t conversation, const Topic& topic,
                               std::time_t at) {
        // Takes the single best entry above kMatchThreshold. With no hit, the topic's own text is
        // sent without a knowledge_id and no hit is counted.
        auto hits = search_knowledge(db_, KnowledgeScope{.tenant_id = c.tenant_id}, topic.question,
                                     1, kMatchThreshold);
        if (hits.empty()) return message(c, conversation, "ai", topic.answer, at);
        db_.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", hits[0].id);
        message(c, conversation, "ai", hits[0].answer, at, std::nullopt, hits[0].id);
    }

    // Questions of the last week wait for treatment; older ones were mostly dealt with.
    void record_miss(const Company& c, std::int64_t conversation, const MissTopic& m,
                     std::time_t asked, bool answered_by_agent) {
        // Recent means asked since local midnight six days back, which is the last seven days with
        // today. Those always stay pending; older ones are resolved 85 % of the time, and half of
        // those are marked learned.
        bool recent = asked >= at_local(now_, 6, 0);
        bool treated = !recent && random_.chance(85);
        // The model's answer is stored half the time, and only when the topic has one. The agent's
        // answer is stored only if the customer was handed over.
        bool with_llm = *m.llm_answer && random_.chance(50);
        db_.execute(
            "INSERT INTO knowledge_misses(tenant_id, conversation_id, question, agent_answer,"
            " llm_answer, status, learned, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            c.tenant_id, conversation, m.question, answered_by_agent ? m.agent_answer : "",
            with_llm ? m.llm_answer : "", treated ? "resolved" : "pending",
            treated && random_.chance(50), iso_local(asked));
    }

    db::Database& db_;
    std::time_t now_;
    DemoRandom& random_;
};

std::int64_t company_with_admin(db::Database& db, std::time_t now, const char* name,
                                const char* plan, const char* username, const char* nickname) {
    // An existing username means the company was made before, so its company id is returned and
    // nothing is created.
    if (auto existing = user_id_by_name(db, username)) {
        auto st = db.query("SELECT tenant_id FROM users WHERE id = ?", *existing);
        st.step();
        return st.int64(0);
    }
    // The plan runs until 365 days after `now`.
    std::int64_t tenant = create_tenant(db, name, plan, "enabled", iso_local(now + 365L * 86400));
    // Demo sign-in only; the seed never runs on a database that holds real accounts.
    create_user(db, tenant, username, "admin123", Role::admin, nickname);
    return tenant;
}

std::vector<std::int64_t> agents_of(db::Database& db, std::int64_t tenant) {
    std::vector<std::int64_t> out;
    auto st =
        db.query("SELECT id FROM users WHERE tenant_id = ? AND role = 'agent' ORDER BY id", tenant);
    while (st.step())
        out.push_back(st.int64(0));
    if (out.empty()) {
        // An administrator may answer customers too; a company without agents does so.
        auto admin =
            db.query("SELECT id FROM users WHERE tenant_id = ? ORDER BY id LIMIT 1", tenant);
        if (admin.step()) out.push_back(admin.int64(0));
    }
    return out;
}

void add_knowledge(db::Database& db, const Company& c) {
    for (const Topic& t : c.topics) {
        db.execute(
            "INSERT INTO knowledge(tenant_id, question, answer, category) VALUES(?, ?, ?, '默认')",
            c.tenant_id, t.question, t.answer);
        // Indexing each new entry lets search_knowledge find it during this seeding.
        index_knowledge(db, db.last_insert_id());
    }
}

} // namespace

void seed_demo_history(db::Database& db) {
    seed_demo_history_at(db, now_unix());
}

void seed_demo_history_at(db::Database& db, std::time_t now) {
    auto demo = default_tenant_id(db);
    // Without a default company nothing is written.
    if (!demo) return;
    // A fixed seed, so every seeding draws the same sequence.
    DemoRandom random(20260101);

    // The default company keeps the knowledge it already holds; its topics here are not added,
    // only asked.
    Company yanchuan{
        .tenant_id = *demo,
        .sessions_per_day = 28,
        .transfer_percent = 24,
        .miss_percent = 16,
        .online_now = 3,
        .agents = agents_of(db, *demo),
        .topics =
            {{"营业时间是什么时候？", "人工客服服务时间为每天 9:00-21:00，AI 客服 7×24 小时在线。"},
             {"如何申请退款？", "在「我的订单」中选择要退款的订单，点击「申请退款」并填写原因；审核"
                                "通过后，款项在 1-3 个工作日内原路退回。"},
             {"产品怎么收费？", "我们提供免费版、专业版（¥99/月）和企业版（¥399/"
                                "月），各版本功能对比请看官网「定价」页。"},
             {"公司地址在哪里？", "我们位于杭州市西湖区文三路 100 号砚川大厦 8 楼，欢迎来访。"},
             {"发票怎么开？",
              "请在控制台「套餐与用量」中提交开票申请，电子发票将在 3 个工作日内发送到您的邮箱。"}},
        .misses = {{"可以开增值税专用发票吗？",
                    "可以，提交开票申请时选择「增值税专用发票」并填写税号和开户行信息即可。",
                    "一般可以开具增值税专用发票，需提供完整的开票信息。"},
                   {"支持私有化部署吗？",
                    "企业版支持私有化部署，请留下联系方式，客户成功经理会在一个工作日内联系您。",
                    ""},
                   {"能对接我们自己的 CRM 吗？", "",
                    "可以通过开放平台的 API 与 Webhook 对接您的 CRM 系统。"},
                   {"试用期结束后数据会保留吗？",
                    "试用结束后数据保留 30 天，期间升级套餐即可继续使用。", ""},
                   {"一个账号可以多人同时登录吗？", "", ""},
                   {"有没有教育行业优惠？", "教育机构可申请 8 折优惠，请提供办学许可证明。",
                    "部分套餐对教育行业提供折扣，具体以销售报价为准。"}},
    };
    HistoryWriter writer(db, now, random);
    writer.company(yanchuan);

    Company yunfan{
        .tenant_id = company_with_admin(db, now, "云帆电商", "enterprise", "admin2", "云帆管理员"),
        .sessions_per_day = 18,
        .transfer_percent = 18,
        .miss_percent = 12,
        .online_now = 1,
        .agents = {},
        .topics = {{"什么时候发货？", "订单付款后 24 小时内发货，节假日顺延。"},
                   {"支持七天无理由退货吗？",
                    "支持，商品未使用且包装完好即可在签收后 7 天内申请退货。"},
                   {"怎么查物流？", "在「我的订单」中点击「查看物流」即可看到实时物流信息。"}},
        .misses = {{"可以用花呗分期吗？", "支持花呗分期，下单时在支付方式中选择即可。", ""},
                   {"支持以旧换新吗？", "",
                    "目前部分数码商品支持以旧换新，请以商品详情页说明为准。"},
                   {"能寄到海外吗？", "暂不支持海外直邮。", ""}},
    };
    // Read after company_with_admin, so a fresh company gets its administrator through the
    // agents_of fallback.
    yunfan.agents = agents_of(db, yunfan.tenant_id);
    add_knowledge(db, yunfan);
    writer.company(yunfan);

    Company qinghe{
        .tenant_id = company_with_admin(db, now, "青禾教育", "free", "admin3", "青禾管理员"),
        .sessions_per_day = 5,
        .transfer_percent = 30,
        .miss_percent = 20,
        .online_now = 0,
        .agents = {},
        .topics = {{"课程可以试听吗？",
                    "每门课程都提供两节免费试听课，在课程页点击「预约试听」即可。"},
                   {"怎么退课？", "开课后 7 天内可全额退课，请在「我的课程」中提交申请。"}},
        .misses = {{"有寒假班吗？", "寒假班将于 1 月中旬开课，报名通道下周开放。", ""}},
    };
    qinghe.agents = agents_of(db, qinghe.tenant_id);
    add_knowledge(db, qinghe);
    writer.company(qinghe);

    // Suggestions are generated only after all three histories exist, since they are drawn from
    // them.
    for (std::int64_t tenant : {yanchuan.tenant_id, yunfan.tenant_id, qinghe.tenant_id})
        generate_suggestions(db, tenant, now);
    // One earlier suggestion the administrator already set aside, so every state has a row.
    std::int64_t ignored =
        add_suggestion(db, yanchuan.tenant_id,
                       {"你们是机器人吗？", 4, local_date(now, 13), std::nullopt,
                        "近 7 天 AI 未能回答，建议补充标准答案", iso_local(now - 7 * 86400)});
    db.execute("UPDATE knowledge_suggestions SET status = 'ignored', handled_at = ? WHERE id = ?",
               iso_local(now - 6 * 86400), ignored);
}

} // namespace yanchu::analytics
