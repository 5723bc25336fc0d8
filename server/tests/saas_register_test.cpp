// Self-service registration and the demo payment provider against the real service.
#include "core/clock.hpp"
#include "saas/companies.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// Registers companies through the running service's HTTP API and checks what each answer leaves
// behind. Refused fields store no company, a free plan is enabled at once, and a paid plan waits
// until the demo provider's cashier page confirms it. Cashier pages are found only by token and
// are rate-limited, as are registrations per client address. A service started without a payment
// provider refuses mock confirmation and paid sign-up. sign_up builds a valid body (free plan, one
// month, wxpay) that each test changes in one place.
nlohmann::json sign_up(const std::string& company, const std::string& user,
                       const std::string& plan = "free") {
    return {{"company_name", company},
            {"admin_username", user},
            {"admin_password", "secret88"},
            {"contact_name", "李女士"},
            {"contact_phone", "13912345678"},
            {"plan_code", plan},
            {"channel", "wxpay"},
            {"sms_code", ""},
            {"months", 1}};
}

class Registration : public ServiceTest {
  protected:
    // Defaults to the password sign_up sends.
    HttpResult sign_in(const std::string& user, const std::string& password = "secret88") {
        return http().post_json("/api/login", {{"username", user}, {"password", password}});
    }
    // For queries whose first row's first column is an integer, such as COUNT(*).
    std::int64_t count(const std::string& sql) {
        auto st = db().query(sql);
        st.step();
        return st.int64(0);
    }
};

// One refused registration: value replaces the sign_up key named by field, and the answer must
// have status and a detail containing detail_part; name becomes the test name.
struct InvalidCase {
    const char* name;
    const char* field;
    nlohmann::json value;
    int status;
    const char* detail_part;
    friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
};

class RegistrationRefusal : public Registration,
                            public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(RegistrationRefusal, NamesTheProblemAndStoresNothing) {
    const InvalidCase& c = GetParam();
    nlohmann::json body = sign_up("新注册公司", "new_admin");
    body[c.field] = c.value;
    // Counted before the request, so the check holds whatever companies the fixture seeds.
    std::int64_t tenants = count("SELECT COUNT(*) FROM tenants");
    auto r = http().post_json("/api/register", body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.detail().find(c.detail_part), std::string::npos) << r.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenants"), tenants);
}

// The taken cases reuse a company and a user the seeded data already holds; the padded single
// character must still fail the two-character minimum.
INSTANTIATE_TEST_SUITE_P(
    Fields, RegistrationRefusal,
    ::testing::Values(InvalidCase{"one_character_company", "company_name", " 甲 ", 422,
                                  "企业名称至少 2 个字"},
                      InvalidCase{"taken_company", "company_name", "乙方测试公司", 409, "已被使用"},
                      InvalidCase{"short_user", "admin_username", "ab", 422, "3 到 32"},
                      InvalidCase{"odd_user", "admin_username", "管理员甲", 422, "只能使用字母"},
                      InvalidCase{"taken_user", "admin_username", "agent1", 409, "agent1"},
                      InvalidCase{"short_password", "admin_password", "12345", 422, "至少 6 位"},
                      InvalidCase{"bad_phone", "contact_phone", "1234567", 422, "手机号"},
                      InvalidCase{"unknown_plan", "plan_code", "gold", 422, "套餐"},
                      InvalidCase{"unknown_channel", "channel", "paypal", 422, "支付方式"},
                      InvalidCase{"too_many_months", "months", 37, 422, "1 到 36"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registration, FreePlanStartsAtOnce) {
    auto body = sign_up("自助免费公司", "free_admin");
    body["admin_password"] = "      "; // six blanks are a password
    auto r = http().post_json("/api/register", body);
    ASSERT_EQ(r.status, 201) << r.body;
    auto answer = r.json();
    // A zero-amount order counts as paid on the spot, so the company is enabled without a cashier
    // visit.
    EXPECT_TRUE(answer["paid"]);
    EXPECT_EQ(answer["order"]["plan_code"], "free");
    EXPECT_EQ(answer["order"]["amount"], 0);
    EXPECT_EQ(answer["tenant_status"], "enabled");
    auto login = sign_in("free_admin", "      ");
    ASSERT_EQ(login.status, 200) << login.body;
    auto usage = http().get("/api/billing/usage", login.json()["token"]);
    EXPECT_EQ(usage.json()["plan"], "free");
    EXPECT_EQ(usage.json()["status"], "enabled");
}

TEST_F(Registration, PaidOrderPaidThroughTheMockAppliesThePlanOnce) {
    auto r = http().post_json("/api/register", sign_up("自助付费公司", "paid_admin", "pro"));
    ASSERT_EQ(r.status, 201) << r.body;
    auto answer = r.json();
    EXPECT_FALSE(answer["paid"]);
    EXPECT_EQ(answer["order"]["amount"], 9900);
    // The mode follows the wxpay channel sign_up sends.
    EXPECT_EQ(answer["pay_params"]["mode"], "wxpay_native");
    std::string code_url = answer["pay_params"]["code_url"];
    std::string order_no = answer["order"]["order_no"];
    // The part of the code URL from "/api/" on is the cashier path, requested below on the
    // fixture's client.
    const std::string cashier = code_url.substr(code_url.find("/api/"));
    EXPECT_EQ(cashier.find(order_no), std::string::npos)
        << "the link carries a token: " << code_url;
    // The company exists but its administrator cannot sign in before payment.
    EXPECT_EQ(sign_in("paid_admin").status, 403) << "waits for its payment";

    // The simulated payment page the code leads to, showing the order number.
    auto page = http().get(cashier);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(order_no), std::string::npos);
    EXPECT_NE(page.body.find(cashier + "/pay"), std::string::npos) << "its button confirms there";

    // Taken before paying so the expiry can be bracketed: no earlier than one month from before
    // the call and no later than one month from after it, with 5 seconds of slack each way.
    std::time_t before = now_unix();
    auto paid = http().post_json(cashier + "/pay", nlohmann::json::object());
    ASSERT_EQ(paid.status, 200) << paid.body;
    EXPECT_EQ(paid.json()["status"], "paid");
    std::string expire = paid.json()["expire_at"];
    auto end = parse_iso_local(expire);
    ASSERT_TRUE(end) << expire;
    EXPECT_GE(*end, add_months(before, 1) - 5);
    EXPECT_LE(*end, add_months(now_unix(), 1) + 5);

    auto login = sign_in("paid_admin");
    ASSERT_EQ(login.status, 200) << login.body;
    auto usage = http().get("/api/billing/usage", login.json()["token"]).json();
    EXPECT_EQ(usage["plan"], "pro");
    EXPECT_EQ(usage["usage"]["max_agents"], 10);
    // The usage view must report the same expiry the payment answer gave.
    EXPECT_EQ(usage["expire_at"], expire);

    // A second confirmation changes nothing: one payment, the same expiry.
    auto again = http().post_json(cashier + "/pay", nlohmann::json::object());
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["expire_at"], expire);
    EXPECT_FALSE(again.json()["newly_paid"]);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

    // An order number that matches no cashier token gives 404.
    EXPECT_EQ(http().post_json("/api/payments/mock/YC000/pay", nlohmann::json::object()).status,
              404);
}

TEST_F(Registration, TheCashierIsFoundByItsTokenOnlyAndLookupsAreLimited) {
    auto r = http().post_json("/api/register", sign_up("令牌公司", "token_admin", "pro"));
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string order_no = r.json()["order"]["order_no"];
    // Both cashier routes, addressed by order number instead of token, must be 404.
    for (const char* method : {"GET", "POST"}) {
        std::string path = "/api/payments/mock/" + order_no;
        if (std::string(method) == "POST") path += "/pay";
        EXPECT_EQ(http().request(method, path).status, 404) << method << " by order number";
    }
    // Guessing tokens runs into the limit per address; another address is not affected.
    int refused = 0;
    // Each lookup uses a 32-character token of one repeated letter from a to f, and the loop stops
    // at the first 429; with 30 allowed and 2 spent above, i = 0 to 27 pass and i = 28 is refused.
    for (int i = 0; i < 40 && refused == 0; ++i)
        if (http().get("/api/payments/mock/" + std::string(32, 'a' + i % 6)).status == 429)
            refused = i;
    EXPECT_EQ(refused, 28) << "30 lookups in 10 minutes, two of them used above";
    HttpClient other(service().base_url(), "127.0.0.2");
    EXPECT_EQ(other.get("/api/payments/mock/" + order_no).status, 404);
}

TEST_F(Registration, LimitedPerAddress) {
    // Five registrations from one address succeed; the sixth is refused with a Retry-After header
    // and leaves no company row.
    for (int i = 0; i < 5; ++i) {
        auto r = http().post_json("/api/register", sign_up("限流公司" + std::to_string(i),
                                                           "limit_admin" + std::to_string(i)));
        ASSERT_EQ(r.status, 201) << i << r.body;
    }
    auto r = http().post_json("/api/register", sign_up("限流公司9", "limit_admin9"));
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_FALSE(r.header("retry-after").empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE name = '限流公司9'"), 0);
}

// A service whose payments provider is switched off.
class WithoutDemoPayments : public ::testing::Test {
  protected:
    // Built in order: seeded data directory, a service process with the provider switched off,
    // then a client at its address; TearDown undoes them in reverse.
    void SetUp() override {
        data_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(
            data_, std::vector<std::string>{"--payment-provider", "none"});
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
    }
    void TearDown() override {
        // Client and process go before the database is dropped and the directory removed.
        http_.reset();
        service_.reset();
        std::error_code ec;
        drop_test_database(data_);

        // The error_code overload keeps a removal failure from throwing inside TearDown.
        std::filesystem::remove_all(data_, ec);
    }
    std::filesystem::path data_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
};

TEST_F(WithoutDemoPayments, MockConfirmationAndPaidSignUpAreRefused) {
    {
        // An unpaid mock order written directly; the block closes this connection before the
        // service is called.
        db::Database db(database_location(data_));
        db.execute("INSERT INTO payment_orders(order_no, tenant_id, plan_code, plan_name, months,"
                   " amount, channel, provider, status, created_at)"
                   " VALUES('YCMOCK1', 1, 'pro', '专业版', 1, 9900, 'mock', 'demo', 'unpaid', '')");
    }
    auto r = http_->post_json("/api/payments/mock/YCMOCK1/pay", nlohmann::json::object());
    // Confirmation is refused and the order is still unpaid afterwards.
    EXPECT_EQ(r.status, 403) << r.body;
    db::Database db(database_location(data_));
    auto st = db.query("SELECT status FROM payment_orders WHERE order_no = 'YCMOCK1'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "unpaid");

    // A paid plan needs a provider, so 503; a free plan needs none, so 201.
    r = http_->post_json("/api/register", sign_up("无通道公司", "nopay_admin", "pro"));
    EXPECT_EQ(r.status, 503) << r.body;
    r = http_->post_json("/api/register", sign_up("无通道免费公司", "nopay_free"));
    EXPECT_EQ(r.status, 201) << r.body;
}

} // namespace
} // namespace yanchu::test
