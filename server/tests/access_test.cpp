// Who may call what: one table of endpoint × caller. Areas add their endpoints as rows of
// kAccessRules (or a table of their own built the same way); every row is checked for all
// five callers, each as its own test.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

enum class Who { nobody, agent, admin_a, admin_b, operator_ };
enum class Expect { allowed, unauthorised, forbidden, not_found };

const char* who_name(Who w) {
    switch (w) {
    case Who::nobody:
        return "nobody";
    case Who::agent:
        return "agent";
    case Who::admin_a:
        return "admin_a";
    case Who::admin_b:
        return "admin_b";
    case Who::operator_:
        return "operator";
    }
    return "?";
}

void PrintTo(Who w, std::ostream* os) {
    *os << who_name(w);
}

enum class Body { none, json, file };

struct AccessRule {
    std::string name;
    std::string method;
    std::string path;
    Body body = Body::none;
    std::string json = "{}";
    // Expected outcome for nobody, agent of A, admin of A, admin of B, operator.
    Expect nobody, agent, admin_a, admin_b, operator_;
};

constexpr auto allowed = Expect::allowed;
constexpr auto unauthorised = Expect::unauthorised;
constexpr auto forbidden = Expect::forbidden;

const std::vector<AccessRule> kAccessRules = {
    {"login", "POST", "/api/login", Body::json, R"({"username":"admin","password":"wrong"})",
     allowed, allowed, allowed, allowed, allowed},
    {"usage", "GET", "/api/billing/usage", Body::none, "", unauthorised, allowed, allowed, allowed,
     allowed},
    {"upload", "POST", "/api/upload?folder=avatar", Body::file, "", unauthorised, allowed, allowed,
     allowed, allowed},
    {"chat_upload", "POST", "/api/chat/upload", Body::file, "", allowed, allowed, allowed, allowed,
     allowed},
};

void PrintTo(const AccessRule& rule, std::ostream* os) {
    *os << rule.method << " " << rule.path;
}

class Access : public ServiceTest,
               public ::testing::WithParamInterface<std::tuple<AccessRule, Who>> {};

TEST_P(Access, AnswersAsTheTableSays) {
    const auto& [rule, who] = GetParam();
    std::string token;
    switch (who) {
    case Who::nobody:
        break;
    case Who::agent:
        token = token_for("agent1");
        break;
    case Who::admin_a:
        token = token_for("admin");
        break;
    case Who::admin_b:
        token = token_for("admin_b");
        break;
    case Who::operator_:
        token = token_for("super");
        break;
    }
    HttpResult r;
    if (rule.body == Body::file)
        r = http().post_multipart(rule.path, "file", "a.txt", "hello", "text/plain", token);
    else if (rule.body == Body::json)
        r = http().request(rule.method, rule.path, rule.json, "application/json", token);
    else
        r = http().request(rule.method, rule.path, "", "", token);

    Expect expected[] = {rule.nobody, rule.agent, rule.admin_a, rule.admin_b, rule.operator_};
    switch (expected[static_cast<int>(who)]) {
    case Expect::allowed:
        EXPECT_TRUE(r.status != 401 && r.status != 403 && r.status != 404 && r.status < 500)
            << r.status << " " << r.body;
        break;
    case Expect::unauthorised:
        EXPECT_EQ(r.status, 401) << r.body;
        break;
    case Expect::forbidden:
        EXPECT_EQ(r.status, 403) << r.body;
        break;
    case Expect::not_found:
        EXPECT_EQ(r.status, 404) << r.body;
        break;
    }
    EXPECT_FALSE(r.detail().empty() && r.status >= 400) << "error without detail: " << r.body;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, Access,
                         ::testing::Combine(::testing::ValuesIn(kAccessRules),
                                            ::testing::Values(Who::nobody, Who::agent, Who::admin_a,
                                                              Who::admin_b, Who::operator_)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    who_name(std::get<1>(info.param));
                         });

// Usage describes the caller's own company only: B's administrator never sees A's figures.
TEST_F(ServiceTest, UsageIsTheCallersOwnCompany) {
    auto a = http().get("/api/billing/usage", token_for("admin")).json();
    auto b = http().get("/api/billing/usage", token_for("admin_b")).json();
    auto op = http().get("/api/billing/usage", token_for("super")).json();
    EXPECT_EQ(a["plan"], "pro");
    EXPECT_EQ(a["usage"]["agents"], 2);
    EXPECT_EQ(a["usage"]["max_agents"], 10);
    EXPECT_EQ(b["plan"], "free");
    EXPECT_EQ(b["usage"]["agents"], 1);
    EXPECT_EQ(b["username"], "admin_b");
    EXPECT_EQ(op["role"], "superadmin");
    EXPECT_EQ(op["plan"], "");
}

} // namespace
} // namespace yanchu::test
