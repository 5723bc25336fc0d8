// The demo providers' outbox at GET /admin/outbox: each company sees its own items, the
// operator every item, filtered by provider and cut at the limit.
#include "core/outbox.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// SetUp stores four items: a wecom and a messaging item for company a, a wecom item for company b,
// and a payments item with no tenant.
class Outbox : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        std::int64_t a = tenant_id("砚川演示公司");
        std::int64_t b = tenant_id("乙方测试公司");
        put_in_outbox(db(), {"wecom", a, "wecom", "zhangsan", "text", {{"text", "日报"}}});
        put_in_outbox(db(), {"messaging", a, "wechat_mp", "openid-1", "text", {{"text", "您好"}}});
        put_in_outbox(db(), {"wecom", b, "wecom", "lisi", "report", {{"title", "周报"}}});
        put_in_outbox(db(), {"payments", std::nullopt, "", "order-1", "order", {{"amount", 99}}});
    }

    // Returns the recipient of each item in the order the endpoint lists them.
    std::vector<std::string> recipients(const std::string& query, const std::string& user) {
        auto r = http().get("/api/admin/outbox" + query, token_for(user));
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        const nlohmann::json body = r.json();
        for (const auto& item : body["items"])
            out.push_back(item["recipient"].get<std::string>());
        return out;
    }
};

TEST_F(Outbox, EachCompanySeesItsOwnTheOperatorSeesAll) {
    using V = std::vector<std::string>;
    // Admin sees only company a's two items, and "openid-1" comes first because it was stored
    // after "zhangsan".
    EXPECT_EQ(recipients("", "admin"), (V{"openid-1", "zhangsan"})) << "newest first";
    EXPECT_EQ(recipients("?provider=wecom", "admin"), (V{"zhangsan"}));
    EXPECT_EQ(recipients("", "admin_b"), (V{"lisi"}));
    // Only the operator sees the item with no tenant, and here it sees all four items, newest
    // first.
    EXPECT_EQ(recipients("", "super"), (V{"order-1", "lisi", "openid-1", "zhangsan"}));
    // The provider filter runs before the limit: both wecom items match, and limit 1 keeps the
    // newer one, "lisi".
    EXPECT_EQ(recipients("?provider=wecom&limit=1", "super"), (V{"lisi"}));
}

TEST_F(Outbox, ItemsCarryWhatWasSent) {
    auto r = http().get("/api/admin/outbox?provider=messaging", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto item = r.json()["items"][0];
    EXPECT_EQ(item["provider"], "messaging");
    EXPECT_EQ(item["channel"], "wechat_mp");
    EXPECT_EQ(item["kind"], "text");
    EXPECT_EQ(item["body"]["text"], "您好");
    EXPECT_EQ(item["tenant_id"], tenant_id("砚川演示公司"));
    // created_at is checked only as a 19-character string.
    EXPECT_EQ(item["created_at"].get<std::string>().size(), 19u);
}

TEST_F(Outbox, ABadLimitIsRefused) {
    // 0, 201, a non-number and a negative value each get 422 with a non-empty detail.
    for (const char* limit : {"0", "201", "x", "-1"}) {
        auto r = http().get(std::string("/api/admin/outbox?limit=") + limit, token_for("admin"));
        EXPECT_EQ(r.status, 422) << limit;
        EXPECT_FALSE(r.detail().empty());
    }
}

} // namespace
} // namespace yanchu::test
