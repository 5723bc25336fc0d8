// Quota checks against a company's plan and its own limits, as a table.
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "facility_db.hpp"

namespace yanchu::test {
namespace {

// One row of the agent-seat table. plan and override go into the tenant row, agents is how many
// enabled agents are inserted before the check, and adding is the seat count asked for. refused
// and limit are the expected outcome, where a limit of 0 stands for no cap, as the unlimited rows
// show.
struct QuotaCase {
    const char* name;
    const char* plan;                     // free: 2 agents, pro: 10
    std::optional<std::int64_t> override; // tenants.max_agents
    int agents;                           // enabled agents already there
    int adding;
    bool refused;
    std::int64_t limit;
    friend void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }
};

class Quotas : public FacilityTest, public ::testing::WithParamInterface<QuotaCase> {};

// Builds one tenant from the row, gives it the row's enabled agents plus one disabled agent, then
// checks both the reported status and whether require_quota lets the addition through.
TEST_P(Quotas, AgentsAgainstPlanAndOverride) {
    const QuotaCase& c = GetParam();
    db().execute("INSERT INTO tenants(name, plan, max_agents) VALUES('甲', ?, ?)", c.plan,
                 c.override);
    std::int64_t tenant = db().last_insert_id();
    for (int i = 0; i < c.agents; ++i)
        db().execute("INSERT INTO users(tenant_id, username, password_hash, role)"
                     " VALUES(?, ?, 'x', 'agent')",
                     tenant, "agent" + std::to_string(i));
    // A disabled agent takes no seat.
    db().execute("INSERT INTO users(tenant_id, username, password_hash, role, enabled)"
                 " VALUES(?, 'gone', 'x', 'agent', 0)",
                 tenant);

    // used must equal c.agents, not c.agents + 1, so the disabled agent inserted above is left out
    // of the count.
    QuotaStatus s = quota_status(db(), tenant, Quota::agents);
    EXPECT_EQ(s.used, c.agents);
    EXPECT_EQ(s.limit, c.limit);
    // An accepted addition must not throw at all; only the refusal path below inspects an error.
    if (!c.refused) {
        EXPECT_NO_THROW(require_quota(db(), tenant, Quota::agents, c.adding));
        return;
    }
    // A refusal has to be an HttpError with status 403 and a detail that quotes the effective
    // limit. If the call returns normally, ADD_FAILURE marks the case as failed.
    try {
        require_quota(db(), tenant, Quota::agents, c.adding);
        ADD_FAILURE() << "expected a refusal";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.detail(), "坐席数量已达套餐上限（" + std::to_string(c.limit) +
                                  " 个），请升级套餐或联系平台");
    }
}

// Traced rows: adding_two_passes_the_limit has 1 agent + 2 asked = 3 against free's 2, so it is
// refused. own_limit_lowers_the_plan replaces pro's 10 with 2, so 2 + 1 is refused.
// own_limit_zero_is_unlimited lets 40 + 1 through with limit 0. A plan code with no plan row also
// yields limit 0 and no refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quotas,
    ::testing::Values(QuotaCase{"room_left", "free", std::nullopt, 1, 1, false, 2},
                      QuotaCase{"plan_full", "free", std::nullopt, 2, 1, true, 2},
                      QuotaCase{"adding_two_passes_the_limit", "free", std::nullopt, 1, 2, true, 2},
                      QuotaCase{"bigger_plan", "pro", std::nullopt, 2, 1, false, 10},
                      QuotaCase{"own_limit_raises_the_plan", "free", 5, 2, 1, false, 5},
                      QuotaCase{"own_limit_lowers_the_plan", "pro", 2, 2, 1, true, 2},
                      QuotaCase{"own_limit_zero_is_unlimited", "free", 0, 40, 1, false, 0},
                      QuotaCase{"unknown_plan_is_unlimited", "gone", std::nullopt, 9, 1, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class QuotaNames : public FacilityTest {};

// Each Quota maps to a fixed key and label. Only knowledge has its own column override here
// (kb_limit = 1). Channels and monthly sessions still take the free plan's figures, 1 and 500.
TEST_F(QuotaNames, KeysLabelsAndOtherLimits) {
    struct Row {
        Quota quota;
        const char* key;
        const char* label;
    };
    for (const Row& r :
         {Row{Quota::agents, "agents", "坐席数量"}, Row{Quota::channels, "channels", "渠道数量"},
          Row{Quota::sessions_month, "sessions", "本月会话量"},
          Row{Quota::knowledge, "kb", "知识库条目"}}) {
        EXPECT_EQ(quota_key(r.quota), r.key);
        EXPECT_EQ(quota_label(r.quota), r.label);
    }
    db().execute("INSERT INTO tenants(name, plan, kb_limit) VALUES('甲', 'free', 1)");
    std::int64_t tenant = db().last_insert_id();
    EXPECT_EQ(quota_status(db(), tenant, Quota::knowledge).limit, 1);
    EXPECT_EQ(quota_status(db(), tenant, Quota::channels).limit, 1) << "the free plan's";
    EXPECT_EQ(quota_status(db(), tenant, Quota::sessions_month).limit, 500);
}

} // namespace
} // namespace yanchu::test
